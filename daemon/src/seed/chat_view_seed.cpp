/*
 * Fills the world with chats for a sidebar and a message view. It first rewrites chosen messages
 * of the existing long chat, giving them file lists, a system note and an answer cut short. Then
 * it adds eight chats, dated backwards from the caller's `now`. Seven of them get a question and a
 * reply a minute later; the eighth gets a question and a started run in place of the reply. New
 * message ids come from the world's shared counter, so the order of the calls decides their
 * numbers.
 */
#include "seed/chat_view_seed.h"

#include <string>

#include "world/runs.h"

namespace standin {

namespace {

using yuvo::Json;

constexpr uint64_t kMinute = 60 * 1000;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kDay = 24 * kHour;

// If the id is already taken, emplace keeps the old chat and returns that one, so the new title
// and time are dropped. Ids must therefore be new.
Chat& add(World& world, const std::string& id, const std::string& title, uint64_t at) {
    Chat chat;
    chat.id = id;
    chat.title = title;
    chat.created_at = chat.updated_at = at;
    return world.chats.emplace(id, std::move(chat)).first->second;
}

// The chat's update time follows the reply, not the question: a talk at 12:00 leaves the chat
// updated at 12:01.
void talk(Chat& chat, World& world, const std::string& question, const std::string& reply,
          uint64_t at) {
    chat.messages.push_back(message_record(world.new_id("m_"), "user", question, at));
    Json answer = message_record(world.new_id("m_"), "assistant", reply, at + kMinute);
    answer["response_meta"] = Json{{"model", "yuvo"}};
    chat.messages.push_back(std::move(answer));
    chat.updated_at = at + kMinute;
}

// Builds only the entry a message shows. No artifact is stored under the id here, and `ws_id`
// stays empty.
Json file(const std::string& id, const std::string& name, const std::string& mime, int size) {
    return Json{{"artifact_id", id}, {"ws_id", ""}, {"name", name}, {"mime", mime}, {"size", size}};
}

// Thirty files on one message: more than a card shows, of every kind the preview knows.
Json thirty_files() {
    Json files = Json::array();
    // The remainder picks the kind, ten of each: 1 is a photo of 20001 bytes, 2 a log of 180002, 3
    // an archive of 900000.
    for (int i = 1; i <= 30; ++i) {
        const std::string n = std::to_string(i);
        if (i % 3 == 1)
            files.push_back(file("art-photo-" + n, "фото-" + n + ".png", "image/png", 20000 + i));
        else if (i % 3 == 2)
            files.push_back(file("art-log-" + n, "журнал-" + n + ".txt", "text/plain", 180000 + i));
        else
            files.push_back(
                file("art-pack-" + n, "архив-" + n + ".zip", "application/zip", 900000));
    }
    // An older entry that never had an id: shown, never offered for saving.
    files.push_back(Json{{"name", "старый-отчёт.pdf"}, {"file_ref", "legacy/old-report"}});
    return files;
}

void decorate_long_chat(World& world) {
    auto it = world.chats.find("chat-long");
    // The indexes below go up to 297, so a missing or shorter chat is left untouched.
    if (it == world.chats.end() || it->second.messages.size() < 300) return;
    auto& messages = it->second.messages;
    messages[0]["role"] = "system";
    messages[0]["content"] = "Контекст: проект счётчика слов, релиз 1.4.";
    messages[278]["attachments"] =
        Json::array({file("art-chart", "график.png", "image/png", 51234),
                     file("art-notes", "заметки.txt", "text/plain", 4096)});
    messages[280]["attachments"] = Json::array(
        {file("art-scan", "скан.png", "image/png", 30000),
         file("art-contract", "договор.txt", "text/plain", 250000),
         file("art-photo-file", "снимок.bmp", "application/octet-stream", 64000),
         file("art-table", "таблица.xlsx",
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", 12800)});
    messages[290]["attachments"] = thirty_files();
    // Index 297 holds message 298. Even numbers are the assistant's, so the interrupted status
    // lands on an answer, and its text breaks off to match.
    messages[297]["lifecycle_status"] = "interrupted";
    messages[297]["content"] = "Ответ 298: начал перечислять задачи, но";
}

}  // namespace

// Times are unsigned milliseconds, so `now` must be more than 40 days, or the oldest chat's date
// wraps round.
void seed_chat_view(World& world, uint64_t now) {
    decorate_long_chat(world);

    Chat& trip = add(world, "chat-trip", "План поездки в Казань", now - 26 * kHour);
    talk(trip, world, "Составь план на два дня в Казани.",
         "**День 1:** Кремль, улица Баумана, ужин.\n\n**День 2:** Старо-Татарская слобода.",
         now - 26 * kHour);
    Chat& soup = add(world, "chat-recipe", "Рецепт борща", now - 4 * kDay);
    talk(soup, world, "Как сварить борщ на 4 порции?", "Понадобятся свёкла, капуста, картофель…",
         now - 4 * kDay);
    Chat& sql = add(world, "chat-sql", "Запрос к базе заказов", now - 7 * kDay);
    talk(sql, world, "Напиши запрос: заказы за март по городам.",
         "```sql\nSELECT city, count(*) FROM orders\nWHERE created_at >= '2026-03-01'\n"
         "GROUP BY city;\n```",
         now - 7 * kDay);
    Chat& letter = add(world, "chat-letter", "Письмо партнёру", now - 9 * kDay);
    talk(letter, world, "Переведи письмо на английский.", "Dear partner, thank you for…",
         now - 9 * kDay);

    // An id with every character the id rule allows beyond letters and hyphens.
    Chat& quarter = add(world, "chat:2026.q1_a", "Итоги первого квартала", now - 11 * kDay);
    talk(quarter, world, "Подведи итоги квартала.", "Выручка выросла на 12 %, расходы — на 4 %.",
         now - 11 * kDay);

    // A default title with messages: the list has no preview for it until it is opened.
    Chat& untitled = add(world, "chat-untitled", "Новый чат", now - 3 * kHour);
    talk(untitled, world, "Как сварить кофе в турке?", "Залейте холодную воду, добавьте кофе…",
         now - 3 * kHour);

    Chat& old = add(world, "chat-archived-2", "Черновик презентации", now - 40 * kDay);
    old.archived = true;
    talk(old, world, "Набросай структуру презентации.", "1. Проблема\n2. Решение\n3. План",
         now - 40 * kDay);

    // An answer that runs all session long: archiving and deleting this chat are refused.
    Chat& busy = add(world, "chat-busy", "Долгий анализ логов", now - 20 * kMinute);
    // Pushed directly because talk() would add a reply as well.
    busy.messages.push_back(message_record(world.new_id("m_"), "user", "Разбери журналы за неделю.",
                                           now - 20 * kMinute));
    busy.updated_at = now - 20 * kMinute;
    Run& run = start_run(world, NewRun{busy.id, "", "Разбор журналов готов.", "yuvo", 6 * kHour});
    // Set by hand because this NewRun carries no start time: one minute after the question.
    run.started_at = now - 19 * kMinute;
}

}  // namespace standin
