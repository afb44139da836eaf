/*
 * Loads the sign-in account from a JSON file, or creates the file with a default login and a
 * random password when it is missing. Text read from a file goes through parse_dev_account, and
 * only a freshly made account skips it. The result remembers whether this call created the file,
 * which decides the wording of the sign-in instructions.
 */
#include "routes/dev_account.h"

#include "common/json.h"
#include "ground/secrets.h"
#include "http/files.h"

namespace standin {

namespace {

constexpr const char* kDefaultLogin = "dev@yuvoai.local";
constexpr const char* kDefaultName = "Dev User";

// The name is left out when unset, because parse_dev_account accepts a missing name but not a null
// one.
yuvo::Json account_json(const DevAccount& account) {
    yuvo::Json json = {{"login", account.login}, {"password", account.password}};
    if (account.name) json["name"] = *account.name;
    return json;
}

}  // namespace

yuvo::Result<DevAccount> parse_dev_account(std::string_view text) {
    yuvo::Json json = yuvo::Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return yuvo::fail("not a JSON object");
    // Gives a pointer into json, or null when the key is missing or not a text. The pointers hold
    // only while json lives, so the values are copied into the account.
    auto text_member = [&](const char* key) -> const std::string* {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* login = text_member("login");
    const std::string* password = text_member("password");
    if (!login || login->empty()) return yuvo::fail("\"login\" must be a non-empty text");
    if (!password || password->empty()) return yuvo::fail("\"password\" must be a non-empty text");
    DevAccount account{*login, *password, std::nullopt};
    if (json.contains("name")) {
        const std::string* name = text_member("name");
        if (!name) return yuvo::fail("\"name\" must be a text");
        account.name = *name;
    }
    return account;
}

yuvo::Result<LoadedAccount> load_or_create_dev_account(const std::filesystem::path& file) {
    auto text = read_file(file);
    // Only a missing file is created. Any other read error is returned below, so an unreadable
    // file is not replaced.
    if (!text && text.error() == "missing") {
        auto dirs = make_private_dirs(file.parent_path());
        if (!dirs) return yuvo::fail(dirs.error());
        DevAccount fresh{kDefaultLogin, random_password(), kDefaultName};
        auto created = create_file_atomically(file, account_json(fresh).dump(2) + "\n");
        if (created) return LoadedAccount{std::move(fresh), true};
        // "exists" means that another process won the race, and its password is the valid one; the
        // fresh account is dropped and created stays false.
        if (created.error() != "exists") return yuvo::fail(created.error());
        text = read_file(file);  // another process created it first: use theirs
    }
    if (!text) return yuvo::fail(text.error());
    auto account = parse_dev_account(*text);
    if (!account) return yuvo::fail(file.string() + ": " + account.error());
    return LoadedAccount{std::move(*account), false};
}

std::string sign_in_instructions(const LoadedAccount& loaded, const std::filesystem::path& file) {
    std::string text = "Sign in to YuvoAI Desktop with the development account:\n";
    text += "  login:    " + loaded.account.login + "\n";
    text += "  password: " + loaded.account.password + "\n";
    text += "They come from " + file.string();
    text += loaded.created ? " (just created with a random password).\n"
                           : " (edit that file to change them).\n";
    text +=
        "YUVO_DEV_ACCOUNT_FILE names another file; otherwise it lies under $XDG_CONFIG_HOME "
        "(default ~/.config).\n";
    return text;
}

}  // namespace standin
