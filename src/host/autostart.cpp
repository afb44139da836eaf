/*
 * Reads, writes and removes the desktop entry that starts the program at login. No state is kept
 * between calls: the file itself is the setting, and autostart_enabled reads it afresh each time.
 * enable_autostart builds the text with desktop_entry_exec and escape_value, then renames a
 * finished temporary file into place, so a reader sees the old entry or the new one but no
 * half-written one.
 */
#include "host/autostart.h"

#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/file_io.h"

namespace yuvo::host {

namespace {

constexpr std::size_t kMaxEntryBytes = 64 * 1024;

bool needs_quotes(std::string_view arg) {
    // An empty argument has to be written as "" or it would vanish from the command line.
    if (arg.empty()) return true;
    // The reserved characters of the Exec key.
    return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

std::string quote_argument(std::string_view arg, bool always) {
    if (!always && !needs_quotes(arg)) return std::string(arg);
    std::string out = "\"";
    for (char c : arg) {
        // Inside double quotes these four still need a backslash; for the other reserved
        // characters the quotes are enough.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The general string escapes of a desktop entry value, applied after the Exec quoting.
std::string escape_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Looks for Hidden=true in the [Desktop Entry] group alone; the same key under another group is
// ignored. One match is enough whatever the other lines say, and the value must be exactly "true"
// in lower case.
bool says_hidden(std::string_view text) {
    bool in_entry = false;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        if (!in_entry || eq == std::string_view::npos) continue;
        if (trim(line.substr(0, eq)) == "Hidden" && trim(line.substr(eq + 1)) == "true")
            return true;
    }
    return false;
}

}  // namespace

// Works in three layers whose order matters: quoting, doubling of % so that the launcher does not
// take it for a field code, then the escapes of the file format. The argument a$b becomes "a\$b"
// by quoting and "a\\$b" in the file; 50% needs no quotes and becomes 50%%.
std::string desktop_entry_exec(const std::string& program, const std::vector<std::string>& args) {
    std::string line = quote_argument(program, true);
    for (const auto& arg : args) line += " " + quote_argument(arg, false);
    std::string with_percent;
    for (char c : line) {
        if (c == '%') with_percent += '%';
        with_percent += c;
    }
    return escape_value(with_percent);
}

Result<bool> autostart_enabled(const std::string& file_path) {
    auto slash = file_path.rfind('/');
    if (slash == std::string::npos) return fail("autostart_path_invalid");
    const std::string folder = file_path.substr(0, slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        if (errno == ENOENT) return false;
        return fail("autostart_folder_unreadable");
    }
    // O_NONBLOCK keeps the open from hanging when the path names a FIFO that has no writer.
    int fd = ::openat(dir, file_path.c_str() + slash + 1, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Saved at once because close may overwrite errno.
    int open_errno = errno;
    ::close(dir);
    if (fd < 0) {
        if (open_errno == ENOENT) return false;
        return fail("autostart_file_unreadable");
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The size is tested before the end of file is, so a file of 65537 bytes is refused even
        // when its last piece has already been read.
        if (n < 0 || text.size() > kMaxEntryBytes) {
            ::close(fd);
            return fail("autostart_file_unreadable");
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return !says_hidden(text);
}

Result<void> enable_autostart(const AutostartEntry& entry) {
    auto slash = entry.file_path.rfind('/');
    if (slash == std::string::npos) return fail("autostart_path_invalid");
    const std::string folder = entry.file_path.substr(0, slash);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("autostart_folder_failed");

    const std::string text = "[Desktop Entry]\nType=Application\nName=" + escape_value(entry.name) +
                             "\nExec=" + desktop_entry_exec(entry.program, entry.args) + "\n";
    std::string temp = entry.file_path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail("autostart_write_failed");
    // mkostemp creates the file with mode 0600, hence the fchmod. The fsync precedes the rename so
    // that the final name does not reach the disk ahead of its content.
    bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    // close stands first in the expression so that it also runs after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), entry.file_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return fail("autostart_write_failed");
    }
    return {};
}

Result<void> disable_autostart(const std::string& file_path) {
    if (::unlink(file_path.c_str()) != 0 && errno != ENOENT) return fail("autostart_remove_failed");
    return {};
}

}  // namespace yuvo::host
