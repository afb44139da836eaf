/*
 * Keeps the fixed preset tables for chats and for the work scope, and reads or changes the current
 * choice in either. A chat pointer selects the scope throughout: with one, the chat's own fields
 * and the chat table are used; with null, the world's work fields and the work table. A change is
 * checked in full before anything is written, then raises the revision and answers with the
 * settings read back through the same function that serves plain reads.
 */
#include "routes/presets.h"

#include <array>

namespace standin {

namespace {

using yuvo::Json;

// Holds views only: the strings are literals, and each `thinking` list refers to an array that
// lives as long as the constant tables. Don't fill one from temporary strings or lists. The order
// within `thinking` matters, as its first entry is the level shown when none was chosen.
struct Preset {
    std::string_view id, model, label, title;
    std::initializer_list<std::pair<std::string_view, std::string_view>> thinking;
};

const std::array<Preset, 4> kChatPresets = {{
    {"yuvo",
     "yuvo",
     "Yuvo",
     "Быстрые ответы",
     {{"off", "Без рассуждений"}, {"standard", "Обычные"}}},
    {"yuvo_high",
     "yuvo_high",
     "Yuvo High",
     "Точнее и подробнее",
     {{"off", "Без рассуждений"}, {"standard", "Обычные"}, {"deep", "Глубокие"}}},
    {"yuvo_quarro",
     "yuvo_quarro",
     "Yuvo Quarro",
     "Сложные задачи",
     {{"standard", "Обычные"}, {"deep", "Глубокие"}}},
    {"omni", "yuvo_omni", "Omni", "Голосовой диалог", {}},
}};

const std::array<Preset, 3> kWorkPresets = {{
    {"engineer_fast",
     "engineer-small",
     "Engineer Fast",
     "Небольшие правки",
     {{"standard", "Обычные"}}},
    {"engineer_balanced",
     "engineer-medium",
     "Engineer",
     "Повседневная работа",
     {{"standard", "Обычные"}, {"deep", "Глубокие"}}},
    {"engineer_deep",
     "engineer-large",
     "Engineer Deep",
     "Большие изменения",
     {{"standard", "Обычные"}, {"deep", "Глубокие"}}},
}};

// The pointer leads into a constant table and stays valid for the whole run. An unknown id gives
// null.
template <size_t N>
const Preset* find(const std::array<Preset, N>& presets, std::string_view id) {
    for (const auto& p : presets)
        if (p.id == id) return &p;
    return nullptr;
}

// An id counts only within its scope: "yuvo" is found for a chat but gives null for work.
const Preset* find_any(const Chat* chat, std::string_view id) {
    return chat ? find(kChatPresets, id) : find(kWorkPresets, id);
}

Json thinking_options(const Preset& p) {
    Json out = Json::array();
    for (const auto& [id, label] : p.thinking) out.push_back(Json{{"id", id}, {"label", label}});
    return out;
}

Json entry(const Preset& p) {
    return Json{{"preset_id", p.id},
                {"model_id", p.model},
                {"label", p.label},
                {"title", p.title},
                {"thinking_options", thinking_options(p)}};
}

}  // namespace

// The preset id stored for the scope has to be in that scope's table, because the result of the
// lookup is used at once. change_preset keeps this true by storing only ids it has found.
Json execution_settings(const World& world, const Chat* chat) {
    const std::string& preset_id = chat ? chat->preset_id : world.work_preset_id;
    const auto& level = chat ? chat->thinking_level : world.work_thinking_level;
    const Preset* p = find_any(chat, preset_id);
    Json selection = entry(*p);
    selection["revision"] = chat ? chat->settings_revision : world.work_settings_revision;
    // With no level chosen, "yuvo_quarro" shows "standard", its first option, and "omni", which
    // offers none, shows null.
    selection["thinking_level"] =
        level ? Json(*level) : (p->thinking.size() ? Json(p->thinking.begin()->first) : Json());
    Json available = Json::array();
    if (chat) {
        for (const auto& q : kChatPresets) available.push_back(entry(q));
    } else {
        for (const auto& q : kWorkPresets) available.push_back(entry(q));
    }
    return Json{{"scope", chat ? "chat" : "work"},
                {"chat_id", chat ? Json(chat->id) : Json()},
                {"selection", std::move(selection)},
                {"available", std::move(available)}};
}

Answer change_preset(World& world, Chat* chat, const Json& body) {
    // A reference, so the increment further down updates the chat or the world itself.
    int64_t& revision = chat ? chat->settings_revision : world.work_settings_revision;
    if (body["expected_revision"].get<int64_t>() != revision)
        return failure(409, "revision_conflict");
    const std::string preset_id = body["preset_id"];
    const Preset* p = find_any(chat, preset_id);
    if (!p) return failure(400, "preset_not_found: " + preset_id);
    std::optional<std::string> level;
    // A missing or non-string level clears the earlier choice. Going from "yuvo_high" with "deep"
    // to "yuvo" without a level leaves none stored, and the settings then show "off".
    if (body.contains("thinking_level") && body["thinking_level"].is_string()) {
        level = body["thinking_level"].get<std::string>();
        bool offered = false;
        // The level must be one the new preset offers: "deep" is refused for "yuvo". "omni" has no
        // options, so it refuses any level given as text.
        for (const auto& [id, label] : p->thinking) offered = offered || id == *level;
        if (!offered) return failure(400, "thinking_level_invalid: " + *level);
    }
    (chat ? chat->preset_id : world.work_preset_id) = preset_id;
    (chat ? chat->thinking_level : world.work_thinking_level) = level;
    // Raised before the settings are built, so the client receives the revision its next change
    // must name.
    ++revision;
    Json answer = execution_settings(world, chat);
    // The call's settings read the new revision here.
    answer["settings"] = Json{{"selection", answer["selection"]}};
    // A text: empty when the model asked for by "load_model" loaded (here it always does).
    answer["load_error"] = "";
    answer["model_loaded"] = body["load_model"].get<bool>();
    return ok(std::move(answer));
}

// Preset and model ids can differ: "omni" runs on "yuvo_omni". A preset id not in the chat table
// falls back to a fixed model name.
std::string chat_model(const Chat& chat) {
    const Preset* p = find(kChatPresets, chat.preset_id);
    return p ? std::string(p->model) : "yuvo-7b";
}

}  // namespace standin
