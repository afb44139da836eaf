/*
 * Builds long task histories in memory: for each task a chat, a run and a task record that refer
 * to each other by id. add_bench_task starts the run before the replies because they carry its id,
 * then appends the rounds through reply, which attaches the output of steps and images. The chat
 * and the task are moved into the world last, once they are complete. Message times are offsets
 * from one start point, so the spacing is the same for each task.
 */
#include "seed/work_bench_seed.h"

#include <string>

#include "world/runs.h"

namespace standin {

namespace {

using yuvo::Json;

constexpr uint64_t kMinute = 60 * 1000;
// A page of the transcript as the work view reads it: the goal, 14 rounds of a step report and
// the user's reply, and the final report.
constexpr int kRounds = 14;
// A task has 15 reports, 14 rounds and the final one, which makes 15 * 40 = 600 steps.
constexpr int kStepsPerReport = 40;
constexpr int kImagesPerReport = 2;
constexpr int kRoundsWithImages = 11;  // and the final report: 24 images in all

// Even indexes become commentary and odd ones a file read, so the two kinds alternate. The scope
// keeps ids apart between reports: round 0 of task-bench-1 starts with "task-bench-1-r0-0".
Json steps(const std::string& scope) {
    Json list = Json::array();
    for (int i = 0; i < kStepsPerReport; ++i) {
        const std::string id = scope + "-" + std::to_string(i);
        if (i % 2 == 0)
            list.push_back(Json{{"id", id},
                                {"kind", "commentary"},
                                {"status", "completed"},
                                {"text", "Проверяю шаг " + std::to_string(i + 1) +
                                             ": читаю код и сверяю его с тестами."}});
        else
            list.push_back(Json{{"id", id},
                                {"kind", "activity"},
                                {"tool", "local.read_file"},
                                {"status", "completed"},
                                {"text", "Читает файл src/part_" + std::to_string(i) + ".cpp"}});
    }
    return list;
}

// Makes attachment records only, with no picture data; the size is a fixed figure. Ids carry the
// scope as in steps, for example "art-task-bench-1-r0-shot-0".
Json images(const std::string& scope) {
    Json list = Json::array();
    for (int i = 0; i < kImagesPerReport; ++i) {
        const std::string id = "art-" + scope + "-shot-" + std::to_string(i);
        list.push_back(Json{{"artifact_id", id},
                            {"ws_id", ""},
                            {"name", "снимок-" + std::to_string(i) + ".png"},
                            {"mime", "image/png"},
                            {"size", 24000}});
    }
    return list;
}

// The message id comes from the world's generator, while step and image ids are derived from
// `scope`, so each call for a task needs a scope of its own.
Json reply(World& world, const std::string& run_id, const std::string& content,
           const std::string& scope, bool with_images, uint64_t at) {
    Json message = message_record(world.new_id("m_"), "assistant", content, at);
    if (with_images) message["attachments"] = images(scope);
    message["response_meta"] = Json{{"model", "engineer-medium"},
                                    {"run_id", run_id},
                                    {"engineer_progress_run_id", run_id},
                                    {"engineer_progress_v1", steps(scope)}};
    return message;
}

// Takes no lock on world.mutex itself. `id` must be new to the world, since the chat, the task,
// the steps and the images all derive their ids from it.
void add_bench_task(World& world, const std::string& id, const std::string& phase, bool with_report,
                    uint64_t now) {
    const std::string goal = "Переписать разбор аргументов (" + id + ")";
    // The history starts three hours before `now` and its last message comes 29 minutes later, so
    // it ends 2 hours 31 minutes before `now`.
    const uint64_t at = now - 3 * 60 * kMinute;
    Chat chat;
    chat.id = "chat-" + id;
    chat.title = goal;
    chat.listed = false;
    chat.preset_id = "yuvo_high";
    chat.created_at = at;
    chat.messages.push_back(message_record(world.new_id("m_"), "user", goal, at));

    // The chat is not in world.chats yet, so the run is tied to it by id alone.
    Run& run = start_run(world, NewRun{chat.id, id, "", "engineer-medium", 1500, nullptr, at});
    // The run is marked completed for every task, including one whose phase is "paused"; the phase
    // goes on the task record only.
    run.status = "completed";
    run.stored = true;
    for (int round = 0; round < kRounds; ++round) {
        // Reports fall on odd minutes: round 0 at minute 1, round 13 at minute 27. The user's
        // answer follows one millisecond later, which keeps the times strictly rising, and the
        // final report comes at minute 29.
        const uint64_t t = at + static_cast<uint64_t>(round * 2 + 1) * kMinute;
        const std::string scope = id + "-r" + std::to_string(round);
        chat.messages.push_back(reply(world, run.id,
                                      "Промежуточный итог " + std::to_string(round + 1) +
                                          ": разбор флагов вынесен в отдельную функцию.",
                                      scope, round < kRoundsWithImages, t));
        chat.messages.push_back(
            message_record(world.new_id("m_"), "user", "Продолжай, проверь и Windows.", t + 1));
    }
    const uint64_t end = at + static_cast<uint64_t>(kRounds * 2 + 1) * kMinute;
    Json last = reply(world, run.id,
                      "## Итог\n\nРазбор аргументов переписан, **все тесты проходят**.\n\n"
                      "- флаги `--lines` и `--words`\n- справка `--help`\n",
                      id + "-final", true, end);
    // The final message is added either way; `with_report` decides only whether it carries this
    // flag.
    if (with_report) last["response_meta"]["verified"] = true;
    chat.messages.push_back(std::move(last));
    chat.updated_at = end;

    Task task;
    task.id = id;
    task.chat_id = chat.id;
    task.goal = goal;
    task.phase = phase;
    task.workspace_id = std::string(kDemoWorkspace);
    task.revision = 7;
    task.last_run_id = run.id;
    task.created_at = at;
    task.updated_at = end;
    // Completion data goes only with the completed phase, so a paused task keeps the field's
    // default.
    if (phase == "completed")
        task.completion = Json{{"source_status", "applied"}, {"checks_status", "passed"}};
    task.engineer_activity = Json{{"schema", "yuvo.engineer.activity.v1"},
                                  {"jobs", Json::array({Json{{"id", "job-args"},
                                                             {"title", "Разбор аргументов"},
                                                             {"status", "integrated"},
                                                             {"started", true}}})},
                                  {"sources", Json::array({Json{{"kind", "document"},
                                                                {"resource", "src/args.cpp"},
                                                                {"label", "src/args.cpp"}}})}};
    // The chat is moved from here, so whatever the task needs from it has to be copied before this
    // line.
    world.chats.emplace(chat.id, std::move(chat));
    // Each task goes to the front of the order, so the one seeded last comes first.
    world.task_order.insert(world.task_order.begin(), id);
    world.tasks.emplace(id, std::move(task));
}

}  // namespace

// The resulting order is task-bench-live, task-bench-2, task-bench-1, ahead of the tasks that were
// there before.
void seed_work_bench(World& world, uint64_t now) {
    add_bench_task(world, "task-bench-1", "completed", true, now);
    add_bench_task(world, "task-bench-2", "completed", true, now);
    add_bench_task(world, "task-bench-live", "paused", false, now);
}

}  // namespace standin
