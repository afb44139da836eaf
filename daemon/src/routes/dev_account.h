// The one account the stand-in signs in. It lives in a configuration file so that no
// password is part of the program; a missing file is created with a random password.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace standin {

struct DevAccount {
    std::string login;
    std::string password;
    std::optional<std::string> name;
};

struct LoadedAccount {
    DevAccount account;
    bool created = false;
};

// {"login": text, "password": text, "name": text (optional)}; login and password not empty.
yuvo::Result<DevAccount> parse_dev_account(std::string_view text);

yuvo::Result<LoadedAccount> load_or_create_dev_account(const std::filesystem::path& file);

// What "--print-sign-in" shows the developer.
std::string sign_in_instructions(const LoadedAccount& loaded, const std::filesystem::path& file);

}  // namespace standin
