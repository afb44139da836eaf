/*
 * Creates, lists, stops and resumes tasks, settles their approvals and shows the file changes they
 * made. A task leans on two other records in the world: a chat that holds its messages and a run
 * that carries its reply. Creating or resuming a task starts a run and stores its id in
 * active_run_id; while that id is set, a resume is refused and a stop goes to the run. Handlers
 * check the request body first, then work on the world, those for a single task through with_task.
 * The revision guards a resume against acting on an outdated view of the task.
 */
#include <algorithm>
#include <array>
#include <map>

#include "http/strict_body.h"
#include "routes/chat_routes.h"
#include "routes/work_routes.h"
#include "world/utf8_prefix.h"

namespace standin {

namespace {

// The short form of a task, shared by the list, the reply to a creation and, as its base,
// task_flow. Optional keys are left out when there is nothing to put in them, so a reader must
// test for them.
Json task_row(const World& world, const Task& task) {
    Json row = {{"task_id", task.id},
                {"chat_id", task.chat_id},
                {"phase", task.phase},
                {"goal", task.goal},
                {"workspace_id", task.workspace_id},
                {"revision", task.revision},
                {"created_at", task.created_at},
                {"updated_at", task.updated_at}};
    if (!task.source_chat_id.empty()) row["source_chat_id"] = task.source_chat_id;
    // The title is looked up in the chat each time and not kept in the task, so the row shows the
    // chat's present title. A missing chat just drops the key.
    auto chat = world.chats.find(task.chat_id);
    if (chat != world.chats.end()) row["chat_title"] = chat->second.title;
    return row;
}

// One row per file, in the order the files were first changed: its latest change, and every
// change of it oldest first so earlier versions can be opened.
Json changed_files(const World& world, const Task& task) {
    Json files = Json::array();
    // Maps a path to the index of its row. An index stays right when push_back makes the array
    // reallocate; a reference to a row would not.
    std::map<std::string, size_t> row_of;
    // With c1 on a.txt, c2 on b.txt and c3 on a.txt the result has two rows: a.txt with operation
    // c3 and history [c1, c3], then b.txt with c2 and [c2].
    for (const auto& id : task.change_ids) {
        // at() throws for an unknown id, so whatever is listed in change_ids must have its entry
        // in the world's changes.
        const FileChange& c = world.changes.at(id);
        // files.size() is the index the new row is about to get. For a path already seen, emplace
        // changes nothing and returns the earlier index.
        auto [at, added] = row_of.emplace(c.path, files.size());
        if (added) {
            // The first change of a file settles this for good: an empty "before" counts as a new
            // file, and later edits do not turn it into "modified".
            const bool created = c.before.empty();
            files.push_back(Json{{"path", c.path},
                                 {"kind", created ? "created" : "modified"},
                                 {"status", created ? "added" : "modified"},
                                 {"history", Json::array()}});
        }
        Json& row = files[at->second];
        // Overwritten on each pass, so the last change in the list is the one left standing.
        row["operation_id"] = c.id;
        row["history"].push_back(c.id);
    }
    return Json{{"files", std::move(files)}, {"truncated", false}};
}

// The full form of a task: the short row plus its runs, approvals and changed files. Completion
// and engineer activity appear once they are no longer null.
Json task_flow(const World& world, const Task& task) {
    Json flow = task_row(world, task);
    flow["title"] = task.goal;
    flow["active_run_id"] = task.active_run_id;
    flow["last_run_id"] = task.last_run_id;
    flow["reason"] = task.reason;
    flow["approval_mode"] = task.approval_mode;
    flow["approvals"] = task.approvals;
    flow["changed_files"] = changed_files(world, task);
    if (!task.completion.is_null()) flow["completion"] = task.completion;
    if (!task.engineer_activity.is_null()) flow["engineer_activity"] = task.engineer_activity;
    return flow;
}

// The phases from which task_resume accepts a task. "stopped", which task_stop can set, is not
// among them, so a task in that phase is refused with 409.
bool waits(const std::string& phase) {
    static constexpr std::array<std::string_view, 6> kWaiting = {
        "ready", "waiting_approval", "blocked", "paused", "waiting_target", "waiting_model"};
    return std::find(kWaiting.begin(), kWaiting.end(), phase) != kWaiting.end();
}

uint64_t run_ms(const Call& call) {
    return call.run_ms ? static_cast<uint64_t>(*call.run_ms) : kDefaultRunMs;
}

// English is given for exactly "en"; any other locale, including an empty one, gets the Russian
// text.
std::string task_reply(const std::string& goal, const std::string& ui_locale) {
    if (ui_locale == "en")
        return "I looked at the project for «" + goal +
               "». The change is ready and the checks pass.";
    return "Посмотрел проект по задаче «" + goal + "». Изменение готово, проверки проходят.";
}

}  // namespace

Routed tasks_index(Service& service, const Call&) {
    World& world = service.world;
    std::lock_guard lock(world.mutex);
    advance(world);
    Json rows = Json::array();
    // Newest first, because task_create puts each id at the front of task_order. The at() relies
    // on that id having been added to tasks as well.
    for (const auto& id : world.task_order) rows.push_back(task_row(world, world.tasks.at(id)));
    return answer(ok(Json{{"tasks", std::move(rows)}}));
}

Routed handoff_preview(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"code", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    World& world = service.world;
    std::lock_guard lock(world.mutex);
    // Looking a code up does not use it up, so a preview can be repeated and the same code can
    // still be given to task_create.
    auto it = world.handoffs.find((*body)["code"]);
    if (it == world.handoffs.end()) return answer(failure(404, "handoff_not_found"));
    // The expiry is worked out from the current time on each request: 3600 * 1000 ms, one hour
    // ahead.
    return answer(ok(Json{{"code", it->first},
                          {"goal", it->second.goal},
                          {"summary", it->second.summary},
                          {"expires_at", world.now() + 3600 * 1000}}));
}

// Every refusal comes before the first new id is drawn, so a request that fails its checks leaves
// no half-made task, chat or run behind.
Routed task_create(Service& service, const Call& call) {
    // The third value marks handoff_code as a field that may be absent, which is why it is tested
    // with contains below. The others are read without such a test.
    auto body = read_body(call.body, {{"goal", Field::Text},
                                      {"handoff_code", Field::Text, true},
                                      {"mode", Field::Text},
                                      {"ui_locale", Field::Text},
                                      {"workspace_id", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    if ((*body)["mode"] != "auto") return answer(failure(400, "task_mode_invalid"));
    const std::string workspace = (*body)["workspace_id"];
    // An empty workspace id is allowed and means a task without a project; otherwise the demo
    // workspace is the one id that is accepted.
    if (!workspace.empty() && workspace != kDemoWorkspace)
        return answer(failure(404, "workspace_not_found"));
    World& world = service.world;
    std::lock_guard lock(world.mutex);
    advance(world);
    std::optional<std::string> code;
    if (body->contains("handoff_code")) {
        code = (*body)["handoff_code"].get<std::string>();
        // An unknown code is reported before a missing workspace. A known code still needs a
        // workspace, so with an empty id the answer is 409.
        if (!world.handoffs.contains(*code)) return answer(failure(404, "handoff_not_found"));
        if (workspace.empty()) return answer(failure(409, "handoff_project_required"));
    }
    Task task;
    task.id = world.new_id("task-");
    task.goal = (*body)["goal"];
    task.workspace_id = workspace;
    task.handoff_code = code;
    task.created_at = task.updated_at = world.now();
    Chat chat;
    chat.id = world.new_id("chat-");
    // Just the title is shortened; the whole goal stays in the task and in the chat's first
    // message.
    chat.title = utf8_prefix(task.goal, 120);
    chat.listed = false;
    chat.created_at = chat.updated_at = task.created_at;
    chat.messages.push_back(message_record(world.new_id("m_"), "user", task.goal, task.created_at));
    // The id is copied into the task before the next line moves the chat into the map.
    task.chat_id = chat.id;
    world.chats.emplace(chat.id, std::move(chat));
    Run& run = start_run(
        world, NewRun{task.chat_id, task.id, task_reply(task.goal, (*body)["ui_locale"]),
                      "engineer-medium", run_ms(call), script_for(call.run_scripts, task.chat_id)});
    task.active_run_id = run.id;
    task.phase = "running";
    // Copied because the task is moved away on the next line; from there on the stored task is
    // read through "made".
    const std::string id = task.id;
    world.tasks.emplace(id, std::move(task));
    world.task_order.insert(world.task_order.begin(), id);
    const Task& made = world.tasks.at(id);
    return answer(ok(Json{{"task_id", id},
                          {"chat_id", made.chat_id},
                          {"run_id", run.id},
                          {"task", task_row(world, made)}}));
}

Routed task_status(Service& service, const Call& call) {
    return with_task(service, call,
                     [&](World& world, Task& task) { return answer(ok(task_flow(world, task))); });
}

// A task with an active run is stopped through stop_run, and this function then sets no phase of
// its own. Without a run, an unfinished task becomes "stopped" and gains a revision, while a
// completed, failed or cancelled one keeps both. The reply is the full task in each case, and
// updated_at moves even when nothing else did.
Routed task_stop(Service& service, const Call& call) {
    auto body = read_body(call.body, {});
    if (!body) return answer(body_refused(body.error()));
    return with_task(service, call, [&](World& world, Task& task) {
        if (!task.active_run_id.empty()) {
            (void)stop_run(world, task.active_run_id, "");
        } else if (task.phase != "completed" && task.phase != "failed" &&
                   task.phase != "cancelled") {
            task.phase = "stopped";
            ++task.revision;
        }
        task.updated_at = world.now();
        return answer(ok(task_flow(world, task)));
    });
}

Routed task_resume(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"artifact_ids", Field::TextList},
                                      {"expected_revision", Field::Int},
                                      {"message", Field::Text},
                                      {"ui_locale", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    return with_task(service, call, [&](World& world, Task& task) {
        // The caller must name the revision it last saw. A resume sent with 4 leaves the task at
        // 5, so a repeat of the same request, still saying 4, gets 409 and starts no second run.
        if ((*body)["expected_revision"].get<int64_t>() != task.revision)
            return answer(failure(409, "revision_conflict"));
        // The phase alone is not enough: a task in a waiting phase that still has an active run is
        // refused too.
        if (!waits(task.phase) || !task.active_run_id.empty())
            return answer(failure(409, "task_not_resumable: " + task.phase));
        const std::string message = (*body)["message"];
        auto chat = world.chats.find(task.chat_id);
        // An empty message is allowed: the run starts and nothing is added to the chat.
        if (chat != world.chats.end() && !message.empty())
            chat->second.messages.push_back(
                message_record(world.new_id("m_"), "user", message, world.now()));
        Run& run =
            start_run(world, NewRun{task.chat_id, task.id,
                                    task_reply(task.goal, (*body)["ui_locale"]), "engineer-medium",
                                    run_ms(call), script_for(call.run_scripts, task.chat_id)});
        task.active_run_id = run.id;
        task.phase = "running";
        // Drops the reason for the earlier halt, such as "approval_denied", so it does not show on
        // a running task.
        task.reason.clear();
        ++task.revision;
        task.updated_at = world.now();
        return answer(ok(Json{{"task_id", task.id},
                              {"chat_id", task.chat_id},
                              {"continuation_run_id", run.id},
                              {"child_assistant_id", run.assistant_id},
                              {"revision", task.revision}}));
    });
}

Routed task_confirmation(Service& service, const Call& call) {
    auto body = read_body(call.body, {});
    if (!body) return answer(body_refused(body.error()));
    // The mode is the second captured segment of the path. It is checked before the task is looked
    // up, so a bad mode gives 400 even for an unknown task.
    const std::string mode = call.params.at(1);
    if (mode != "ask" && mode != "auto" && mode != "full")
        return answer(failure(400, "confirmation_mode_invalid: " + mode));
    return with_task(service, call, [&](World& world, Task& task) {
        // The revision stays as it is, so a caller can change the mode and still resume with the
        // revision it holds.
        task.approval_mode = mode;
        task.updated_at = world.now();
        return answer(ok(Json{{"task_id", task.id}, {"approval_mode", mode}}));
    });
}

Routed integration_decision(Service& service, const Call& call) {
    auto body = read_decision(call);
    if (!body) return answer(body_refused(body.error()));
    const std::string decision = (*body)["decision"];
    return with_task(service, call, [&](World& world, Task& task) {
        auto& list = task.approvals;
        auto it = std::find_if(list.begin(), list.end(), [&](const Json& a) {
            return a["operation_id"] == call.params.at(1);
        });
        if (it == list.end()) return answer(failure(404, "approval_not_found"));
        // Version and hash must both match what the caller was shown, so a decision cannot land on
        // an operation that has changed since.
        if ((*it)["version"] != (*body)["expected_version"])
            return answer(failure(409, "approval_version_conflict"));
        if ((*it)["operation_sha256"] != (*body)["operation_sha256"])
            return answer(failure(409, "operation_changed"));
        // Copied out first, because erase invalidates the iterator and the reply still needs the
        // id.
        const std::string op = (*it)["operation_id"];
        list.erase(it);
        // The phase moves once the last open approval is settled, and that last decision picks it.
        // Both outcomes are phases that waits() accepts.
        if (list.empty()) task.phase = decision == "approve" ? "ready" : "blocked";
        if (decision == "deny") task.reason = "approval_denied";
        ++task.revision;
        task.updated_at = world.now();
        return answer(ok(Json{{"task_id", task.id},
                              {"operation_id", op},
                              {"status", decision == "approve" ? "approved" : "denied"},
                              {"phase", task.phase}}));
    });
}

// A change that belongs to another task is treated as unknown, so its id cannot be opened under
// this task's path. The pointer leads into the world's map and must not outlive the entry.
const FileChange* find_change(const World& world, const Task& task, const std::string& id) {
    auto it = world.changes.find(id);
    return it == world.changes.end() || it->second.task_id != task.id ? nullptr : &it->second;
}

Routed file_change(Service& service, const Call& call) {
    return with_task(service, call, [&](World& world, Task& task) {
        const FileChange* change = find_change(world, task, call.params.at(1));
        if (!change) return answer(failure(404, "change_not_found"));
        const FileChange& c = *change;
        // Undo is offered while the file still holds exactly the text this change wrote. A later
        // edit or a missing file turns it off.
        auto now = world.files.find(c.path);
        return answer(
            ok(Json{{"operation_id", c.id},
                    {"path", c.path},
                    {"diff", unified_diff(c.path, c.before, c.after)},
                    {"content", c.after},
                    {"candidate", false},
                    {"truncated", false},
                    {"undo_available", now != world.files.end() && now->second == c.after}}));
    });
}

Routed undo_preview(Service& service, const Call& call) {
    return with_task(service, call, [&](World& world, Task& task) {
        const FileChange* change = find_change(world, task, call.params.at(1));
        if (!change) return answer(failure(404, "change_not_found"));
        const FileChange& c = *change;
        auto now = world.files.find(c.path);
        // A missing file counts as empty text, so it passes the next check just when the change
        // itself left the file empty.
        const std::string current = now == world.files.end() ? "" : now->second;
        if (current != c.after) return answer(failure(409, "desktop_undo_file_changed"));
        // Undoing the change that added the file deletes it.
        const std::string reverse = unified_diff(c.path, c.after, c.before, c.before.empty());
        // For a change from "a" to "b" the diff runs from "b" back to "a", the text is "a" and the
        // hash is that of "b", so whoever applies it can tell whether the file has moved on. A
        // running task is shown the preview but not allowed to apply it.
        return answer(ok(Json{{"operation_id", c.id},
                              {"path", c.path},
                              {"diff", reverse},
                              {"patch", reverse},
                              {"can_apply", task.phase != "running"},
                              {"expected_sha256", sha256_hex(current)},
                              {"text", c.before}}));
    });
}

}  // namespace standin
