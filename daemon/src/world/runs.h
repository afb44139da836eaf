// Runs follow a fixed script on the world's clock: started, thinking, one tool step, the
// answer in pieces, final, completed. Task runs add a commentary line and the team's
// activity. Once the script is over the reply is stored as the chat's newest message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/answer.h"
#include "world/world.h"

namespace standin {

struct RunScript;

// The run's state after an event of this type ends it; nullopt for the other types.
std::optional<std::string_view> terminal_status(std::string_view type);

// How many of the journal's events have happened by `now`.
size_t due_events(const Run& run, uint64_t now);

struct NewRun {
    std::string chat_id;
    std::string task_id;
    std::string reply;
    std::string model;
    uint64_t duration_ms = kDefaultRunMs;
    // A test's script, replacing the built-in one and the reply above.
    std::shared_ptr<const RunScript> script = nullptr;
    std::optional<uint64_t> started_at = std::nullopt;  // default: now
};

// Registers a running run and answers it; the caller has stored the user's message.
Run& start_run(World& world, NewRun fields);

// Ends the runs whose script is over and stores their replies. Call under the lock before
// reading chats, runs or tasks.
void advance(World& world);

yuvo::Json run_record(const Run& run);

// The record as answered to a read or a stop: a scripted slow stop still says "running" for
// its first answers, and the answer after them cancels the run.
yuvo::Json reported_record(World& world, Run& run);

// The chat's running run, if any.
const Run* active_run(const World& world, const std::string& chat_id);

Answer stop_run(World& world, const std::string& run_id, const std::string& partial_output);

struct Clarification {
    std::string text;
    std::string partial_output;
    std::optional<std::string> client_message_id;
    std::vector<std::string> artifact_ids;
    std::string ui_locale;
    std::shared_ptr<const RunScript> script = nullptr;  // for the child run
};

Answer intervene_run(World& world, const std::string& run_id, const Clarification& c);

// The assistant's scripted answer to a user text.
std::string scripted_reply(const std::string& user_text, const std::string& ui_locale);

// A stored chat message record.
yuvo::Json message_record(const std::string& id, const std::string& role,
                          const std::string& content, uint64_t created_at);

}  // namespace standin
