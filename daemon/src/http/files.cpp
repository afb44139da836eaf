/*
 * Creates private folders, reads whole files and writes files by way of a finished temp file. Both
 * atomic writers get that file from write_temp_beside and differ in how they give it its final
 * name: one renames over the target, the other links and refuses an existing one. The folder is
 * synced last so that the new name itself reaches the disk.
 */
#include "http/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ground/secrets.h"

namespace standin {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run before another system call can change it.
std::string os_error(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// write() may take only part of the content, so the loop drops what was written and goes on with
// the rest.
bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Best effort: the file already has its name by now, so a failure is not reported.
void sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes a fresh 0600 temp file beside `file` and answers its path.
yuvo::Result<fs::path> write_temp_beside(const fs::path& file, std::string_view content) {
    // The temp file must be in the target's folder because rename and link do not work across file
    // systems.
    fs::path temp = file;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + random_hex(6);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return yuvo::fail(os_error("cannot create", temp));
    bool ok = write_all(fd, content) && ::fsync(fd) == 0;
    // Built before close(), which may overwrite errno.
    std::string error = ok ? "" : os_error("cannot write", temp);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = os_error("cannot close", temp);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return yuvo::fail(error);
    }
    return temp;
}

}  // namespace

yuvo::Result<void> make_private_dirs(const fs::path& dir) {
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        // EEXIST also comes back for a plain file, which is why the finished path is checked with
        // stat below.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return yuvo::fail(os_error("cannot create folder", partial));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return yuvo::fail("not a folder: " + dir.string());
    return {};
}

yuvo::Result<void> replace_file_atomically(const fs::path& file, std::string_view content) {
    auto temp = write_temp_beside(file, content);
    if (!temp) return yuvo::fail(temp.error());
    if (::rename(temp->c_str(), file.c_str()) != 0) {
        std::string error = os_error("cannot rename onto", file);
        ::unlink(temp->c_str());
        return yuvo::fail(error);
    }
    sync_dir(file.parent_path());
    return {};
}

yuvo::Result<void> create_file_atomically(const fs::path& file, std::string_view content) {
    auto temp = write_temp_beside(file, content);
    if (!temp) return yuvo::fail(temp.error());
    // link() refuses an existing target, which rename() would silently replace.
    int linked = ::link(temp->c_str(), file.c_str());
    // Saved because the unlink that follows may change errno, and the choice below depends on it.
    int link_errno = errno;
    ::unlink(temp->c_str());
    if (linked != 0) {
        if (link_errno == EEXIST) return yuvo::fail("exists");
        errno = link_errno;
        return yuvo::fail(os_error("cannot create", file));
    }
    sync_dir(file.parent_path());
    return {};
}

yuvo::Result<std::string> read_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return yuvo::fail(errno == ENOENT ? "missing" : os_error("cannot open", file));
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string error = os_error("cannot read", file);
            ::close(fd);
            return yuvo::fail(error);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace standin
