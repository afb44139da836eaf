/*
 * Fills the world with numbered chats, each holding one question and one answer, under a single
 * hold of world.mutex. Ids, titles and flags follow from the number alone, so a repeated call can
 * tell by id what is already there. Higher numbers are older, one minute apart.
 */
#include "seed/seeded_chats.h"

#include <cstdio>

#include "world/runs.h"

namespace standin {

namespace {

constexpr uint64_t kMinute = 60 * 1000;

std::string title_of(int n) {
    char number[16];
    std::snprintf(number, sizeof number, "%05d", n);
    std::string title = std::string("Чат ") + number;
    // Every tenth title runs far past the sidebar's width.
    if (n % 10 == 3)
        title +=
            " — подробный разбор длинной задачи с таблицами, графиками, выводами и планом "
            "работ на следующий квартал для всей команды";
    return title;
}

}  // namespace

std::string seeded_chat_id(int n) {
    char id[32];
    std::snprintf(id, sizeof id, "chat-many-%05d", n);
    return id;
}

void add_seeded_chats(World& world, int count) {
    std::lock_guard<std::mutex> lock(world.mutex);
    // Ids are added in rising order, so the last one stands for the whole set. After a call with
    // 100, a call with 300 passes this check and adds just 101 to 300.
    if (count <= 0 || world.chats.contains(seeded_chat_id(count))) return;
    // Older than the demo seed's chats, so those stay on top of the list.
    const uint64_t newest = world.now() - 60 * 24 * 60 * kMinute;
    for (int n = 1; n <= count; ++n) {
        std::string id = seeded_chat_id(n);
        if (world.chats.contains(id)) continue;
        Chat chat;
        chat.id = id;
        chat.title = title_of(n);
        // Pins 1, 501, 1001 and so on, so even a small count has a pinned chat.
        chat.pinned = n % 500 == 1;
        chat.archived = n % 97 == 0;
        chat.created_at = newest - static_cast<uint64_t>(n) * kMinute;
        chat.updated_at = chat.created_at;
        const std::string word = std::to_string(n);
        chat.messages.push_back(
            message_record(id + "-q", "user", "Вопрос " + word, chat.created_at));
        chat.messages.push_back(
            message_record(id + "-a", "assistant", "Ответ на вопрос " + word, chat.created_at));
        world.chats.emplace(std::move(id), std::move(chat));
    }
}

}  // namespace standin
