#include "main/update/install_swap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace yuvo {

namespace {

namespace fs = std::filesystem;

struct Step {
    enum Kind { MadeFolder, Replaced, Added } kind;
    std::string target;  // in the install folder
    std::string kept;    // Replaced: the old file's hard link in the keep-aside folder
};

// Creates the missing folders of `relative` under `root`, recording each one made.
bool make_folders(const std::string& root, const std::string& relative, std::vector<Step>& steps) {
    std::size_t at = 0;
    while ((at = relative.find('/', at)) != std::string::npos) {
        std::string dir = root + "/" + relative.substr(0, at);
        if (::mkdir(dir.c_str(), 0755) == 0) {
            steps.push_back({Step::MadeFolder, dir, {}});
        } else {
            struct stat st {};
            if (errno != EEXIST || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
        }
        ++at;
    }
    return true;
}

// Keep-aside folders are ours alone; their parents are made without recording them.
bool make_private_folders(const std::string& root, const std::string& relative) {
    std::vector<Step> ignored;
    return make_folders(root, relative, ignored);
}

void undo(const std::vector<Step>& steps) {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        switch (it->kind) {
            case Step::Replaced:
                // Renaming the link back restores the very inode that was there.
                (void)std::rename(it->kept.c_str(), it->target.c_str());
                break;
            case Step::Added:
                (void)::unlink(it->target.c_str());
                break;
            case Step::MadeFolder:
                (void)::rmdir(it->target.c_str());
                break;
        }
    }
}

}  // namespace

Result<void> swap_into(const std::string& install, const std::string& staging,
                       const std::string& aside, const std::vector<std::string>& files) {
    std::error_code ec;
    std::vector<Step> steps;
    fs::remove_all(aside, ec);  // left by a crashed install of an earlier process
    bool ok = ::mkdir(aside.c_str(), 0700) == 0;
    for (std::size_t i = 0; ok && i < files.size(); ++i) {
        const std::string& name = files[i];
        const std::string target = install + "/" + name;
        const std::string incoming = staging + "/" + name;
        if (!make_folders(install, name, steps)) {
            ok = false;
            break;
        }
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) {
            // A folder where the package has a file: the package does not fit this install.
            if (S_ISDIR(st.st_mode)) {
                ok = false;
                break;
            }
            const std::string kept = aside + "/" + name;
            if (!make_private_folders(aside, name) || ::link(target.c_str(), kept.c_str()) != 0) {
                ok = false;
                break;
            }
            if (std::rename(incoming.c_str(), target.c_str()) != 0) {
                (void)::unlink(kept.c_str());
                ok = false;
                break;
            }
            steps.push_back({Step::Replaced, target, kept});
        } else if (errno == ENOENT) {
            if (std::rename(incoming.c_str(), target.c_str()) != 0) {
                ok = false;
                break;
            }
            steps.push_back({Step::Added, target, {}});
        } else {
            ok = false;
        }
    }
    if (!ok) undo(steps);
    fs::remove_all(aside, ec);
    fs::remove_all(staging, ec);
    if (!ok) return fail("desktop_update_install_failed");
    return {};
}

}  // namespace yuvo
