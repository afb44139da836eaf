// yuvoctl: drives a test build of the client through its test-control channel (the Unix
// socket named by YUVO_TEST_CONTROL). Prints the JSON result; on an error prints it to
// standard error and exits 1. Usage:
//   yuvoctl eval LABEL JS | windows | close LABEL | snapshot LABEL FILE.png | tray
//   yuvoctl tray-event KIND BUTTON STATE | tray-menu ID | dialog-answer JSON
//   yuvoctl wait-load LABEL [AFTER]: waits until the window's page has loaded and its bridge
//     is ready, and prints {"document": N}, the number of that document; with AFTER, waits for
//     a document numbered above it (the one a reload brings). It waits as long as it takes.
//   yuvoctl open-window LABEL URL EVENT PAYLOAD_JSON (the event goes out in the same turn)
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

int usage() {
    std::fputs(
        "usage: yuvoctl eval LABEL JS | windows | close LABEL | snapshot LABEL FILE.png | tray\n"
        "       yuvoctl tray-event KIND BUTTON STATE | tray-menu ID | dialog-answer JSON\n"
        "       yuvoctl wait-load LABEL [AFTER]\n"
        "       yuvoctl open-window LABEL URL EVENT PAYLOAD_JSON\n"
        "The socket is named by YUVO_TEST_CONTROL.\n",
        stderr);
    return 2;
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

std::optional<Json> build_request(const std::vector<std::string>& a) {
    const std::string& verb = a[0];
    auto n = a.size();
    if (verb == "eval" && n == 3) return Json{{"verb", verb}, {"label", a[1]}, {"script", a[2]}};
    if (verb == "windows" && n == 1) return Json{{"verb", verb}};
    if (verb == "tray" && n == 1) return Json{{"verb", verb}};
    if (verb == "close" && n == 2) return Json{{"verb", verb}, {"label", a[1]}};
    if (verb == "snapshot" && n == 3)
        return Json{{"verb", verb}, {"label", a[1]}, {"file", absolute(a[2])}};
    if (verb == "tray-event" && n == 4)
        return Json{{"verb", verb}, {"kind", a[1]}, {"button", a[2]}, {"state", a[3]}};
    if (verb == "tray-menu" && n == 2) return Json{{"verb", verb}, {"id", a[1]}};
    if (verb == "wait-load" && n == 2) return Json{{"verb", verb}, {"label", a[1]}};
    if (verb == "wait-load" && n == 3) {
        char* end = nullptr;
        errno = 0;
        unsigned long long after = std::strtoull(a[2].c_str(), &end, 10);
        if (a[2].empty() || *end != '\0' || errno != 0 || a[2][0] == '-') return std::nullopt;
        return Json{{"verb", verb}, {"label", a[1]}, {"after", after}};
    }
    if (verb == "open-window" && n == 5) {
        Json payload = Json::parse(a[4], nullptr, false);
        if (payload.is_discarded()) return std::nullopt;
        return Json{
            {"verb", verb}, {"label", a[1]}, {"url", a[2]}, {"event", a[3]}, {"payload", payload}};
    }
    if (verb == "dialog-answer" && n == 2) {
        Json answer = Json::parse(a[1], nullptr, false);
        if (answer.is_discarded()) return std::nullopt;
        return Json{{"verb", verb}, {"answer", answer}};
    }
    return std::nullopt;
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto request = build_request(args);
    if (!request) return usage();

    const char* path = std::getenv("YUVO_TEST_CONTROL");
    if (!path || !*path) {
        std::fputs("yuvoctl: YUVO_TEST_CONTROL is not set\n", stderr);
        return 1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        std::fputs("yuvoctl: the socket path is too long\n", stderr);
        return 1;
    }
    std::strcpy(address.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "yuvoctl: cannot connect to %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    if (!write_all(fd, request->dump() + "\n")) {
        std::fputs("yuvoctl: the request could not be sent\n", stderr);
        return 1;
    }
    std::string line;
    char buf[65536];
    while (line.find('\n') == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto newline = line.find('\n');
    if (newline == std::string::npos) {
        std::fputs("yuvoctl: the client closed the channel without an answer\n", stderr);
        return 1;
    }
    Json answer = Json::parse(line.substr(0, newline), nullptr, false);
    if (!answer.is_object() || !answer.contains("ok")) {
        std::fputs("yuvoctl: unreadable answer\n", stderr);
        return 1;
    }
    if (answer["ok"] != true) {
        std::string error = answer.value("error", std::string("unknown error"));
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", answer["result"].dump().c_str());
    return 0;
}
