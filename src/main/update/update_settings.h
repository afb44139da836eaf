// What the update check and the installer need from the build: the back end's base address,
// the update public key and, in test builds only, an extra certificate authority. Test
// builds may replace these and the manifest's time limit through the environment, so that
// tests sign with throwaway keys, serve from loop-back and see a stalled channel give up
// without waiting half a minute; release builds read nothing from it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "main/app.h"

namespace yuvo {

inline constexpr const char* kUpdateTarget = "linux";
inline constexpr std::chrono::milliseconds kManifestTimeLimit{30'000};
inline constexpr std::chrono::milliseconds kPackageTimeLimit{900'000};
inline constexpr std::size_t kPackageMaxBytes = 512ull * 1024 * 1024;

struct UpdateSettings {
    std::string base_url;
    std::string public_key;  // base64 of the whole public key file
    std::optional<std::string> extra_ca_file;
    std::chrono::milliseconds manifest_limit = kManifestTimeLimit;
};

UpdateSettings update_settings(const App& app);

// The processor the build runs on, as the update channel names it ("x86_64", "aarch64").
const char* update_arch();

}  // namespace yuvo
