#include "duplex/duplex_scripts.h"

#include "ground/script_list.h"

namespace standin {

namespace {

using yuvo::Json;

constexpr int64_t kMaxReplyMs = 120000;  // what the page's player takes as one recording
constexpr int64_t kMaxDelayMs = 600000;

yuvo::Result<int64_t> read_int(const Json& value, const std::string& at, int64_t low,
                               int64_t high) {
    if (!value.is_number_integer() || value.get<int64_t>() < low || value.get<int64_t>() > high)
        return yuvo::fail(at + " must be an integer from " + std::to_string(low) + " to " +
                          std::to_string(high));
    return value.get<int64_t>();
}

// The keys a reply may carry, at the script's level for every reply or in one entry of
// "replies".
yuvo::Result<void> check_reply_key(const std::string& key, const Json& value,
                                   const std::string& at) {
    if (key == "reply_ms") {
        auto ms = read_int(value, at, 1, kMaxReplyMs);
        if (!ms) return yuvo::fail(ms.error());
    } else if (key == "first_chunk_delay_ms") {
        auto ms = read_int(value, at, 0, kMaxDelayMs);
        if (!ms) return yuvo::fail(ms.error());
    } else if (key == "burst" || key == "reject_input") {
        if (!value.is_boolean()) return yuvo::fail(at + " must be a boolean");
    } else if (key == "turn_error" || key == "error" || key == "text") {
        if (!value.is_string()) return yuvo::fail(at + " must be a text");
    } else if (key == "phases" || key == "web" || key == "pointers") {
        if (!value.is_array()) return yuvo::fail(at + " must be an array of objects");
        for (const auto& item : value)
            if (!item.is_object()) return yuvo::fail(at + " must be an array of objects");
    } else if (key == "actions") {
        if (!value.is_array()) return yuvo::fail(at + " must be an array");
    } else if (key == "trainer") {
        if (!value.is_object()) return yuvo::fail(at + " must be an object");
    } else {
        return yuvo::fail("has an unknown key \"" + key + "\"");
    }
    return {};
}

yuvo::Result<DuplexScript> parse_script(const Json& json, const std::string& where) {
    if (!json.is_object()) return yuvo::fail(where + " must be an object");
    DuplexScript script;
    for (const auto& [key, value] : json.items()) {
        const std::string at = where + "." + key;
        if (key == "chat_id") {
            if (!value.is_string()) return yuvo::fail(at + " must be a text");
            script.chat_id = value.get<std::string>();
        } else if (key == "dialogue_policy") {
            auto policy = read_int(value, at, 0, 255);
            if (!policy) return yuvo::fail(policy.error());
            script.dialogue_policy = static_cast<int>(*policy);
        } else if (key == "drop_after_events") {
            auto count = read_int(value, at, 1, 1000000);
            if (!count) return yuvo::fail(count.error());
            script.drop_after_events = static_cast<uint64_t>(*count);
        } else if (key == "closed_after_ms") {
            auto ms = read_int(value, at, 0, 3600000);
            if (!ms) return yuvo::fail(ms.error());
            script.closed_after_ms = static_cast<uint64_t>(*ms);
        } else if (key == "action") {
            if (!value.is_object()) return yuvo::fail(at + " must be an object");
            for (const auto& [name, field] : value.items()) {
                if (name == "type") {
                    if (field != "yield" && field != "revise" && field != "queue")
                        return yuvo::fail(at + ".type must be \"yield\", \"revise\" or \"queue\"");
                    script.action = field.get<std::string>();
                } else if (name == "after_partials") {
                    auto count = read_int(field, at + ".after_partials", 1, 1000);
                    if (!count) return yuvo::fail(count.error());
                    script.after_partials = static_cast<int>(*count);
                } else {
                    return yuvo::fail(at + " has an unknown key \"" + name + "\"");
                }
            }
            if (script.action.empty()) return yuvo::fail(at + " needs type");
        } else if (key == "replies") {
            if (!value.is_array() || value.empty())
                return yuvo::fail(at + " must be a non-empty array of objects");
            for (size_t i = 0; i < value.size(); ++i) {
                const std::string entry = at + "[" + std::to_string(i) + "]";
                if (!value[i].is_object()) return yuvo::fail(entry + " must be an object");
                for (const auto& [name, field] : value[i].items()) {
                    auto checked = check_reply_key(name, field, entry + "." + name);
                    if (!checked)
                        return yuvo::fail(checked.error().starts_with("has ")
                                              ? entry + " " + checked.error()
                                              : checked.error());
                }
                script.replies.push_back(value[i]);
            }
        } else {
            auto checked = check_reply_key(key, value, at);
            if (!checked)
                return yuvo::fail(checked.error().starts_with("has ")
                                      ? where + " " + checked.error()
                                      : checked.error());
            script.defaults[key] = value;
        }
    }
    return script;
}

}  // namespace

yuvo::Result<std::shared_ptr<const DuplexScripts>> parse_duplex_scripts(const Json& value) {
    return parse_script_list<DuplexScript>(value, "duplex_scripts", parse_script);
}

const DuplexScript* duplex_script_for(const DuplexScripts* scripts, const std::string& chat_id) {
    if (!scripts) return nullptr;
    for (const auto& script : *scripts)
        if (!script.chat_id || *script.chat_id == chat_id) return &script;
    return nullptr;
}

void apply_reply_keys(DuplexReply& reply, const Json& keys) {
    for (const auto& [key, value] : keys.items()) {
        if (key == "reply_ms")
            reply.reply_ms = value.get<uint64_t>();
        else if (key == "first_chunk_delay_ms")
            reply.first_chunk_delay_ms = value.get<uint64_t>();
        else if (key == "burst")
            reply.burst = value.get<bool>();
        else if (key == "reject_input")
            reply.reject_input = value.get<bool>();
        else if (key == "turn_error")
            reply.turn_error = value.get<std::string>();
        else if (key == "error")
            reply.error = value.get<std::string>();
        else if (key == "text")
            reply.text = value.get<std::string>();
        else if (key == "phases")
            reply.phases = value;
        else if (key == "web")
            reply.web = value;
        else if (key == "actions")
            reply.actions = value;
        else if (key == "trainer")
            reply.trainer = value;
        else if (key == "pointers")
            reply.pointers = value;
    }
}

}  // namespace standin
