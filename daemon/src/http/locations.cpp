/*
 * Works out file locations from environment variables alone, without creating or checking anything
 * on disk. Each function takes the first variable that is set and fails only when none gives a
 * base folder.
 */
#include "http/locations.h"

#include <cstdlib>
#include <string>

namespace standin {

namespace {

// An empty variable counts as unset, as the XDG rules say for their own variables.
const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The XDG folder is used as it stands, while `fallback` is joined to HOME: with HOME=/home/u,
// ".config" becomes /home/u/.config.
yuvo::Result<std::filesystem::path> home_based(const char* xdg_name, const char* fallback) {
    if (const char* dir = env(xdg_name)) return std::filesystem::path(dir);
    if (const char* home = env("HOME")) return std::filesystem::path(home) / fallback;
    return yuvo::fail(std::string("neither ") + xdg_name + " nor HOME is set");
}

}  // namespace

yuvo::Result<std::filesystem::path> runtime_dir() {
    std::filesystem::path base;
    if (const char* local = env("LOCALAPPDATA")) {
        base = local;
    } else {
        auto data = home_based("XDG_DATA_HOME", ".local/share");
        if (!data) return data;
        base = *data;
    }
    return base / "YuvoAI" / "Desktop" / "runtime";
}

yuvo::Result<std::filesystem::path> dev_account_file() {
    // Names the file itself, so no folder or file name is appended.
    if (const char* file = env("YUVO_DEV_ACCOUNT_FILE")) return std::filesystem::path(file);
    auto config = home_based("XDG_CONFIG_HOME", ".config");
    if (!config) return config;
    return *config / "yuvoai-desktop-daemon" / "dev-account.json";
}

}  // namespace standin
