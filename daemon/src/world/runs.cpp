/*
 * Carries runs from start to end and leaves their results in the chat and the task. A run's
 * journal is laid out when it starts, with absolute times, and the world's clock alone makes
 * events due. advance closes runs whose last event is terminal and due, while stop_run and
 * intervene_run cut off the future and append an ending of their own. All of this works on the
 * shared World without locking it, so the caller must hold its mutex, as follow_run does.
 */
#include "world/runs.h"

#include <algorithm>

#include "world/run_scripts.h"

namespace standin {

namespace {

using yuvo::Json;

// One event of the built-in run before it gets an absolute time and a number; step_time and
// built_in_journal supply those.
struct Step {
    double at;  // fraction of the run's duration
    std::string type;
    Json data;
};

// Cuts `text` into `parts` pieces on UTF-8 character boundaries.
std::vector<std::string> pieces(const std::string& text, size_t parts) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 1; i <= parts; ++i) {
        // Ten bytes in four parts end at 2, 5, 7 and 10. If they are five two-byte characters, 5
        // and 7 fall inside a character and move on to 6 and 8.
        size_t end = i == parts ? text.size() : text.size() * i / parts;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        end = std::max(end, start);
        // There are always `parts` pieces, some of them empty for a short text: a single four-byte
        // character gives itself and then three empty strings.
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

std::vector<Step> script(const Run& run) {
    const std::string activity = "act-" + std::to_string(run.number);
    std::vector<Step> steps = {
        {0.0, "run.started", Json::object()},
        {0.1, "thinking_start", Json::object()},
        {0.15, "thinking", Json{{"text", "Разбираю вопрос и выбираю, с чего начать."}}},
        {0.3, "thinking_end", Json::object()},
        {0.35, "tool.started",
         Json{{"activity_id", activity},
              {"tool", "search"},
              {"title", "Поиск по заметкам"},
              {"state", "running"}}},
        {0.5, "tool.completed",
         Json{{"activity_id", activity},
              {"tool", "search"},
              {"title", "Поиск по заметкам"},
              {"state", "completed"}}},
    };
    // These two steps are appended out of time order; the sort below puts them between the start
    // and the completion of the tool.
    if (!run.task_id.empty()) {
        steps.push_back({0.4, "task.progress.delta",
                         Json{{"channel", "commentary"},
                              {"segment_id", "seg-" + std::to_string(run.number)},
                              {"text", "Смотрю файлы проекта и план проверки."}}});
        steps.push_back({0.45, "task.activity",
                         Json{{"task_id", run.task_id},
                              {"agent", "reviewer"},
                              {"state", "running"},
                              {"title", "Проверка изменений"}}});
    }
    // The number of pieces must match the entries of `token_at`, which is indexed by piece.
    const auto parts = pieces(run.reply, 4);
    const double token_at[] = {0.6, 0.7, 0.8, 0.88};
    for (size_t i = 0; i < parts.size(); ++i)
        steps.push_back({token_at[i], "token", Json{{"t", parts[i]}}});
    steps.push_back({0.95, "final", Json{{"t", run.reply}}});
    steps.push_back({1.0, "run.completed", Json::object()});
    // due_events searches the journal by time, so the steps must be in order. The stable sort
    // keeps steps of equal time as they were added.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.at < b.at; });
    return steps;
}

uint64_t step_time(const Run& run, double at) {
    // The fraction of a millisecond is dropped. A start at 1000 with a duration of 4000 puts the
    // step at 0.5 at 3000.
    return run.started_at + static_cast<uint64_t>(at * static_cast<double>(run.duration_ms));
}

std::vector<JournalEvent> built_in_journal(const Run& run) {
    std::vector<JournalEvent> journal;
    uint64_t n = 0;
    // Numbers are given after sorting, so they rise with time from 1, which resuming by cursor
    // relies on.
    for (auto& step : script(run)) {
        Json data = step.data;
        data["run_id"] = run.id;
        data["assistant_id"] = run.assistant_id;
        journal.push_back({step_time(run, step.at), ++n, step.type, data.dump()});
    }
    return journal;
}

// A stop or a clarification: what had not happened by `at` never will.
void cut_journal(Run& run, uint64_t at) {
    // The journal is ordered by time, so everything from the first later event on can go. An event
    // exactly at `at` has happened and stays.
    run.journal.erase(std::find_if(run.journal.begin(), run.journal.end(),
                                   [&](const JournalEvent& e) { return e.at > at; }),
                      run.journal.end());
}

// The run's end is its last event.
void end_journal(Run& run, const std::string& type) {
    // Cutting first makes the new event the last one. If entries 1 to 5 remain, it gets number 6;
    // in an empty journal it gets 1.
    cut_journal(run, run.ended_at);
    const uint64_t n = run.journal.empty() ? 1 : run.journal.back().n + 1;
    run.journal.push_back({run.ended_at, n, type,
                           Json{{"run_id", run.id}, {"assistant_id", run.assistant_id}}.dump()});
}

void store_reply(World& world, Run& run, const std::string& content, const std::string& lifecycle,
                 uint64_t at) {
    auto chat = world.chats.find(run.chat_id);
    // Set before the chat is looked for, so a run whose chat is gone counts as stored too.
    run.stored = true;
    if (chat == world.chats.end()) return;
    Json message = message_record(run.assistant_id, "assistant", content, at);
    // Replaces the "completed" that message_record puts in, so an interrupted or cancelled answer
    // can be told from a whole one.
    message["lifecycle_status"] = lifecycle;
    Json meta = {{"model", run.model}, {"run_id", run.id}};
    if (!run.task_id.empty()) meta["engineer_progress_run_id"] = run.id;
    message["response_meta"] = std::move(meta);
    chat->second.messages.push_back(std::move(message));
    chat->second.updated_at = at;
}

void finish_task(World& world, Run& run) {
    auto task = world.tasks.find(run.task_id);
    // Only the run that the task holds as active may close it. Once a clarification has moved the
    // task on to a child run, the parent no longer changes it.
    if (task == world.tasks.end() || task->second.active_run_id != run.id) return;
    Task& t = task->second;
    t.active_run_id.clear();
    t.last_run_id = run.id;
    t.updated_at = world.now();
    ++t.revision;
    if (run.status == "completed") {
        t.phase = "completed";
        t.completion = Json{{"source_status", "applied"},
                            {"checks_status", "passed"},
                            {"delivery_status", "checked_delivery"},
                            {"proposal_only", false}};
    } else {
        // Any ending other than completion or cancellation, such as a failure, leaves the task
        // paused.
        t.phase = run.status == "cancelled" ? "stopped" : "paused";
    }
}

void cancel(World& world, Run& run) {
    run.status = "cancelled";
    run.stopping = false;
    // The end time must be set before end_journal, which both cuts at it and stamps the last event
    // with it.
    run.ended_at = world.now();
    end_journal(run, "run.cancelled");
    // The chat keeps the partial text handed to stop_run, not the full reply prepared at the
    // start.
    store_reply(world, run, run.partial_output.value_or(""), "cancelled", run.ended_at);
    finish_task(world, run);
}

// A task keeps the newest activity report its run has sent, so that a status read shows the
// card the stream drew.
void take_activity(World& world, Run& run, uint64_t now) {
    auto task = world.tasks.find(run.task_id);
    // The position is kept in the run, so each entry is examined once however often advance is
    // called. When several reports are due together, the last one stays.
    for (; run.activity_seen < run.journal.size() && run.journal[run.activity_seen].at <= now;
         ++run.activity_seen) {
        const JournalEvent& event = run.journal[run.activity_seen];
        if (event.type != "task.activity" || task == world.tasks.end()) continue;
        Json data = Json::parse(event.data, nullptr, false);
        // The built-in activity event carries no schema, so only scripted events with this one
        // reach the task.
        if (data.is_object() && data.value("schema", "") == "yuvo.engineer.activity.v1")
            task->second.engineer_activity = std::move(data);
    }
}

}  // namespace

Json message_record(const std::string& id, const std::string& role, const std::string& content,
                    uint64_t created_at) {
    return Json{{"id", id},
                {"role", role},
                {"content", content},
                {"created_at", created_at},
                {"attachments", Json::array()},
                {"lifecycle_status", "completed"}};
}

// The one place that decides which events end a run; apply_script, advance and follow_run all ask
// it. "final" is not among them: it carries the answer but leaves the run going. The views point
// at literals and stay valid.
std::optional<std::string_view> terminal_status(std::string_view type) {
    if (type == "run.completed" || type == "done" || type == "assistant_done") return "completed";
    if (type == "run.cancelled" || type == "run_cancelled") return "cancelled";
    if (type == "run.interrupted" || type == "run_interrupted") return "interrupted";
    if (type == "run.error") return "failed";
    return std::nullopt;
}

// Counts the entries whose time is not after `now`, by binary search: for times 1000, 1200 and
// 1500, the count at 1200 is 2.
size_t due_events(const Run& run, uint64_t now) {
    auto end = std::upper_bound(run.journal.begin(), run.journal.end(), now,
                                [](uint64_t t, const JournalEvent& e) { return t < e.at; });
    return static_cast<size_t>(end - run.journal.begin());
}

Run& start_run(World& world, NewRun fields) {
    // One number feeds both ids: 7 gives "run-7" and "m_7_reply".
    const uint64_t number = world.next_id++;
    Run run;
    run.id = "run-" + std::to_string(number);
    run.number = static_cast<int>(number);
    run.chat_id = std::move(fields.chat_id);
    run.task_id = std::move(fields.task_id);
    run.assistant_id = "m_" + std::to_string(number) + "_reply";
    // A given start may lie in the past, and then the events up to now are due at once.
    run.started_at = fields.started_at.value_or(world.now());
    run.duration_ms = fields.duration_ms;
    run.reply = std::move(fields.reply);
    run.model = std::move(fields.model);
    // Comes after the ids, start, duration and reply are set, because both ways of making a
    // journal read from them. A script also replaces the reply with its own.
    if (fields.script) {
        apply_script(run, *fields.script);
    } else {
        run.journal = built_in_journal(run);
    }
    // The run is moved into the map here, so later changes must go through the returned reference.
    auto [it, _] = world.runs.emplace(run.id, std::move(run));
    return it->second;
}

void advance(World& world) {
    const uint64_t now = world.now();
    for (auto& [id, run] : world.runs) {
        if (run.status != "running" || run.journal.empty()) continue;
        // Reports are taken before the run can finish below, so one that is due together with the
        // end still reaches the task.
        if (!run.task_id.empty()) take_activity(world, run, now);
        const JournalEvent& last = run.journal.back();
        auto status = terminal_status(last.type);
        // A journal without a terminal event keeps its run going. That holds for an open-ended
        // script and for a run whose ending was cut off by a slow stop.
        if (!status || last.at > now) continue;
        run.status = *status;
        // Stamped with the event's own time, so the stored message has the same date however late
        // advance is called.
        store_reply(world, run, run.reply, run.status, last.at);
        finish_task(world, run);
    }
}

Json run_record(const Run& run) {
    Json record = {{"id", run.id},           {"run_id", run.id},
                   {"chat_id", run.chat_id}, {"assistant_id", run.assistant_id},
                   {"status", run.status},   {"created_at", run.started_at},
                   {"error", nullptr}};
    if (!run.task_id.empty()) record["task_id"] = run.task_id;
    if (!run.parent_id.empty()) record["parent_run_id"] = run.parent_id;
    if (run.partial_output) record["partial_output"] = *run.partial_output;
    return record;
}

Json reported_record(World& world, Run& run) {
    // With `stop_running_reads` at 2, the stop's own answer and the next read still say "running",
    // and the third answer cancels the run. At 0 the stop's answer already says "cancelled".
    if (run.stopping && run.status == "running") {
        if (run.running_answers > 0) {
            --run.running_answers;
        } else {
            cancel(world, run);
        }
    }
    return run_record(run);
}

const Run* active_run(const World& world, const std::string& chat_id) {
    // Gives the first match in the map's order, or null when the chat has no running run.
    for (const auto& [id, run] : world.runs)
        if (run.chat_id == chat_id && run.status == "running") return &run;
    return nullptr;
}

Answer stop_run(World& world, const std::string& run_id, const std::string& partial_output) {
    auto it = world.runs.find(run_id);
    if (it == world.runs.end()) return failure(404, "run_not_found");
    Run& run = it->second;
    // A slow stop stays running, everywhere, until the answers it must still give are given:
    // its stream ends only when the run really is cancelled, as the service's does.
    if (run.status == "running" && !run.stopping) {
        // Events not yet due vanish at once, even though the run may go on being reported as
        // running for a while.
        cut_journal(run, world.now());
        run.partial_output = partial_output;
        run.running_answers = run.stop_running_reads;
        run.stopping = true;
    }
    return ok(reported_record(world, run));
}

Answer intervene_run(World& world, const std::string& run_id, const Clarification& c) {
    auto it = world.runs.find(run_id);
    if (it == world.runs.end()) return failure(404, "run_not_found");
    Run& parent = it->second;
    auto answer = [&](const Run& child) {
        return ok(Json{{"chat_id", child.chat_id},
                       {"parent_run_id", parent.id},
                       {"child_run_id", child.id},
                       {"child_assistant_id", child.assistant_id}});
    };
    // A clarification sent again after a lost answer continues in the same child run.
    if (c.client_message_id) {
        // Must come before the status check: the first request interrupted the parent, so a
        // repeated one would otherwise get a 409 instead of its child.
        auto known = parent.children.find(*c.client_message_id);
        if (known != parent.children.end()) return answer(world.runs.at(known->second));
    }
    if (parent.status != "running") return failure(409, "run_not_active");
    // finish_task is not called for the parent, because its task goes on with the child run.
    parent.status = "interrupted";
    parent.ended_at = world.now();
    parent.partial_output = c.partial_output;
    end_journal(parent, "run.interrupted");
    // Stored before the user's message is added, so the chat shows the partial answer first and
    // the clarification after it.
    store_reply(world, parent, c.partial_output, "interrupted", parent.ended_at);

    auto chat = world.chats.find(parent.chat_id);
    if (chat != world.chats.end()) {
        Json message = message_record(world.new_id("m_"), "user", c.text, world.now());
        if (c.client_message_id) message["client_message_id"] = *c.client_message_id;
        message["kind"] = "clarification";
        chat->second.messages.push_back(std::move(message));
    }
    const std::string parent_id = parent.id;
    // The child takes over the chat, task, model and duration of its parent but starts now, with a
    // reply made from the clarification.
    Run& child =
        start_run(world, NewRun{parent.chat_id, parent.task_id, scripted_reply(c.text, c.ui_locale),
                                parent.model, parent.duration_ms, c.script});
    child.parent_id = parent_id;
    Run& again = world.runs.at(parent_id);  // the map may not move, but read it afresh
    // This entry is what lets a repeated request with the same client id find its child above.
    if (c.client_message_id) again.children[*c.client_message_id] = child.id;
    auto task = world.tasks.find(child.task_id);
    // From here on finish_task accepts the child as the task's run and ignores the parent.
    if (task != world.tasks.end()) task->second.active_run_id = child.id;
    return ok(Json{{"chat_id", child.chat_id},
                   {"parent_run_id", parent_id},
                   {"child_run_id", child.id},
                   {"child_assistant_id", child.assistant_id}});
}

}  // namespace standin
