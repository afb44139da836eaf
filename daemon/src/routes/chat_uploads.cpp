/*
 * Brings a file into a chat, either from an absolute path on the daemon's machine or from a pasted
 * data: URL, and answers with the new artifact's record. Both handlers read and check their input
 * without the world lock, then pass name, type and bytes to store, which takes the lock and checks
 * the chat. A bad file sent to an unknown chat is therefore reported as a bad file.
 */
#include "routes/chat_uploads.h"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <variant>

#include "http/strict_body.h"
#include "routes/chat_artifacts.h"

namespace standin {

namespace {

constexpr uint64_t kMaxFileBytes = 536870912;   // 512 MiB
constexpr uint64_t kMaxPastedBytes = 16777216;  // 16 MiB

// The chat is checked under the same lock as the insert, so it cannot be deleted in between.
Routed store(World& world, const std::string& chat_id, std::string name, std::string mime,
             std::string bytes) {
    Lock lock(world.mutex);
    if (!world.chats.count(chat_id)) return {failure(404, "chat_not_found: " + chat_id)};
    Artifact a{world.new_id("art-"), chat_id, std::move(name), std::move(mime), std::move(bytes)};
    // Made before the move, since the record takes its size from a.bytes.
    Json record = artifact_record(a);
    world.artifacts.emplace(a.id, std::move(a));
    return {ok(std::move(record))};
}

struct Refusal {
    int status;
    std::string detail;
};

// The regular file at `path`; a final symbolic link is not followed, and a FIFO or device
// is refused without being waited on.
std::variant<std::string, Refusal> read_regular_file(const std::string& path) {
    // O_NOFOLLOW concerns the last path component only; links among the directories before it are
    // still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Refusal{404, "attachment_not_found"};
        return Refusal{400, "attachment_path_invalid"};  // a link (ELOOP), unreadable, ...
    }
    struct stat st {};
    // Starts as a refusal, so a failed fstat and a file that is not regular need no branch of
    // their own, and each outcome reaches the one close.
    std::variant<std::string, Refusal> out = Refusal{400, "attachment_path_invalid"};
    // Asks the open descriptor, not the path, so the answer holds for the file read below even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
            out = Refusal{413, "attachment_too_large"};
        } else {
            std::string bytes(static_cast<size_t>(st.st_size), '\0');
            size_t got = 0;
            // read may deliver less than asked, so each turn continues at got. If the file shrank
            // after fstat, the loop ends early and resize drops the unused tail.
            while (got < bytes.size()) {
                const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            bytes.resize(got);
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

Routed attachment_from_path(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"path", Field::Text}});
    if (!body) return {body_refused(body.error())};
    const std::string path = (*body)["path"];
    if (!path.starts_with('/')) return {failure(400, "attachment_path_invalid")};
    // Read before the world's lock is taken: a large file must not hold up other requests.
    auto read = read_regular_file(path);
    if (auto* refused = std::get_if<Refusal>(&read))
        return {failure(refused->status, refused->detail)};
    std::string name = path.substr(path.rfind('/') + 1);
    std::string mime = mime_for_name(name);
    return store(service.world, call.params.at(0), std::move(name), std::move(mime),
                 std::get<std::string>(std::move(read)));
}

Routed attachment_from_clipboard(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"data_url", Field::Text}});
    if (!body) return {body_refused(body.error())};
    const std::string& url = (*body)["data_url"].get_ref<const std::string&>();
    // "data:image/<type>[;parameter]...;base64,<data>", of the four kinds a page can paste.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kKinds = {
        {{"image/png", "png"},
         {"image/jpeg", "jpg"},
         {"image/webp", "webp"},
         {"image/gif", "gif"}}};
    const auto comma = url.find(',');
    if (!url.starts_with("data:") || comma == std::string::npos)
        return {failure(400, "attachment_data_url_invalid")};
    // In "data:image/png;base64,AAAA" the comma is at 21, so head is "image/png;base64" and mime
    // is "image/png".
    const std::string_view head = std::string_view(url).substr(5, comma - 5);
    const std::string_view mime = head.substr(0, head.find(';'));
    std::string_view ext;
    for (const auto& [kind, e] : kKinds)
        if (mime == kind) ext = e;
    // An empty ext means that no kind matched, as with image/svg+xml.
    if (ext.empty() || !head.ends_with(";base64"))
        return {failure(400, "attachment_data_url_invalid")};
    const std::string_view data = std::string_view(url).substr(comma + 1);
    // A cheap test before allocating. Padding counts as data here, hence the 2 spare bytes:
    // exactly 16777216 bytes arrive as 22369624 characters and count as 16777218. The exact test
    // follows the decoding.
    if (data.size() / 4 * 3 > kMaxPastedBytes + 2) return {failure(413, "attachment_too_large")};
    std::string bytes(data.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    // With no characters to ignore and no end pointer, libsodium fails on any foreign character,
    // even a line break. Empty data decodes without error, so length is tested too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), data.data(),
                          data.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length == 0)
        return {failure(400, "attachment_data_url_invalid")};
    bytes.resize(length);
    if (bytes.size() > kMaxPastedBytes) return {failure(413, "attachment_too_large")};
    return store(service.world, call.params.at(0), "pasted-image." + std::string(ext),
                 std::string(mime), std::move(bytes));
}

}  // namespace standin
