/*
 * Answers preview and save requests for files attached to chat messages. Both routes check the
 * request first, then find the file's record by chat id and artifact id and build the answer while
 * the world's lock is still held. The record's kind, worked out from its mime type and name,
 * decides whether a picture, numbered text lines or filler bytes are produced. Nothing is cached:
 * the same record gives the same content again each time.
 */
#include "chat_artifacts.h"

#include <filesystem>
#include <fstream>

#include "runs.h"
#include "strict_body.h"

namespace standin {

namespace {

using yuvo::Json;
using Lock = std::lock_guard<std::mutex>;

// Counted in bytes, not characters.
constexpr size_t kPreviewText = 2000;

// Turns every three bytes into four digits of six bits and pads a shorter tail with '=': "Man"
// gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==". The casts to unsigned char matter where
// char is signed: a byte above 0x7F would otherwise spread its sign over the other bits.
std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63],
                kDigits[v & 63]};
    }
    if (const size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A missing key and a value that is not a string both give an empty text, so callers need no
// checks of their own.
std::string text_of(const Json& record, const std::string& key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ends_with(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string kind_of(const Json& record) {
    const std::string mime = text_of(record, "mime");
    const std::string name = text_of(record, "name");
    // The name is enough, and image is tested first: "a.png" with the mime type "text/plain" is an
    // image. The endings are matched in lower case only.
    if (mime.starts_with("image/") || ends_with(name, ".png") || ends_with(name, ".bmp"))
        return "image";
    if (mime.starts_with("text/")) return "text";
    return "binary";
}

// A picture with the file's name on it, so each card shows which file it is.
std::string picture(const Json& record) {
    // The same id always gets the same colour; overflow of the unsigned value just wraps. For "a1"
    // the sum is 97 * 31 + 49 = 3056, and 3056 % 360 gives hue 176.
    const std::string id = text_of(record, "artifact_id");
    unsigned hue = 0;
    for (char c : id) hue = hue * 31 + static_cast<unsigned char>(c);
    return "<svg xmlns='http://www.w3.org/2000/svg' width='480' height='300'>"
           "<rect width='480' height='300' fill='hsl(" +
           std::to_string(hue % 360) +
           ",45%,55%)'/><text x='24' y='160' font-size='30' fill='white' "
           "font-family='sans-serif'>" +
           id + "</text></svg>";
}

// Adds whole lines until the recorded size is reached, so the text can run past it: with the name
// "a" a line takes 28 bytes in UTF-8, and a size of 30 gives two lines, 56 bytes. The line limit
// bounds the work for a huge size.
std::string text_body(const Json& record) {
    const auto size = record.value("size", 0);
    std::string out;
    for (int line = 1; out.size() < static_cast<size_t>(size) && line < 100000; ++line)
        out += "Строка " + std::to_string(line) + " файла " + text_of(record, "name") + "\n";
    return out;
}

std::string bytes_of(const Json& record) {
    const std::string kind = kind_of(record);
    if (kind == "image") return picture(record);
    if (kind == "text") return text_body(record);
    // The filler stops at 4096 bytes, however large the record says the file is.
    return std::string(static_cast<size_t>(std::min(record.value("size", 0), 4096)), '\x7f');
}

// The pointer leads into the chat's own messages, so it holds only while the world's lock is held
// and they stay unchanged. The first match wins.
const Json* find_artifact(const Chat& chat, const std::string& id) {
    for (const auto& message : chat.messages) {
        auto files = message.find("attachments");
        if (files == message.end() || !files->is_array()) continue;
        for (const auto& record : *files)
            if (text_of(record, "artifact_id") == id) return &record;
    }
    return nullptr;
}

// Runs `body` on the record with the world's lock held, so `body` must not lock that mutex again.
// The route has to supply two parameters, chat id then artifact id; at() throws if one is missing.
template <class F>
Routed with_artifact(Service& service, const Call& call, F&& body) {
    World& world = service.world;
    Lock lock(world.mutex);
    auto chat = world.chats.find(call.params.at(0));
    if (chat == world.chats.end()) return {failure(404, "chat_not_found: " + call.params.at(0))};
    const Json* record = find_artifact(chat->second, call.params.at(1));
    if (!record) return {failure(404, "artifact_not_found: " + call.params.at(1))};
    return body(*record);
}

}  // namespace

Routed artifact_preview(Service& service, const Call& call) {
    auto media = call.query.find("media");
    if (media == call.query.end() || (media->second != "true" && media->second != "false"))
        return {failure(400, "query_invalid: media must be true or false")};
    return with_artifact(service, call, [&](const Json& record) -> Routed {
        const std::string kind = kind_of(record);
        const std::string data = "data:image/svg+xml;base64," + base64(picture(record));
        if (media->second == "true") {
            if (kind != "image") return {failure(415, "artifact_not_media")};
            return {ok(Json{{"media_url", data}})};
        }
        Json answer{
            {"kind", kind}, {"mime", text_of(record, "mime")}, {"size", record.value("size", 0)}};
        if (kind == "image") answer["data_url"] = data;
        if (kind == "text") {
            const std::string text = text_body(record);
            size_t cut = std::min(text.size(), kPreviewText);
            // Moves the cut back to the start of a UTF-8 character, as bytes of the form 10xxxxxx
            // continue one. If byte 2000 is the second half of a Cyrillic letter, the cut becomes
            // 1999. A text that fits whole is left alone, and its end is not read past.
            while (cut > 0 && cut < text.size() &&
                   (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut;
            answer["text"] = text.substr(0, cut);
            answer["truncated"] = cut < text.size();
        }
        return {ok(std::move(answer))};
    });
}

Routed artifact_save(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"path", Field::Text}});
    if (!body) return {body_refused(body.error())};
    const std::filesystem::path target = (*body)["path"].get<std::string>();
    // A relative path would depend on the daemon's working directory.
    if (!target.is_absolute()) return {failure(400, "artifact_target_invalid")};
    return with_artifact(service, call, [&](const Json& record) -> Routed {
        const std::string bytes = bytes_of(record);
        // An existing file is replaced. If the file cannot be opened, the write does nothing and
        // the check below answers 500.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.good()) return {failure(500, "artifact_write_failed")};
        return {ok(Json{{"ok", true}, {"path", target.string()}, {"size", bytes.size()}})};
    });
}

}  // namespace standin
