#include "staged_update/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/file_io.h"

namespace yuvo {

std::atomic<std::uint64_t>& update_file_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

std::string update_temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
}

std::string staged_file_name(std::uint64_t pid, std::uint64_t ms, std::uint64_t n) {
    return "yuvoai-update-" + std::to_string(pid) + "-" + std::to_string(ms) + "-" +
           std::to_string(n);
}

Result<UniqueFd> stage_package(const StagingPlace& place, std::string_view bytes) {
    const auto failed = [] { return fail("desktop_update_cache_failed"); };
    std::uint64_t n = place.counter->fetch_add(1);
    std::string path = place.folder + "/" + staged_file_name(place.pid, place.ms, n);
    // O_EXCL refuses any existing name, a dangling link included; O_NOFOLLOW says so twice.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed();
    UniqueFd file(fd);
    // Without a name nobody else can open it, and closing it removes it, even on a crash.
    if (::unlink(path.c_str()) != 0) return failed();
    if (!write_all(fd, bytes)) return failed();
    if (::lseek(fd, 0, SEEK_SET) != 0) return failed();
    return file;
}

Result<std::string> read_staged_package(const UniqueFd& file) {
    const auto failed = [] { return fail("desktop_update_cache_failed"); };
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) return failed();
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pread(file.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed();
        done += static_cast<std::size_t>(n);
    }
    // A file that grew behind our back is not the package we verified.
    char extra = 0;
    if (::pread(file.get(), &extra, 1, static_cast<off_t>(done)) != 0) return failed();
    return bytes;
}

}  // namespace yuvo
