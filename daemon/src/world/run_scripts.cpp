/*
 * Turns the control file's scripted runs into checked values, picks the script for a chat and
 * writes it into a run as its journal. Parsing goes from the list to parse_script and then
 * parse_event, and the first error comes back up with the path of the key at fault. Later
 * start_run calls apply_script, which turns relative delays into absolute times, numbers the
 * events and derives the stored reply from them. Parsed scripts are shared as const and do not
 * change while runs use them.
 */
#include "world/run_scripts.h"

#include "ground/script_list.h"
#include "world/runs.h"

namespace standin {

namespace {

using yuvo::Json;

constexpr int64_t kMaxDelayMs = 24LL * 3600 * 1000;

yuvo::Result<ScriptEvent> parse_event(const Json& json, const std::string& where, bool first) {
    if (!json.is_object()) return yuvo::fail(where + " must be an object");
    ScriptEvent event;
    // Kept apart from the values because an empty type and an empty data text are both legal,
    // while a missing type is an error.
    bool typed = false, has_data = false;
    for (const auto& [key, value] : json.items()) {
        const std::string at = where + "." + key;
        if (key == "type") {
            if (!value.is_string()) return yuvo::fail(at + " must be a text");
            event.type = value.get<std::string>();
            typed = true;
        } else if (key == "data" || key == "data_text") {
            // Catches the pair in whichever order the keys come.
            if (has_data) return yuvo::fail(where + " has both data and data_text");
            has_data = true;
            if (key == "data") {
                // Indent -1 keeps the JSON on one line, as the stream's single "data:" line needs.
                // Invalid UTF-8 is replaced instead of throwing.
                event.data = value.dump(-1, ' ', false, Json::error_handler_t::replace);
            } else {
                if (!value.is_string()) return yuvo::fail(at + " must be a text");
                event.data = value.get<std::string>();
                // One event is one "data:" line; a line break would start another field.
                if (event.data.find_first_of("\r\n") != std::string::npos)
                    return yuvo::fail(at + " must be one line");
            }
        } else if (key == "delay_ms") {
            // The type is tested first so that the value is read only from an integer. Zero is
            // allowed and puts the event at the same time as the one before it.
            if (!value.is_number_integer() || value.get<int64_t>() < 0 ||
                value.get<int64_t>() > kMaxDelayMs)
                return yuvo::fail(at + " must be an integer from 0 to " +
                                  std::to_string(kMaxDelayMs));
            event.delay_ms = value.get<uint64_t>();
        } else if (key == "repeat_id") {
            if (!value.is_boolean()) return yuvo::fail(at + " must be a boolean");
            event.repeat_id = value.get<bool>();
        } else {
            return yuvo::fail(where + " has an unknown key \"" + key + "\"");
        }
    }
    if (!typed) return yuvo::fail(where + " needs type");
    // The type goes out on an "event:" line, so a line break in it would start another field. An
    // empty type passes.
    if (event.type.find_first_of("\r\n") != std::string::npos)
        return yuvo::fail(where + ".type must be one line");
    if (!has_data) event.data = "{}";
    // Checked after the loop, when the key has been read wherever it stood in the object.
    if (event.repeat_id && first) return yuvo::fail(where + ".repeat_id needs an event before it");
    return event;
}

yuvo::Result<RunScript> parse_script(const Json& json, const std::string& where) {
    if (!json.is_object()) return yuvo::fail(where + " must be an object");
    RunScript script;
    bool has_events = false;
    for (const auto& [key, value] : json.items()) {
        const std::string at = where + "." + key;
        if (key == "chat_id") {
            if (!value.is_string()) return yuvo::fail(at + " must be a text");
            script.chat_id = value.get<std::string>();
        } else if (key == "events") {
            // An empty list would leave the run with an empty journal, which advance skips, so the
            // run could not progress.
            if (!value.is_array() || value.empty())
                return yuvo::fail(at + " must be a non-empty array");
            has_events = true;
            for (size_t i = 0; i < value.size(); ++i) {
                auto event = parse_event(value[i], at + "[" + std::to_string(i) + "]", i == 0);
                if (!event) return yuvo::fail(event.error());
                script.events.push_back(std::move(*event));
            }
        } else if (key == "drop_after_id") {
            // Numbering starts at 1, so 0 could match no event.
            if (!value.is_number_integer() || value.get<int64_t>() < 1)
                return yuvo::fail(at + " must be a positive integer (the n of \"{run}-{n}\")");
            script.drop_after_id = value.get<uint64_t>();
        } else if (key == "stop_running_reads") {
            if (!value.is_number_integer() || value.get<int64_t>() < 0 ||
                value.get<int64_t>() > 1000)
                return yuvo::fail(at + " must be an integer from 0 to 1000");
            script.stop_running_reads = value.get<int>();
        } else {
            return yuvo::fail(where + " has an unknown key \"" + key + "\"");
        }
    }
    if (!has_events) return yuvo::fail(where + " needs events");
    return script;
}

// What the chat keeps once the run is over: the whole answer if the script gives one, else
// its pieces.
std::string script_reply(const std::vector<JournalEvent>& journal) {
    // Pieces "Hel" and "lo" give "Hello" unless a final event is present; then its text alone
    // counts, and the last final wins.
    std::string whole, pieces;
    bool has_whole = false;
    for (const auto& event : journal) {
        // Parses without exceptions: text that is not JSON gives a value that is no object, so the
        // event adds nothing to the reply.
        const Json data = Json::parse(event.data, nullptr, false);
        if (!data.is_object()) continue;
        std::string text;
        if (data.contains("t") && data["t"].is_string()) {
            text = data["t"];
        } else if (data.contains("text") && data["text"].is_string()) {
            text = data["text"];
        } else {
            continue;
        }
        if (event.type == "final" || event.type == "run.final") {
            whole = text;
            has_whole = true;
        } else if (event.type == "token" || event.type == "assistant_delta" ||
                   event.type == "output.delta") {
            pieces += text;
        }
    }
    return has_whole ? whole : pieces;
}

}  // namespace

yuvo::Result<std::shared_ptr<const RunScripts>> parse_run_scripts(const Json& value) {
    return parse_script_list<RunScript>(value, "run_scripts", parse_script);
}

// The returned pointer refers to one element but shares ownership of the whole list, so the script
// stays alive even if the list is replaced meanwhile.
std::shared_ptr<const RunScript> script_for(const std::shared_ptr<const RunScripts>& scripts,
                                            const std::string& chat_id) {
    if (!scripts) return nullptr;
    // List order matters: a script without chat_id matches every chat and hides those after it.
    for (const auto& script : *scripts)
        if (!script.chat_id || *script.chat_id == chat_id)
            return std::shared_ptr<const RunScript>(scripts, &script);
    return nullptr;
}

void apply_script(Run& run, const RunScript& script) {
    // With a start at 1000, delays of 0, 200 and 300, and repeat_id on the third event, the
    // entries get times 1000, 1200, 1500 and numbers 1, 2, 2.
    run.journal.clear();
    uint64_t at = run.started_at, n = 0;
    for (const auto& event : script.events) {
        at += event.delay_ms;
        if (!event.repeat_id) ++n;
        run.journal.push_back({at, n, event.type, event.data});
        // Events after the terminal one are dropped, because advance looks for a run's end only in
        // the last journal entry.
        if (terminal_status(event.type)) break;
    }
    // Read from the journal and not from the script, so events dropped after the terminal one
    // cannot change the reply.
    run.reply = script_reply(run.journal);
    run.drop_after = script.drop_after_id;
    run.stop_running_reads = script.stop_running_reads;
}

}  // namespace standin
