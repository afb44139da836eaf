/*
 * Turns an artifact id within a chat into bytes, then answers with a JSON preview or writes the
 * bytes to disk. Both handlers go through lookup, which holds the world lock just long enough to
 * copy the file into a Served value, so encoding and disk writes work on a private copy.
 * find_served asks the artifact store first and falls back to the attachments listed in the chat's
 * messages, whose bytes are generated from their id, name and size. seed_artifacts fills the store
 * that those lookups read.
 */
#include "routes/chat_artifacts.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "http/files.h"
#include "http/strict_body.h"
#include "seed/fixtures.h"
#include "world/utf8_prefix.h"

namespace standin {

namespace {

// Counted in bytes, not characters; a save has no such limit.
constexpr size_t kPreviewText = 65536;

// Three bytes form a 24-bit number that is read out as four 6-bit digits from the top. "Man" (77,
// 97, 110) gives the digits 19, 22, 5, 46 and so "TWFu"; empty input gives an empty string.
std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise turn
        // negative and spread ones over the upper bits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63],
                kDigits[v & 63]};
    }
    // One or two bytes are left over. The missing ones count as zero bits and '=' fills the group:
    // "M" gives "TQ==" and "Ma" gives "TWE=".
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

// A missing key and a value of another type both read as an empty string.
std::string text_of(const Json& record, const std::string& key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Folds ASCII letters only; the bytes of multi-byte UTF-8 characters lie outside A to Z and pass
// unchanged.
std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A file as the routes serve it.
struct Served {
    Json record;             // artifact_id, mime, name, size as the message lists them
    std::string kind;        // the preview's rendition: "image", "text" or "file"
    std::string bytes;       // what a save writes and a preview shows
    std::string media_type;  // the type of `bytes`, for data: URLs
};

// The name helps where the mime does not: "shot.PNG" without a mime is still an image. That test
// comes first, so such an ending wins even over a text mime.
std::string kind_of(const std::string& mime, const std::string& name) {
    const std::string folded = lower(name);
    if (mime.starts_with("image/") || folded.ends_with(".png") || folded.ends_with(".bmp"))
        return "image";
    if (mime.starts_with("text/") || mime == "application/json") return "text";
    return "file";
}

// A picture with the file's id on it, so each card shows which file it is.
std::string picture(const std::string& id) {
    // The same id gets the same colour each time, and unsigned overflow on a long id simply wraps.
    // "ab" gives 97 * 31 + 98 = 3105, hence hue 225.
    unsigned hue = 0;
    for (char c : id) hue = hue * 31 + static_cast<unsigned char>(c);
    return "<svg xmlns='http://www.w3.org/2000/svg' width='480' height='300'>"
           "<rect width='480' height='300' fill='hsl(" +
           std::to_string(hue % 360) +
           ",45%,55%)'/><text x='24' y='160' font-size='30' fill='white' "
           "font-family='sans-serif'>" +
           id + "</text></svg>";
}

// Adds whole lines until the listed size is reached, so the text may run past it by part of a
// line. The line limit bounds the work for a huge size.
std::string made_up_text(const std::string& name, int64_t size) {
    std::string out;
    for (int line = 1; out.size() < static_cast<size_t>(size) && line < 100000; ++line)
        out += "Строка " + std::to_string(line) + " файла " + name + "\n";
    return out;
}

Served served(const Artifact& a) {
    return Served{artifact_record(a), kind_of(a.mime, a.name), a.bytes, a.mime};
}

// A file that a seeded message lists without stored bytes.
Served made_up(const Json& record) {
    const std::string id = text_of(record, "artifact_id"), name = text_of(record, "name");
    const int64_t size = record.value("size", int64_t{0});
    // The record keeps the listed mime, while media_type describes the generated bytes: a file
    // listed as image/png is served as SVG, and its data: URL has to say so.
    Served s{record, kind_of(text_of(record, "mime"), name), {}, "application/octet-stream"};
    if (s.kind == "image") {
        s.bytes = picture(id);
        s.media_type = "image/svg+xml";
    } else if (s.kind == "text") {
        s.bytes = made_up_text(name, size);
        s.media_type = "text/plain";
    } else {
        // At most 4096 filler bytes, however large the record claims to be. The clamp also turns a
        // negative size into 0 before the unsigned cast.
        s.bytes = std::string(static_cast<size_t>(std::clamp<int64_t>(size, 0, 4096)), '\x7f');
    }
    return s;
}

// A stored id settles the matter: if it belongs to another chat the result is nullopt at once, and
// this chat's messages are not searched. The caller must hold the world lock.
std::optional<Served> find_served(const World& world, const Chat& chat, const std::string& id) {
    if (auto it = world.artifacts.find(id); it != world.artifacts.end())
        return it->second.chat_id == chat.id ? std::optional(served(it->second)) : std::nullopt;
    for (const auto& message : chat.messages) {
        auto files = message.find("attachments");
        if (files == message.end() || !files->is_array()) continue;
        for (const auto& record : *files)
            if (text_of(record, "artifact_id") == id) return made_up(record);
    }
    return std::nullopt;
}

// The chat's file, copied out under the lock, so that writing it holds up no other request.
yuvo::Result<Served> lookup(Service& service, const Call& call) {
    World& world = service.world;
    Lock lock(world.mutex);
    auto chat = world.chats.find(call.params.at(0));
    if (chat == world.chats.end()) return yuvo::fail("chat_not_found: " + call.params.at(0));
    auto found = find_served(world, chat->second, call.params.at(1));
    if (!found) return yuvo::fail("artifact_not_found: " + call.params.at(1));
    // Moved, so that the bytes are not copied a second time while the lock is held.
    return std::move(*found);
}

std::string data_url(const Served& s) {
    return "data:" + s.media_type + ";base64," + base64(s.bytes);
}

}  // namespace

// The size is counted from the bytes, so it cannot drift from the content.
Json artifact_record(const Artifact& a) {
    return Json{
        {"artifact_id", a.id}, {"mime", a.mime}, {"name", a.name}, {"size", a.bytes.size()}};
}

// The ending alone decides, in either case and without a look at the content: "Report.PDF" gives
// application/pdf.
std::string mime_for_name(const std::string& name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes = {{
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".txt", "text/plain"},
        {".md", "text/markdown"},
        {".log", "text/plain"},
        {".json", "application/json"},
        {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"},
        {".pdf", "application/pdf"},
    }};
    const std::string folded = lower(name);
    for (const auto& [ext, mime] : kTypes)
        if (folded.ends_with(ext)) return std::string(mime);
    return "application/octet-stream";
}

void seed_artifacts(World& world) {
    const struct {
        const char* id;
        const char* chat;
        const char* name;
    } kSeeded[] = {
        {"art-screenshot", "chat-markdown", "screenshot.png"},
        {"art-report", "chat-markdown", "report.pdf"},
        {"art-build-log", "chat-markdown", "build-log.txt"},
        {"art-voice-note", "chat-voice", "voice-note.wav"},
    };
    // The name is also the fixture's key below "artifacts/", so the two must change together.
    // emplace leaves an id that already exists untouched.
    for (const auto& s : kSeeded)
        world.artifacts.emplace(s.id, Artifact{s.id, s.chat, s.name, mime_for_name(s.name),
                                               fixture_bytes(std::string("artifacts/") + s.name)});
}

// With media=true the answer is a bare data: URL or 415; with media=false it describes the file
// and adds data_url or text according to its kind. The query is checked first, so a bad one costs
// no copy.
Routed artifact_preview(Service& service, const Call& call) {
    auto media = call.query.find("media");
    if (media == call.query.end() || (media->second != "true" && media->second != "false"))
        return {failure(400, "query_invalid: media must be true or false")};
    auto found = lookup(service, call);
    if (!found) return {failure(404, found.error())};
    const Served& s = *found;
    if (media->second == "true") {
        // Only what an img, audio or video element can play.
        const bool playable = s.media_type.starts_with("image/") ||
                              s.media_type.starts_with("audio/") ||
                              s.media_type.starts_with("video/");
        // The test uses media_type, not the listed mime, so a made-up file whose record says
        // audio/wav is refused here.
        if (!playable) return {failure(415, "artifact_not_media")};
        return {ok(Json{{"media_url", data_url(s)}})};
    }
    Json answer{{"kind", s.kind},
                {"mime", s.record.value("mime", "")},
                {"size", s.record.value("size", 0)}};
    if (s.kind == "image") answer["data_url"] = data_url(s);
    if (s.kind == "text") {
        std::string text = utf8_prefix(s.bytes, kPreviewText);
        // Must come before the move below, since a moved-from string has no dependable size.
        answer["truncated"] = text.size() < s.bytes.size();
        answer["text"] = std::move(text);
    }
    return {ok(std::move(answer))};
}

Routed artifact_save(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"path", Field::Text}});
    if (!body) return {body_refused(body.error())};
    const std::string target = (*body)["path"];
    // A relative path would depend on the daemon's working directory.
    if (!target.starts_with('/')) return {failure(400, "artifact_target_invalid")};
    auto found = lookup(service, call);
    if (!found) return {failure(404, found.error())};
    // Written beside the target and renamed over it: nobody sees half a file there.
    if (!replace_file_atomically(target, found->bytes))
        return {failure(500, "artifact_write_failed")};
    Json answer = found->record;
    answer["ok"] = true;
    answer["path"] = target;
    // Replaces the listed size with what was written: a made-up file of kind "file" listed with
    // 1000000 bytes is saved, and reported, as 4096.
    answer["size"] = found->bytes.size();
    return {ok(std::move(answer))};
}

}  // namespace standin
