/*
 * Applies listed edits to the stored chats under world.mutex, using the set of applied edit ids to
 * make each one at most once. Each edit adds a message, replaces the content of one, or removes
 * one, and then stamps the chat as updated.
 */
#include "world/chat_edits.h"

#include <algorithm>

#include "world/runs.h"

namespace standin {

namespace {

void apply(World& world, const ChatEdit& edit) {
    auto chat = world.chats.find(edit.chat_id);
    if (chat == world.chats.end()) return;
    auto& messages = chat->second.messages;
    const uint64_t now = world.now();
    auto named = std::find_if(messages.begin(), messages.end(), [&](const yuvo::Json& m) {
        return m.value("id", "") == edit.message_id;
    });
    if (edit.op == "add") {
        const std::string id = edit.message_id.empty() ? world.new_id("m_") : edit.message_id;
        messages.push_back(message_record(id, edit.role, edit.content, now));
    } else if (named == messages.end()) {
        // Leaves before the time stamp, so an edit that finds no message does not mark the chat as
        // updated.
        return;
    } else if (edit.op == "edit") {
        (*named)["content"] = edit.content;
    } else {
        messages.erase(named);
    }
    chat->second.updated_at = now;
}

}  // namespace

void apply_chat_edits(World& world, const std::vector<ChatEdit>& edits) {
    if (edits.empty()) return;
    std::lock_guard<std::mutex> lock(world.mutex);
    // The id is recorded before the edit is tried, so one whose chat is absent is used up and not
    // tried again.
    for (const auto& edit : edits)
        if (world.applied_chat_edits.insert(edit.id).second) apply(world, edit);
}

}  // namespace standin
