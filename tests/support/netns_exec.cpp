// yuvo-netns-exec: runs a command in a network namespace of its own with loop-back up, so the
// tests that bind the stand-in's fixed loop-back port run side by side. As root it takes a
// plain network namespace; otherwise it tries a user namespace that maps the caller onto
// itself, which leaves files and peer checks seeing the same uid. `--probe` answers (exit
// status 0) whether either works here; the build asks once, at configure time.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool write_file(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool enter_network_namespace() {
    if (::unshare(CLONE_NEWNET) == 0) return true;
    if (errno != EPERM) return false;
    // The maps must be written after the unshare, from the ids the caller had before it.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    return write_file("/proc/self/setgroups", "deny") &&
           write_file("/proc/self/uid_map",
                      std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

bool bring_up_loopback() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok && !(request.ifr_flags & IFF_UP)) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

// Loop-back that is up but unusable would make every test fail far from the cause.
bool loopback_answers() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: yuvo-netns-exec --probe | COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    const bool probe = std::strcmp(argv[1], "--probe") == 0;
    if (!enter_network_namespace()) {
        std::fprintf(stderr, "yuvo-netns-exec: no network namespace: %s\n", std::strerror(errno));
        return 1;
    }
    if (!bring_up_loopback() || !loopback_answers()) {
        std::fprintf(stderr, "yuvo-netns-exec: loop-back is not usable: %s\n",
                     std::strerror(errno));
        return 1;
    }
    if (probe) return 0;
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "yuvo-netns-exec: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
