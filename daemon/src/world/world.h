// The stand-in's chats, runs, tasks and projects, the local device, access preferences and
// MCP connections, in memory behind one lock. Handlers take
// the lock for one request; runs advance on the world's clock whenever it is read, so no
// thread ticks in the background and tests can drive time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "duplex/duplex.h"
#include "world/audio_clock.h"

namespace standin {

using Clock = std::function<uint64_t()>;  // milliseconds since 1970

inline constexpr uint64_t kDefaultRunMs = 1500;

// One event of a run's journal, as its stream sends it.
struct JournalEvent {
    uint64_t at = 0;   // when it happens, on the world clock
    uint64_t n = 0;    // the id is "{run number}-{n}"; a snapshot repeats the n before it
    std::string type;  // empty: sent without an event name
    std::string data;  // the data line: JSON text, or a script's raw text
};

struct Chat {
    std::string id;
    std::string title;
    bool pinned = false;
    bool archived = false;
    bool listed = true;  // a task's own chat is reached through its task, not the list
    uint64_t created_at = 0;
    uint64_t updated_at = 0;
    std::vector<yuvo::Json> messages;  // oldest first
    std::string preset_id = "yuvo";
    std::optional<std::string> thinking_level;
    int64_t settings_revision = 1;
};

struct Run {
    std::string id;
    int number = 0;  // event ids are "{number}-{n}"
    std::string chat_id;
    std::string assistant_id;
    std::string task_id;  // empty for a chat run
    uint64_t started_at = 0;
    uint64_t ended_at = 0;  // when a stop or clarification ended it early
    uint64_t duration_ms = kDefaultRunMs;
    std::string status = "running";
    std::string reply;  // the whole answer the script writes
    std::string model;
    std::optional<std::string> partial_output;  // what a stop or clarification kept
    std::string parent_id;
    std::map<std::string, std::string> children;  // client_message_id → child run
    bool stored = false;                          // the reply is in the chat
    // Everything the run sends, in order, fixed when it starts; a stop or clarification cuts
    // what had not happened yet and adds the event that ends it. The run is over once a
    // terminal event at its end is due.
    std::vector<JournalEvent> journal;
    // From a test's script: the one stream that sends the event with this n is cut after it.
    std::optional<uint64_t> drop_after;
    bool dropped = false;
    size_t activity_seen = 0;  // journal entries already looked at for the task's activity card
    // From a test's script: after a stop, this many answers still say "running".
    int stop_running_reads = 0;
    int running_answers = 0;
    bool stopping = false;  // stopped, with running answers still to give
};

// A stream ticket: single use, for one run, resuming after `after_id` ("" from the start).
struct StreamTicket {
    std::string run_id;
    std::string after_id;
    uint64_t expires_at = 0;  // refused from this time on
};

struct Task {
    std::string id;
    std::string chat_id;
    std::string source_chat_id;
    std::string goal;
    std::string phase;
    std::string workspace_id;
    std::string reason;
    std::string approval_mode = "ask";
    int64_t revision = 1;
    std::string active_run_id;
    std::string last_run_id;
    yuvo::Json approvals = yuvo::Json::array();
    yuvo::Json completion;
    yuvo::Json engineer_activity;
    std::vector<std::string> change_ids;
    uint64_t created_at = 0;
    uint64_t updated_at = 0;
    std::optional<std::string> handoff_code;
};

struct FileChange {
    std::string id;
    std::string task_id;
    std::string path;
    std::string before;
    std::string after;
};

struct ManualPatch {
    std::string task_id;
    std::string request_id;
    yuvo::Json record;  // the operation as answered
};

struct Handoff {
    std::string goal;
    std::string summary;
};

// A chat's file with its bytes: seeded from the embedded fixtures, or uploaded by the client.
// Files that seeded messages only list have no entry; their bytes are made up when asked for.
struct Artifact {
    std::string id;
    std::string chat_id;
    std::string name;
    std::string mime;
    std::string bytes;
};

struct McpServer {
    std::string id;
    std::string transport;  // "http" or "stdio"
    std::string url;
    bool allow_local = false;
    std::string program;  // stdio: recorded, never started here
    std::vector<std::string> args;
    yuvo::Json tools = yuvo::Json::array();  // what a test of the server lists
};

struct Workspace {
    std::string id;
    std::string display_name;
    std::string path;
    std::string registration_sha256;  // of the path
    bool run = false;
    bool browser = false;
    bool mcp = false;
    std::string git_mode = "off";
    bool registered = false;  // known to the back end: has a remote record in the pairing
    bool qualified = false;
    bool release_admitted = false;
    std::vector<std::string> origins;
    std::vector<McpServer> servers;
};

// unconfigured → pair → offline → start → online; restart, stop, unpair.
struct Device {
    bool paired = false;
    bool running = false;
};

struct Access {
    std::string mode = "ask";
    std::string workspace_id;
    std::vector<std::string> protected_paths;
};

struct McpConnection {
    std::string id;
    std::string name;
    std::string url;
    bool enabled = true;
    bool allow_local = false;
    std::optional<std::string> token;  // in memory only; answers show `has_token`
    yuvo::Json tools = yuvo::Json::array();
};

struct World {
    std::mutex mutex;
    Clock now;
    std::map<std::string, Chat> chats;
    std::map<std::string, Run> runs;
    std::map<std::string, Task> tasks;
    std::vector<std::string> task_order;  // newest first
    std::map<std::string, FileChange> changes;
    std::map<std::string, ManualPatch> patches;
    std::vector<std::string> patch_order;
    std::map<std::string, Handoff> handoffs;
    std::map<std::string, StreamTicket> stream_tickets;  // by ticket
    std::map<std::string, Artifact> artifacts;           // by id
    std::map<std::string, std::string> files;            // the project as it stands
    std::map<std::string, std::string> baseline;         // the project at its last commit
    yuvo::Json browser_meta;
    int64_t work_settings_revision = 1;
    std::string work_preset_id = "engineer_balanced";
    std::optional<std::string> work_thinking_level;
    std::vector<Workspace> workspaces;  // in the order they were added
    Device device;
    Access access;
    std::vector<McpConnection> connections;
    std::filesystem::path projects_dir;  // where the seeded projects' folders are written
    uint64_t next_id = 1;  // shared counter for new chats, messages, runs, tasks, patches
    std::set<std::string> applied_chat_edits;   // ids of the control file's edits already made
    std::map<std::string, Playback> playbacks;  // by playback id
    std::string current_playback;               // the one the output plays; others are over
    Duplex duplex;                              // the calls' voice sessions
    size_t transcripts_used = 0;                // of the control file's "transcripts"

    Workspace* find_workspace(std::string_view id);

    std::string new_id(const std::string& prefix);
};

inline constexpr std::string_view kDemoWorkspace = "ws-demo";
inline constexpr std::string_view kDemoProject = "demo-project";

// Seeds the plausible data that daemon/README.md lists, times relative to `now`, and writes
// the seeded projects' folders under `projects_dir` (existing files are left as they are).
void seed_world(World& world);

}  // namespace standin
