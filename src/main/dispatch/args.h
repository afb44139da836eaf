// Argument decoding for page commands. Each command's arguments are decoded once, by the
// dispatcher, against the types of the command table; bodies then read typed values and
// never see raw JSON they would have to re-check.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace yuvo {

enum class ArgType { Str, Bool, Int, UInt, UInt32, Num, StrList, Any };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool optional = false;
};

using ArgValue = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t,
                              double, std::vector<std::string>, Json>;

// Decoded arguments, in the order of the table. Reading a key that the table does not give
// the command, or with the wrong accessor, is a programming error (std::logic_error), which
// the dispatcher's wrapper turns into an error answer.
class Args {
  public:
    void add(std::string_view key, ArgValue value);

    const std::string& str(std::string_view key) const;
    std::optional<std::string> opt_str(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_bool(std::string_view key) const;
    std::int64_t i64(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    std::optional<std::uint64_t> opt_u64(std::string_view key) const;
    std::optional<double> opt_num(std::string_view key) const;
    const std::vector<std::string>& list(std::string_view key) const;
    std::optional<std::vector<std::string>> opt_list(std::string_view key) const;
    const Json& json(std::string_view key) const;
    std::optional<Json> opt_json(std::string_view key) const;

    bool has(std::string_view key) const;  // present and not none

  private:
    const ArgValue& at(std::string_view key) const;
    std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Decodes `object` (the page's argument object; null or absent counts as empty) by `specs`.
// The error text names the command and the failing key.
Result<Args> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                         const Json& object);

}  // namespace yuvo
