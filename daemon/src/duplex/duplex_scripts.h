// Scripted voice sessions for tests: the control file's "duplex_scripts" choose, per chat, how a
// session decides and how each reply sounds, what it shows while it is thought over and what
// it carries, and a few scripted misfortunes (a rejected input, a failed turn or session, a
// stream cut once).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "duplex/duplex.h"

namespace standin {

struct DuplexScript {
    std::optional<std::string> chat_id;  // absent: sessions of any chat
    int dialogue_policy = 0;
    std::optional<uint64_t> drop_after_events;
    std::optional<uint64_t> closed_after_ms;  // the service ends the session by itself
    std::string action;                       // "yield", "revise", "queue", or empty for none
    int after_partials = 1;
    yuvo::Json defaults = yuvo::Json::object();  // reply keys for every reply
    std::vector<yuvo::Json> replies;             // reply keys of the n-th final input, cycling
};

using DuplexScripts = std::vector<DuplexScript>;

// Strict, like the rest of the control file: an unknown key or a mistyped value is an error
// naming it.
yuvo::Result<std::shared_ptr<const DuplexScripts>> parse_duplex_scripts(const yuvo::Json& value);

// The first script for a session of this chat; null when there is none.
const DuplexScript* duplex_script_for(const DuplexScripts* scripts, const std::string& chat_id);

// Applies reply keys that `parse_duplex_scripts` accepted.
void apply_reply_keys(DuplexReply& reply, const yuvo::Json& keys);

}  // namespace standin
