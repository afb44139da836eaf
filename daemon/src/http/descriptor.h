// The runtime descriptor through which the client finds us and learns the token.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace standin {

struct Instance {
    std::string ipc_token;
    std::string instance_id;  // "desktopd-" + random hex
    pid_t pid = 0;
    uint64_t started_ms = 0;
};

Instance new_instance();

// The six members in their documented order; `overrides` (from the control file) replace or
// add members so that tests can hand the client a faulty descriptor with a live token.
yuvo::Json descriptor_json(const Instance& instance, const yuvo::Json& overrides);

yuvo::Result<void> write_descriptor(const std::filesystem::path& dir, const yuvo::Json& content);

// Leaves the file alone when someone has written another descriptor since.
void remove_descriptor_if_unchanged(const std::filesystem::path& dir, const yuvo::Json& written);

}  // namespace standin
