#include "main/update/package_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "common/file_io.h"
#include "common/unique_fd.h"

namespace yuvo {

namespace {

namespace fs = std::filesystem;

// "./a/b" → "a/b"; nullopt for an absolute name, an empty or "." or ".." component.
std::optional<std::string> safe_relative(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.ends_with("/")) name.remove_suffix(1);
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        auto part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::string(name);
}

// A package packed from inside its tree ("tar -C tree .") opens with an entry for the tree
// itself, "./" or ".": it names the new folder, which exists already.
bool is_root_entry(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.ends_with("/") && name.size() > 1) name.remove_suffix(1);
    return name.empty() || name == ".";
}

// Parents inside the new folder that the package did not list itself.
bool make_parents(const std::string& root, const std::string& relative) {
    std::size_t at = 0;
    while ((at = relative.find('/', at)) != std::string::npos) {
        std::string dir = root + "/" + relative.substr(0, at);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        ++at;
    }
    return true;
}

bool write_entry(archive* a, const std::string& path, mode_t mode, std::uint64_t& total,
                 std::uint64_t max_total) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return false;
    bool ok = true;
    char buffer[64 * 1024];
    while (ok) {
        la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            ok = false;
            break;
        }
        total += static_cast<std::uint64_t>(n);
        // Counted on what arrives, not on what the header claims.
        ok = total <= max_total &&
             write_all(fd.get(), std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ok = ::fchmod(fd.get(), mode) == 0 && ok;  // the umask must not narrow the mode
    // Closed by hand: a failed close can mean the file's last bytes never arrived.
    ok = ::close(fd.release()) == 0 && ok;
    return ok;
}

Result<UnpackedTree> unpack(archive* a, const std::string& folder, const ExtractLimits& limits) {
    const auto refused = [] { return fail("desktop_update_install_failed"); };
    UnpackedTree tree;
    std::uint64_t total = 0;
    std::size_t entries = 0;
    bool has_client = false;
    archive_entry* entry = nullptr;
    while (true) {
        int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return refused();
        if (++entries > limits.max_entries) return refused();
        const char* raw = archive_entry_pathname(entry);
        if (!raw || archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return refused();
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR && is_root_entry(raw)) continue;
        auto name = safe_relative(raw);
        if (!name) return refused();
        const std::string path = folder + "/" + *name;
        if (!make_parents(folder, *name)) return refused();
        if (type == AE_IFDIR) {
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return refused();
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refused();
            continue;
        }
        if (type != AE_IFREG) return refused();
        if (archive_entry_size_is_set(entry) &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_total_bytes - total)
            return refused();
        const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
        if (!write_entry(a, path, mode, total, limits.max_total_bytes)) return refused();
        if (*name == kClientFileName) has_client = true;
        tree.files.push_back(*name);
    }
    if (!has_client) return refused();
    return tree;
}

}  // namespace

Result<UnpackedTree> extract_package(std::string_view package, const std::string& folder,
                                     const ExtractLimits& limits) {
    std::error_code ec;
    // A folder left by a crashed install of an earlier process with the same id; remove_all
    // removes links themselves and never follows them.
    fs::remove_all(folder, ec);
    if (::mkdir(folder.c_str(), 0700) != 0) return fail("desktop_update_install_failed");

    std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), &archive_read_free);
    Result<UnpackedTree> result = fail("desktop_update_install_failed");
    if (a && archive_read_support_filter_gzip(a.get()) == ARCHIVE_OK &&
        archive_read_support_format_tar(a.get()) == ARCHIVE_OK &&
        archive_read_open_memory(a.get(), package.data(), package.size()) == ARCHIVE_OK) {
        result = unpack(a.get(), folder, limits);
    }
    if (!result) fs::remove_all(folder, ec);
    return result;
}

}  // namespace yuvo
