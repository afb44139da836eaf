// The command line the client starts us with, plus the developer's "--print-sign-in".
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/result.h"

namespace standin {

struct Options {
    std::string bff_url;
    std::string app_version;
    std::optional<pid_t> parent_pid;
    bool print_sign_in = false;
};

yuvo::Result<Options> parse_options(int argc, const char* const* argv);

}  // namespace standin
