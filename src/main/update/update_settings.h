// What the update check and the installer need from the build: the back end's base address,
// the update public key and, in test builds only, an extra certificate authority. Test
// builds may replace the three through the environment, so that tests sign with throwaway
// keys and serve from loop-back; release builds read nothing from it.
#pragma once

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
};

UpdateSettings update_settings(const App& app);

// The processor the build runs on, as the update channel names it ("x86_64", "aarch64").
const char* update_arch();

}  // namespace yuvo
