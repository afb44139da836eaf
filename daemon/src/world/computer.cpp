/*
 * Turns screen settings from JSON into a ScreenControl and applies that to a Computer's shared
 * state. parse_screen_control handles one key per call and writes only to `out`, so the Computer
 * stays untouched until apply_screen_control takes its mutex. Requests arrive in two ways, from
 * parsed seeds and from chat text that mentions the screen, and both end in add_request. Sets of
 * seen ids let the same control be applied repeatedly without adding its requests or annotations
 * again.
 */
#include "world/computer.h"

#include "ground/secrets.h"
#include "world/text_fold.h"

namespace standin {

namespace {

using yuvo::Json;

// An empty text passes, so the caller has to check the length as well.
bool is_hex(std::string_view text) {
    for (unsigned char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

yuvo::Result<ScreenRequestSeed> parse_request(const Json& item, const std::string& where) {
    if (!item.is_object()) return yuvo::fail(where + " must be an object");
    ScreenRequestSeed seed;
    for (const auto& entry : item.items()) {
        const std::string& key = entry.key();
        const Json& value = entry.value();
        if (key == "ttl_ms") {
            // The range is checked as long long before the value is narrowed; the upper limit of
            // 86400000 fits in a 32-bit int.
            if (!value.is_number_integer() || value.get<long long>() < 0 ||
                value.get<long long>() > 24LL * 3600 * 1000)
                return yuvo::fail(where + ".ttl_ms must be an integer from 0 to 86400000");
            seed.ttl_ms = value.get<int>();
            continue;
        }
        if (!value.is_string()) return yuvo::fail(where + "." + key + " must be a text");
        const std::string text = value.get<std::string>();
        if (key == "id")
            seed.id = text;
        else if (key == "chat_id")
            seed.chat_id = text;
        else if (key == "mode")
            seed.mode = text;
        else if (key == "reason")
            seed.reason = text;
        else
            return yuvo::fail(where + " has an unknown key \"" + key + "\"");
    }
    if (seed.id.empty() || seed.chat_id.empty()) return yuvo::fail(where + " needs id and chat_id");
    // Checked after the loop because keys may come in any order, and this also covers the mode a
    // seed has when none is given.
    if (seed.mode != "view" && seed.mode != "control")
        return yuvo::fail(where + ".mode must be \"view\" or \"control\"");
    return seed;
}

// The caller must hold computer.mutex. The first request under an id wins: a repeat changes
// neither its fields nor its deadline, and adds no second entry to request_order. The deadline is
// on the steady clock, so changes to the system time do not shift it.
void add_request(Computer& computer, const std::string& id, const std::string& chat_id,
                 const std::string& mode, const std::string& reason, int ttl_ms) {
    ScreenRequest request{chat_id, mode, reason,
                          std::chrono::steady_clock::now() + std::chrono::milliseconds(ttl_ms)};
    if (computer.requests.emplace(id, std::move(request)).second)
        computer.request_order.push_back(id);
}

}  // namespace

// Any key other than "screen_capture" and "screen_requests" is read as a list of annotations, so
// the caller must pass only keys meant for this function. On failure, `out` keeps the items parsed
// before the bad one.
yuvo::Result<void> parse_screen_control(const std::string& key, const Json& value,
                                        ScreenControl& out) {
    if (key == "screen_capture") {
        if (value != "pattern" && value != "display")
            return yuvo::fail("screen_capture must be \"pattern\" or \"display\"");
        out.pattern = value == "pattern";
        return {};
    }
    if (!value.is_array()) return yuvo::fail(key + " must be an array");
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string where = key + "[" + std::to_string(i) + "]";
        if (key == "screen_requests") {
            auto seed = parse_request(value[i], where);
            if (!seed) return yuvo::fail(seed.error());
            out.requests.push_back(std::move(*seed));
            continue;
        }
        const Json& item = value[i];
        // The size check rejects extra keys, since both required ones are known to be present by
        // then.
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string() ||
            !item.contains("pointer") || !item["pointer"].is_object() || item.size() != 2)
            return yuvo::fail(where + " must be {\"id\": text, \"pointer\": object}");
        out.annotations.push_back({item["id"].get<std::string>(), item["pointer"]});
    }
    return {};
}

void apply_screen_control(Computer& computer, const ScreenControl& control) {
    std::lock_guard lock(computer.mutex);
    // Set on each call, unlike the requests and annotations below, which take effect once per id.
    computer.pattern = control.pattern;
    for (const auto& seed : control.requests) {
        // Remembers the id as written in the seed, before any hashing, and apart from the requests
        // themselves. A seed therefore stays used even if its request is no longer held.
        if (!computer.seen_seeds.insert(seed.id).second) continue;
        // A test that names a full id knows it; any other id is made into one the same way
        // every time.
        const std::string id =
            seed.id.size() == 64 && is_hex(seed.id) ? seed.id : sha256_hex_prefix(seed.id, 64);
        add_request(computer, id, seed.chat_id, seed.mode, seed.reason, seed.ttl_ms);
    }
    for (const auto& annotation : control.annotations)
        if (computer.seen_annotations.insert(annotation.id).second)
            computer.annotations.push_back(annotation);
}

// Looks for the word anywhere in the case-folded text, so "Screenshot" matches too. Each matching
// message gets a fresh random id and so its own request, which lasts two minutes.
void note_screen_wish(Computer& computer, const std::string& chat_id, const std::string& text) {
    const std::string folded = fold_case(text);
    if (folded.find("экран") == std::string::npos && folded.find("screen") == std::string::npos)
        return;
    // Locked only after the text has matched, so other messages never wait for the mutex.
    std::lock_guard lock(computer.mutex);
    add_request(computer, random_hex(32), chat_id, "view",
                "Посмотреть на экран, чтобы ответить на вопрос в чате.", 120'000);
}

}  // namespace standin
