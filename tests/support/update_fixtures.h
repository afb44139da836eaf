// What the update tests share: throwaway minisign keys made by the minisign tool, signatures
// in the form the update channel publishes them (base64 of the whole file), and gzip tar
// packages built with libarchive, including the entries a safe installer must refuse.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace yuvo::test_support {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string base64(std::string_view raw) {
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                      raw.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// A key pair of the minisign tool in its own folder, removed with it.
class MinisignKey {
  public:
    MinisignKey() {
        std::string pattern = (std::filesystem::temp_directory_path() / "yuvo-key-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        run("minisign -G -W -p '" + pub().string() + "' -s '" + sec().string() + "' >/dev/null");
    }
    ~MinisignKey() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    MinisignKey(const MinisignKey&) = delete;
    MinisignKey& operator=(const MinisignKey&) = delete;

    // Base64 of the whole public key file, as the build configures it.
    std::string public_key() const { return base64(slurp(pub())); }
    std::string public_key_file() const { return slurp(pub()); }

    // The whole signature file of `package` with `trusted` as its trusted comment.
    std::string sign_file(const std::string& package, const std::string& trusted,
                          bool legacy = false) const {
        auto msg = dir_ / "package";
        spit(msg, package);
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec().string() + "' -m '" +
            msg.string() + "' -t '" + trusted + "' >/dev/null");
        return slurp(dir_ / "package.minisig");
    }
    std::string sign(const std::string& package, const std::string& trusted,
                     bool legacy = false) const {
        return base64(sign_file(package, trusted, legacy));
    }

  private:
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    std::filesystem::path pub() const { return dir_ / "key.pub"; }
    std::filesystem::path sec() const { return dir_ / "key.sec"; }
    std::filesystem::path dir_;
};

struct TarEntry {
    enum Kind { File, Folder, Symlink, Hardlink, Fifo } kind = File;
    std::string name;
    std::string content;  // File: the bytes; Symlink and Hardlink: the target
    int mode = 0644;
};

// A gzip tar of the entries, in memory.
inline std::string make_package(const std::vector<TarEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        switch (e.kind) {
            case TarEntry::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case TarEntry::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case TarEntry::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        archive_write_header(a, entry);
        if (e.kind == TarEntry::File && !e.content.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace yuvo::test_support
