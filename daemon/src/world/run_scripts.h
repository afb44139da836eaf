// Scripted runs for tests: the control file's "run_scripts" give the runs started from then
// on their events one by one, with their delays and data exactly as written, and a few
// scripted misfortunes (a stream cut once, a stop that takes a while to show).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "world/world.h"

namespace standin {

struct ScriptEvent {
    std::string type;        // empty: sent without an event name
    std::string data;        // the data line as sent
    uint64_t delay_ms = 0;   // after the event before it, or after the start
    bool repeat_id = false;  // a snapshot: carries the id of the event before it
};

struct RunScript {
    std::optional<std::string> chat_id;  // absent: runs of any chat
    std::vector<ScriptEvent> events;
    std::optional<uint64_t> drop_after_id;  // the n of the event "{run}-{n}"
    int stop_running_reads = 0;
};

using RunScripts = std::vector<RunScript>;

// Strict, like the rest of the control file: an unknown key or a mistyped value is an error
// naming it.
yuvo::Result<std::shared_ptr<const RunScripts>> parse_run_scripts(const yuvo::Json& value);

// The first script for a run of this chat; null when there is none.
std::shared_ptr<const RunScript> script_for(const std::shared_ptr<const RunScripts>& scripts,
                                            const std::string& chat_id);

// Gives a freshly started run the script's journal and reply. The run ends at the script's
// first terminal event; without one it goes on until it is stopped.
void apply_script(Run& run, const RunScript& script);

}  // namespace standin
