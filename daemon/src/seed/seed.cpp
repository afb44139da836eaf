// The plausible data a fresh stand-in starts with. Ids are fixed (daemon/README.md lists
// them) so that tests and people can name them; times are relative to the start.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "routes/chat_artifacts.h"
#include "routes/presets.h"
#include "routes/work_routes.h"
#include "seed/chat_view_seed.h"
#include "seed/fixtures.h"
#include "world/run_scripts.h"
#include "world/runs.h"

namespace standin {

// One counter serves all prefixes, so a number is not reused between kinds: "m_7" is followed by a
// name ending in 8, whatever its prefix. Adding a seeded message shifts the numbers of those made
// after it. The method takes no lock itself.
std::string World::new_id(const std::string& prefix) {
    return prefix + std::to_string(next_id++);
}

// A linear search. The pointer leads into the list itself, so it holds only until a workspace is
// added; nullptr means no such id.
Workspace* World::find_workspace(std::string_view id) {
    for (auto& w : workspaces)
        if (w.id == id) return &w;
    return nullptr;
}

namespace {

using yuvo::Json;

// Times here are in milliseconds, so a day is 86,400,000.
constexpr uint64_t kMinute = 60 * 1000;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kDay = 24 * kHour;

// Used twice: as the ready task's code and as the key of its record in `world.handoffs`. Sharing
// the constant keeps the two paired.
constexpr std::string_view kHandoffCode = "hf_demo_wordcount_lines_flag_0123456789abcdefghi";
// An edit that changes the length stops the build.
static_assert(kHandoffCode.size() == 48);

// The counter before the completed task's fix, used both for the baseline and as the "before" of
// its first change. A carriage return is not blank here, so "a \r\n" counts two words: one for "a"
// and one for the lone "\r".
constexpr std::string_view kOldCounter = R"(#include "util/strings.h"

namespace demo {

std::size_t count_words(std::string_view text) {
    std::size_t words = 0;
    bool inside = false;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n';
        if (!blank && !inside) ++words;
        inside = !blank;
    }
    return words;
}

}  // namespace demo
)";

// Both times start equal; say() later moves only `updated_at`. An id that is already taken returns
// the existing chat unchanged.
Chat& add_chat(World& world, const std::string& id, const std::string& title, uint64_t at) {
    Chat chat;
    chat.id = id;
    chat.title = title;
    chat.created_at = chat.updated_at = at;
    return world.chats.emplace(id, std::move(chat)).first->second;
}

// Returns the message as stored in the chat, so the caller can add attachments or metadata in
// place. Finish with the reference before the next message goes into the same chat, since a
// growing list may move its items.
Json& say(World& world, Chat& chat, const std::string& role, const std::string& content,
          uint64_t at) {
    Json message = message_record(world.new_id("m_"), role, content, at);
    // The model is worked out from the chat as it stands now, so callers set the preset before the
    // first message.
    if (role == "assistant") message["response_meta"] = Json{{"model", chat_model(chat)}};
    chat.messages.push_back(std::move(message));
    // Set without comparing, so messages have to be said in time order or the chat would appear
    // older than its last one.
    chat.updated_at = at;
    return chat.messages.back();
}

// A stored artifact as a message lists it.
Json listed(const World& world, const std::string& id) {
    // at() throws for an unknown id, so the artifacts have to be seeded before any chat that lists
    // them.
    Json record = artifact_record(world.artifacts.at(id));
    record["ws_id"] = kDemoWorkspace;
    return record;
}

void seed_chats(World& world, uint64_t now) {
    Chat& md = add_chat(world, "chat-markdown", "Заметки по релизу", now - 2 * kDay);
    Json& ask =
        say(world, md, "user", "Собери, пожалуйста, заметки к релизу 1.4 по этому скриншоту.",
            now - 2 * kDay + kMinute);
    ask["attachments"].push_back(listed(world, "art-screenshot"));
    // Changes only this message's entry: listed() built a separate record, and the stored artifact
    // stays as it was.
    ask["attachments"].back()["media_kind"] = "image";
    say(world, md, "assistant",
        "## Релиз 1.4\n\n**Главное:** счётчик слов понимает переводы строк Windows.\n\n"
        "1. Возврат каретки считается пробелом.\n2. Заметки на русском в `docs/`.\n\n"
        "| Файл | Изменение |\n|---|---|\n| `src/util/strings.cpp` | CR как пробел |\n"
        "| `docs/Заметки.md` | новые заметки |\n\n"
        "```cpp\nauto words = demo::count_words(text);\n```\n\n"
        "> Проверено на трёх тестах.\n\n"
        "Полный отчёт: [report.pdf](/v1/ws/ws-demo/artifacts/art-report/download)\n",
        now - 2 * kDay + 2 * kMinute)["attachments"] =
        Json::array({listed(world, "art-report"), listed(world, "art-build-log")});

    // Odd numbers are questions and even ones answers, a minute apart, with number i at index i -
    // 1. seed_chat_view() relies on this: it edits messages by index and skips the chat when there
    // are fewer than 300.
    Chat& longest = add_chat(world, "chat-long", "Длинная переписка", now - 3 * kDay);
    for (int i = 1; i <= 300; ++i)
        say(world, longest, i % 2 ? "user" : "assistant",
            (i % 2 ? "Вопрос " : "Ответ ") + std::to_string(i) + ": как дела у проекта?",
            now - 3 * kDay + static_cast<uint64_t>(i) * kMinute);

    Chat& pinned = add_chat(world, "chat-pinned", "Закреплённые идеи", now - 5 * kDay);
    pinned.pinned = true;
    say(world, pinned, "user", "Идея: считать строки вместе со словами.", now - 5 * kDay);
    say(world, pinned, "assistant", "Хорошая идея. Можно добавить флаг `--lines`.",
        now - 5 * kDay + kMinute);

    Chat& archived = add_chat(world, "chat-archived", "Старый проект", now - 30 * kDay);
    archived.archived = true;
    say(world, archived, "user", "Что было в версии 0.1?", now - 30 * kDay);
    say(world, archived, "assistant", "Только подсчёт слов в одном файле.",
        now - 30 * kDay + kMinute);

    // No message follows, so this chat stays empty and its two times remain equal.
    add_chat(world, "chat-empty", "Новый чат", now - 10 * kMinute);

    Chat& voice = add_chat(world, "chat-voice", "Голосовой разговор", now - 6 * kHour);
    voice.preset_id = "omni";
    say(world, voice, "user", "Расскажи коротко, что нового.", now - 6 * kHour)["attachments"]
        .push_back(listed(world, "art-voice-note"));
    Json& spoken =
        say(world, voice, "assistant", "Коротко: счётчик стал понимать переводы строк Windows.",
            now - 6 * kHour + 20000);
    // `response_meta` is there to extend because say() adds it to assistant messages.
    spoken["response_meta"]["has_omni_audio"] = true;

    // The approval task names this chat as its source, so the id must match the one in
    // seed_tasks(); both are dated two hours back.
    Chat& source = add_chat(world, "chat-task-source", "Подготовка к тестам", now - 2 * kHour);
    say(world, source, "user", "Прогони тесты проекта перед релизом.", now - 2 * kHour);
    say(world, source, "assistant",
        "Запускаю задачу для Инженера. Для запуска тестов нужно ваше разрешение.",
        now - 2 * kHour + kMinute);
}

// Makes a task together with its own chat, which is named after it ("chat-task-ready" for
// "task-ready"), kept unlisted, and opened with the goal as the user's message. The id must be
// new: the order list takes it unconditionally, while emplace would keep the older task.
Task& add_task(World& world, const std::string& id, const std::string& goal,
               const std::string& phase, const std::string& workspace, uint64_t at) {
    Task task;
    task.id = id;
    task.goal = goal;
    task.phase = phase;
    task.workspace_id = workspace;
    task.created_at = task.updated_at = at;
    task.chat_id = "chat-" + id;
    Chat& chat = add_chat(world, task.chat_id, goal, at);
    chat.listed = false;
    chat.preset_id = "yuvo_high";
    say(world, chat, "user", goal, at);
    // Each task goes to the front, so seeding from the oldest to the newest gives a list with the
    // newest first.
    world.task_order.insert(world.task_order.begin(), id);
    return world.tasks.emplace(id, std::move(task)).first->second;
}

// One saved step of a run, as the task's history lists it.
Json step(const std::string& id, const std::string& kind, const std::string& text,
          const std::string& tool = "") {
    Json entry{{"id", id}, {"kind", kind}, {"text", text}, {"status", "completed"}};
    // The key is left out, not sent empty, for steps that used no tool, such as commentary.
    if (!tool.empty()) entry["tool"] = tool;
    return entry;
}

// A finished run whose reply, with the steps that led to it, is already in the task's chat.
void past_run(World& world, Task& task, const std::string& reply, uint64_t at,
              Json steps = Json::array()) {
    // Starts a run the normal way, dated `at` and 1500 ms long, then closes it by hand. The task's
    // phase must already be final, because it is copied into the reply's metadata.
    Run& run = start_run(
        world, NewRun{task.chat_id, task.id, reply, "engineer-medium", 1500, nullptr, at});
    run.status = "completed";
    // Marked as stored because the reply is put into the chat right below.
    run.stored = true;
    Chat& chat = world.chats.at(task.chat_id);
    // Takes the id the run already holds for its answer, so the run and the chat name the same
    // message. say() would have given it a fresh one.
    Json message = message_record(run.assistant_id, "assistant", reply, at + 1500);
    // Only a completed task's reply counts as verified: true for "task-completed", false for
    // "task-blocked". The steps are filed under the id of this same run.
    message["response_meta"] = Json{{"model", "engineer-medium"},
                                    {"run_id", run.id},
                                    {"engineer_progress_run_id", run.id},
                                    {"task_phase", task.phase},
                                    {"verified", task.phase == "completed"},
                                    {"engineer_progress_v1", std::move(steps)}};
    chat.messages.push_back(std::move(message));
    task.last_run_id = run.id;
}

// The "after" side is the file as it stands now, so the project must be seeded first; indexing an
// unknown path would create an empty file. An empty `before` stands for a file that the change
// created.
void add_change(World& world, Task& task, const std::string& id, const std::string& path,
                std::string before) {
    world.changes.emplace(id, FileChange{id, task.id, path, std::move(before), world.files[path]});
    task.change_ids.push_back(id);
}

// Earlier versions of a file that ends as it stands now: each step is one recorded change.
void add_history(World& world, Task& task, const std::string& path,
                 const std::vector<std::string>& earlier) {
    std::vector<std::string> versions = earlier;
    // The current text closes the chain, so the last change ends at what the project really holds.
    // Three earlier versions make four texts and three changes; no earlier versions make none.
    versions.push_back(world.files[path]);
    for (size_t i = 1; i < versions.size(); ++i) {
        // Numbered from 1 for each call, as in "task-paused-change-1". A second call for the same
        // task would repeat the ids, so one task gets one history.
        const std::string id = task.id + "-change-" + std::to_string(i);
        world.changes.emplace(id, FileChange{id, task.id, path, versions[i - 1], versions[i]});
        task.change_ids.push_back(id);
    }
}

void seed_project(World& world) {
    // The project folder's name is cut off, so paths in `world.files` are relative to the project
    // root, such as "src/main.cpp".
    const std::string prefix = std::string(kDemoProject) + "/";
    for (const auto& f : fixtures())
        if (f.name.starts_with(prefix))
            world.files.emplace(std::string(f.name.substr(prefix.size())), std::string(f.bytes));
    // A folder longer than one listing shows.
    for (int i = 1; i <= 170; ++i) {
        // Pads to three digits so that names sort in number order: 1000 + 7 is "1007", and
        // dropping the first character leaves "007".
        const std::string n = std::to_string(1000 + i).substr(1);
        world.files.emplace("data/samples/sample-" + n + ".txt", "sample " + n + "\n");
    }
    // The last commit predates the completed task's two changes.
    world.baseline = world.files;
    // The baseline was copied after the samples were added, so just two files differ from it. This
    // one shows as modified, with the same old text that "change-1" starts from.
    world.baseline["src/util/strings.cpp"] = std::string(kOldCounter);
    // Missing from the baseline, the notes show as a new file, which agrees with the empty
    // "before" of "change-2".
    world.baseline.erase("docs/windows-notes.txt");
}

// The running task's live run: a round of reading, a change, a check and a paragraph of the
// answer every 15 seconds, numbered so that each step is new; no terminal event, so it runs
// until it is stopped.
std::shared_ptr<const RunScript> live_work_script() {
    constexpr uint64_t kEvery = 3000;
    // Five events of 3000 ms make a 15-second round, and 21,600,000 / 15,000 gives 1440 rounds, or
    // six hours. The 5 must follow the number of events in the loop, and the total matches the
    // length given to the run in seed_tasks().
    constexpr int kRounds = 6 * 3600 * 1000 / (5 * kEvery);
    const char* const files[] = {"src/main.cpp", "src/util/strings.cpp", "src/util/strings.h",
                                 "tests/strings_test.cpp"};
    auto script = std::make_shared<RunScript>();
    auto add = [&](const std::string& type, Json data, uint64_t delay) {
        script->events.push_back(ScriptEvent{type, data.dump(), delay, false});
    };
    add("run.started", Json::object(), 0);
    for (int i = 1; i <= kRounds; ++i) {
        const std::string n = std::to_string(i);
        // Cycles through the four files: round 1 reads "src/util/strings.cpp", and round 4 comes
        // back to "src/main.cpp".
        const std::string file = files[i % 4];
        add("task.progress.delta",
            Json{{"channel", "commentary"},
                 {"segment_id", "note-" + n},
                 {"text", "Шаг " + n + ": смотрю " + file + " — где выводится счётчик слов."}},
            kEvery);
        add("tool.started",
            Json{{"activity_id", "read-" + n},
                 {"tool", "read_file"},
                 {"title", "Читаю " + file},
                 {"state", "running"}},
            kEvery);
        // Carries the same activity id as the start event above, which ties the two together as
        // one step.
        add("tool.completed",
            Json{{"activity_id", "read-" + n},
                 {"tool", "read_file"},
                 {"title", "Прочитан " + file},
                 {"state", "completed"}},
            kEvery);
        add("tool.completed",
            Json{{"activity_id", "check-" + n},
                 {"tool", "local.run"},
                 {"title", "ctest: проверка " + n + " пройдена"},
                 {"state", "completed"}},
            kEvery);
        // A new segment id each round keeps this paragraph apart from the one before.
        add("token",
            Json{{"segment_id", "text-" + n},
                 {"t", "Шаг " + n + ": число строк считается вместе со словами в " + file +
                           "; вывод остаётся в одну строку."}},
            kEvery);
    }
    return script;
}

Json document_source(const std::string& path) {
    return Json{{"kind", "document"}, {"resource", path}, {"label", path}};
}

// Needs the project's files for the changes and histories. Tasks are added from the oldest, 30
// hours back, to the newest, 5 minutes back, because add_task() puts each one at the front.
void seed_tasks(World& world, uint64_t now) {
    const std::string ws(kDemoWorkspace);

    // Added first, so it is the last of the list; its id uses ".", ":" and "_".
    Task& quarter = add_task(world, "task:2026.q1_b", "Свести отчёт за квартал", "completed", ws,
                             now - 30 * kHour);
    past_run(world, quarter, "Отчёт за квартал сведён в одну таблицу.", now - 30 * kHour + kMinute);

    Task& done = add_task(world, "task-completed", "Считать CR LF как перевод строки", "completed",
                          ws, now - 26 * kHour);
    done.revision = 5;
    add_change(world, done, "change-1", "src/util/strings.cpp", std::string(kOldCounter));
    add_change(world, done, "change-2", "docs/windows-notes.txt", "");
    done.completion = Json{{"source_status", "applied"},
                           {"checks_status", "passed"},
                           {"delivery_status", "checked_delivery"},
                           {"proposal_only", false}};
    done.engineer_activity =
        Json{{"schema", "yuvo.engineer.activity.v1"},
             {"jobs", Json::array({Json{{"id", "job-counter"},
                                        {"title", "Правка счётчика"},
                                        {"status", "integrated"},
                                        {"started", true}},
                                   Json{{"id", "job-review"},
                                        {"title", "Проверка"},
                                        {"status", "integrated"},
                                        {"started", true}}})},
             {"sources", Json::array({document_source("src/util/strings.cpp"),
                                      document_source("docs/windows-notes.txt")})}};
    past_run(
        world, done,
        "Готово: `\\r` теперь считается пробелом, добавлены заметки для Windows. "
        "Все три теста проходят.",
        now - 25 * kHour,
        Json::array(
            {step("done-1", "commentary",
                  "Читаю счётчик слов и его тесты, чтобы понять, где теряется CR."),
             step("done-2", "activity", "Прочитан src/util/strings.cpp", "read_file"),
             step("done-3", "activity", "Изменён src/util/strings.cpp: \\r — пробел", "write_file"),
             step("done-4", "activity", "ctest: 3 теста пройдены", "local.run"),
             step("done-5", "commentary", "Описываю поведение для Windows в заметках."),
             step("done-6", "activity", "Создан docs/windows-notes.txt", "write_file")}));

    // Has no workspace, which is why the reply below asks the user to choose a project before
    // continuing.
    Task& blocked =
        add_task(world, "task-blocked", "Собрать под Windows", "blocked", "", now - 20 * kHour);
    blocked.reason = "toolchain_missing";
    blocked.revision = 2;
    // Why it stopped and what the user can do: the run's reply and its steps.
    past_run(
        world, blocked,
        "Не могу собрать проект под Windows: на этом компьютере нет набора инструментов "
        "MSVC (не найдены `cl.exe` и Windows SDK).\n\n"
        "**Что сделать:** установите Visual Studio Build Tools с компонентом «Разработка "
        "классических приложений на C++», выберите для задачи проект и нажмите "
        "«Продолжить» — сборка начнётся заново.",
        now - 20 * kHour + 2 * kMinute,
        Json::array({step("blocked-1", "commentary", "Ищу компилятор для сборки под Windows."),
                     step("blocked-2", "activity", "Поиск cl.exe: не найден", "local.run"),
                     step("blocked-3", "activity", "Поиск Windows SDK: не найден", "local.run")}));

    Task& paused = add_task(world, "task-paused", "Обновить README под новую сборку", "paused", ws,
                            now - 8 * kHour);
    paused.revision = 3;
    // Three edits of the same file, so its earlier versions can be opened.
    const std::string readme = world.files["README.md"];
    // The first line with its line break: for "# demo\ntext" find gives 6, so 7 characters are
    // kept. Without a line break, npos + 1 wraps to 0 and the heading is empty.
    const std::string heading = readme.substr(0, readme.find('\n') + 1);
    add_history(world, paused, "README.md",
                {heading, heading + "\nЧерновик описания.\n", readme + "\nTODO: флаги.\n"});

    Task& ready =
        add_task(world, "task-ready", "Добавить флаг --lines", "ready", ws, now - 3 * kHour);
    ready.handoff_code = std::string(kHandoffCode);

    Task& waiting = add_task(world, "task-approval", "Прогнать тесты перед релизом",
                             "waiting_approval", ws, now - 2 * kHour);
    waiting.source_chat_id = "chat-task-source";
    waiting.revision = 4;
    // The operation's hash is taken from a fixed text, so it is the same on every start and can be
    // named in advance.
    waiting.approvals.push_back(
        Json{{"operation_id", "op-run-tests"},
             {"operation_sha256", sha256_hex("task-approval/op-run-tests/ctest")},
             {"version", 1},
             {"request",
              {{"kind", "local.run"},
               {"tool", "local.run"},
               {"title", "Запустить тесты"},
               {"command", "ctest --output-on-failure"},
               {"cwd", "."},
               {"reason", "Проверить счётчик после правки"}}}});

    Task& running = add_task(world, "task-running", "Добавить подсчёт строк в вывод", "running", ws,
                             now - 5 * kMinute);
    // It keeps working while anyone watches: steps, tool calls and text for hours.
    Run& run = start_run(world, NewRun{running.chat_id, running.id, "", "engineer-medium",
                                       6 * kHour, live_work_script(), now - 4 * kMinute});
    // The live run is recorded as active, whereas past_run() fills in `last_run_id` for finished
    // ones.
    running.active_run_id = run.id;
    running.engineer_activity = Json{{"schema", "yuvo.engineer.activity.v1"},
                                     {"jobs", Json::array({Json{{"id", "job-lines"},
                                                                {"title", "Вывод числа строк"},
                                                                {"status", "running"},
                                                                {"started", true}},
                                                           Json{{"id", "job-output-review"},
                                                                {"title", "Проверка вывода"},
                                                                {"status", "queued"},
                                                                {"started", true}}})},
                                     {"sources", Json::array({document_source("src/main.cpp")})}};

    world.handoffs.emplace(std::string(kHandoffCode),
                           Handoff{"Добавить флаг --lines, который выводит число строк",
                                   "Из чата «Закреплённые идеи»: счётчик строк рядом со словами"});
}

// Writes a file of a seeded project unless it is there already: a folder the user has
// worked in keeps its changes from one start to the next.
void write_missing(const std::filesystem::path& file, std::string_view bytes) {
    // With an error code the filesystem calls report failure instead of throwing, and a stream
    // that could not open writes nothing. A folder that cannot be written therefore does not stop
    // the seeding.
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return;
    // The stream creates the file but not its folders, so they have to exist first.
    std::filesystem::create_directories(file.parent_path(), ec);
    // Binary mode keeps the line breaks exactly as given on every platform.
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The returned reference is good only until the next call, because adding to the list may move the
// records. The hash covers the path text, so it changes with the projects folder. Workspaces start
// as registered; a caller that needs otherwise clears the flag.
Workspace& add_workspace(World& world, const std::string& id, const std::string& name) {
    Workspace w;
    w.id = id;
    w.display_name = name;
    w.path = (world.projects_dir / name).string();
    w.registration_sha256 = sha256_hex(w.path);
    w.registered = true;
    world.workspaces.push_back(std::move(w));
    return world.workspaces.back();
}

Json tool(const std::string& name, const std::string& description) {
    return Json{{"name", name}, {"description", description}};
}

// A paired, running device with four projects, one for each trust label the projects pane
// shows: ready, waiting for admission, waiting for confirmation, not known to the back end.
void seed_locals(World& world) {
    world.device = Device{true, true};

    // Finish all changes through this reference before the next add_workspace() call.
    Workspace& demo = add_workspace(world, std::string(kDemoWorkspace), std::string(kDemoProject));
    demo.run = demo.browser = demo.mcp = true;
    demo.qualified = demo.release_admitted = true;
    demo.origins = {"https://docs.example.com", "http://localhost:5173"};
    McpServer issues{"issues", "http", "https://mcp.example.com/issues", false, "", {}};
    issues.tools = Json::array({tool("list_issues", "Список открытых задач проекта"),
                                tool("create_issue", "Создать задачу с заголовком и описанием")});
    McpServer preview{"preview", "http", "http://127.0.0.1:8931/mcp", true, "", {}};
    preview.tools = Json::array({tool("open_page", "Открыть страницу локального сервера")});
    demo.servers = {std::move(issues), std::move(preview)};

    // Each project lacks one thing more than the one before: this one is qualified but not
    // admitted, "notes" is only registered, and "sandbox" is not even that.
    Workspace& site = add_workspace(world, "ws-site", "landing-site");
    site.qualified = true;
    add_workspace(world, "ws-notes", "notes");
    add_workspace(world, "ws-sandbox", "sandbox").registered = false;

    // Adding projects moved the records: look the demo up again.
    const Workspace& working = *world.find_workspace(kDemoWorkspace);
    world.access.workspace_id = working.id;
    // An absolute path, built from the workspace's own, so it follows the projects folder wherever
    // that is.
    world.access.protected_paths = {working.path + "/data"};

    McpConnection tracker{"mcp-tracker", "Трекер задач", "https://mcp.example.com/tracker"};
    tracker.token = "seeded-tracker-token-7f3a";
    tracker.tools = Json::array({tool("search_tasks", "Найти задачи по тексту"),
                                 tool("task_details", "Показать задачу целиком")});
    McpConnection docs{"mcp-docs", "Поиск по документации", "https://search.example.net/mcp"};
    docs.enabled = false;
    world.connections = {std::move(tracker), std::move(docs)};

    const std::string prefix = std::string(kDemoProject) + "/";
    // Here the project's name stays in the path, unlike in seed_project(): under the projects
    // folder it leads to the same directory that add_workspace() recorded. The generated samples
    // are not fixtures, so they are not written to disk.
    for (const auto& f : fixtures())
        if (f.name.starts_with(prefix)) write_missing(world.projects_dir / f.name, f.bytes);
    // The other projects have no fixtures written for them here, so each gets a one-line README,
    // which also creates its folder.
    for (const auto& w : world.workspaces)
        if (w.id != kDemoWorkspace)
            write_missing(std::filesystem::path(w.path) / "README.md",
                          "# " + w.display_name + "\n");
}

}  // namespace

// The order matters: tasks read the project's files, chats list artifacts that must exist, and the
// chat view edits the long chat made by seed_chats(). The clock is read once, so all the relative
// times share one starting point.
void seed_world(World& world) {
    const uint64_t now = world.now();
    seed_project(world);
    seed_artifacts(world);
    seed_chats(world, now);
    seed_tasks(world, now);
    seed_locals(world);
    seed_chat_view(world, now);
}

}  // namespace standin
