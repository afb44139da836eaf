// Scripted faults for tests, read from the control file in the runtime folder on every
// request (and once at start for the descriptor switches). No file means no faults.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "duplex/duplex_scripts.h"
#include "world/computer.h"
#include "world/run_scripts.h"

namespace standin {

struct FaultRule {
    std::string method;  // empty: any method
    std::string path;    // compared with the request path without its query
    bool prefix = false;
    // Set: the rule matches only requests whose decoded query holds each of these values.
    std::map<std::string, std::string> query;
    int delay_ms = 0;  // before the status line
    bool hang = false;
    std::optional<int> status;  // set: answer `body` as raw text instead of the real answer
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int body_delay_ms = 0;  // headers at once, body after this long
};

// A change to a chat's messages made "elsewhere", as another client of the account would make
// it; applied once per id however often the file is read.
struct ChatEdit {
    std::string id;
    std::string chat_id;
    std::string op;          // "add", "edit" or "delete"
    std::string message_id;  // edit, delete; for add the new message's id (made up when empty)
    std::string role = "user";
    std::string content;
};

struct Control {
    bool no_descriptor = false;
    yuvo::Json descriptor_overrides = yuvo::Json::object();
    std::optional<std::string> ping_instance_id;
    std::vector<FaultRule> rules;
    // Read once at start: "empty" starts without the seeded chats, tasks and project;
    // "work_bench" adds large finished tasks to them.
    std::string seed = "demo";
    // Applies to runs started from then on.
    std::optional<int> run_ms;
    // Apply to runs started from then on: the first script for the run's chat replaces the
    // built-in one.
    std::shared_ptr<const RunScripts> run_scripts;
    // How long stream tickets issued from then on stay good.
    std::optional<int> ticket_ttl_ms;
    // What dictation transcribes, one entry per request, in order; a default sentence after.
    std::vector<std::string> transcripts;
    // How calls' voice sessions decide and reply, by chat.
    std::shared_ptr<const DuplexScripts> duplex_scripts;
    std::vector<ChatEdit> chat_edits;
    // Adds the benchmark's large folder and file to the demo project (once).
    bool bench_repository = false;
    // Adds this many chats to the list (once), for the sidebar at a heavy user's size.
    int seed_chats = 0;
    // "screen_requests", "screen_capture", "screen_annotations" (world/computer.h).
    ScreenControl screen;
};

// Strict: an unknown key or a value of the wrong type is an error, so a typo in a test
// shows up instead of silently scripting nothing.
yuvo::Result<Control> parse_control(std::string_view text);

// The control file, read at start and for every request, and parsed again only when its text
// has changed. A benchmark's scripted run makes the file hundreds of kilobytes, and the page
// may ask several times a second while that run streams: parsing it for each request kept the
// stand-in busy on two processors beside the client it serves. The text is still read every
// time, so a test's change applies from the very next request.
class ControlCache {
  public:
    yuvo::Result<Control> read(const std::filesystem::path& runtime_dir);

  private:
    std::mutex mutex_;
    std::optional<std::string> text_;  // what `control_` was parsed from
    Control control_;
};

// The first rule that matches; `query` is the request's query text, still encoded.
const FaultRule* find_rule(const Control& control, std::string_view method, std::string_view path,
                           std::string_view query = {});

}  // namespace standin
