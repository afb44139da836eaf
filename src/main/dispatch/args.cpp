/*
 * Turns a page's JSON arguments into typed values and hands them out by key. `decode_args` walks
 * the command's specs, passes each present value through `convert` and stores the result with
 * `add`; an absent optional is stored as monostate. The accessors then find the entry with `at`
 * and unwrap it with `get_as` or `opt_as`. A bad value from the page comes back as a failed
 * Result, whereas a body that asks for the wrong key or type gets an exception.
 */
#include "main/dispatch/args.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace yuvo {

// Only a view of the key is kept, so its text must outlive this object; `decode_args` passes the
// keys of the specs. Duplicates are not checked, and lookups return the first match.
void Args::add(std::string_view key, ArgValue value) {
    values_.emplace_back(key, std::move(value));
}

const ArgValue& Args::at(std::string_view key) const {
    for (const auto& [k, v] : values_)
        if (k == key) return v;
    throw std::logic_error("argument not decoded: " + std::string(key));
}

// Unlike `at`, an unknown key gives false here instead of throwing.
bool Args::has(std::string_view key) const {
    for (const auto& [k, v] : values_)
        if (k == key) return !std::holds_alternative<std::monostate>(v);
    return false;
}

namespace {
// Matches the stored alternative exactly, with no conversion between number types: a value decoded
// as Int throws when read with `u64`. Monostate throws too, so an optional argument needs an opt_
// accessor or a `has` check first.
template <class T>
const T& get_as(const ArgValue& v, std::string_view key) {
    if (auto* p = std::get_if<T>(&v)) return *p;
    throw std::logic_error("argument read with the wrong type: " + std::string(key));
}
// Only monostate becomes nullopt; a present value of another type still throws.
template <class T>
std::optional<T> opt_as(const ArgValue& v, std::string_view key) {
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return get_as<T>(v, key);
}
}  // namespace

const std::string& Args::str(std::string_view k) const {
    return get_as<std::string>(at(k), k);
}
std::optional<std::string> Args::opt_str(std::string_view k) const {
    return opt_as<std::string>(at(k), k);
}
bool Args::boolean(std::string_view k) const {
    return get_as<bool>(at(k), k);
}
std::optional<bool> Args::opt_bool(std::string_view k) const {
    return opt_as<bool>(at(k), k);
}
std::int64_t Args::i64(std::string_view k) const {
    return get_as<std::int64_t>(at(k), k);
}
// Serves UInt and UInt32 alike, since `convert` stores both as 64-bit; a UInt32 value can be
// narrowed without loss.
std::uint64_t Args::u64(std::string_view k) const {
    return get_as<std::uint64_t>(at(k), k);
}
std::optional<std::uint64_t> Args::opt_u64(std::string_view k) const {
    return opt_as<std::uint64_t>(at(k), k);
}
std::optional<double> Args::opt_num(std::string_view k) const {
    return opt_as<double>(at(k), k);
}
const std::vector<std::string>& Args::list(std::string_view k) const {
    return get_as<std::vector<std::string>>(at(k), k);
}
std::optional<std::vector<std::string>> Args::opt_list(std::string_view k) const {
    return opt_as<std::vector<std::string>>(at(k), k);
}
// The reference points into this object, so it must not be used after the Args is gone.
const Json& Args::json(std::string_view k) const {
    return get_as<Json>(at(k), k);
}
std::optional<Json> Args::opt_json(std::string_view k) const {
    return opt_as<Json>(at(k), k);
}

namespace {

const char* type_name(ArgType t) {
    switch (t) {
        case ArgType::Str:
            return "a string";
        case ArgType::Bool:
            return "a boolean";
        case ArgType::Int:
            return "an integer";
        case ArgType::UInt:
            return "an unsigned integer";
        case ArgType::UInt32:
            return "a 32-bit unsigned integer";
        case ArgType::Num:
            return "a number";
        case ArgType::StrList:
            return "a list of strings";
        case ArgType::Any:
            return "a JSON value";
    }
    return "a value";
}

// Integers arrive as JSON numbers; a page's 3 and 3.0 are the same number, 30.5 is not an
// integer. The parser keeps integral literals as integers and the rest as doubles.
std::optional<std::int64_t> as_i64(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            // Without this check 9223372036854775808 would turn negative in the cast below.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        // The bounds are uneven because -2^63 is a valid int64 while 2^63 is one past the maximum.
        // The maximum itself has no exact double, so the upper test must be ">=". Casting a double
        // outside the range is undefined behaviour.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Accepts 3 and 3.0 as 3, and refuses -1 and 30.5. A float -0.0 passes, since it is not below
// zero, and gives 0.
std::optional<std::uint64_t> as_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d >= 18446744073709551616.0)
            return std::nullopt;
        return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

// Nullopt means the value does not fit the type. Kinds are not coerced: the string "3" is no Int,
// and 1 is no Bool.
std::optional<ArgValue> convert(const Json& v, ArgType type) {
    switch (type) {
        case ArgType::Str:
            if (v.is_string()) return ArgValue{v.get<std::string>()};
            return std::nullopt;
        case ArgType::Bool:
            if (v.is_boolean()) return ArgValue{v.get<bool>()};
            return std::nullopt;
        case ArgType::Int:
            if (auto i = as_i64(v)) return ArgValue{*i};
            return std::nullopt;
        case ArgType::UInt:
            if (auto u = as_u64(v)) return ArgValue{*u};
            return std::nullopt;
        case ArgType::UInt32:
            if (auto u = as_u64(v); u && *u <= 0xFFFFFFFFull) return ArgValue{*u};
            return std::nullopt;
        case ArgType::Num:
            // Integers are accepted and stored as double, so those beyond 2^53 may be rounded.
            if (v.is_number()) return ArgValue{v.get<double>()};
            return std::nullopt;
        case ArgType::StrList: {
            if (!v.is_array()) return std::nullopt;
            std::vector<std::string> out;
            out.reserve(v.size());
            for (const auto& item : v) {
                // One item that is not a string rejects the whole list; an empty array is a valid,
                // empty list.
                if (!item.is_string()) return std::nullopt;
                out.push_back(item.get<std::string>());
            }
            return ArgValue{std::move(out)};
        }
        case ArgType::Any:
            return ArgValue{v};
    }
    return std::nullopt;
}

}  // namespace

Result<Args> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                         const Json& object) {
    Args args;
    static const Json empty = Json::object();
    const Json& obj = object.is_object() ? object : empty;
    // A command without arguments tolerates any value here, for example an array, and simply
    // ignores it.
    if (!object.is_null() && !object.is_object() && !specs.empty())
        return fail("invalid args for command " + std::string(command) +
                    ": the arguments must be an object");
    // Runs in table order, so the first failing spec decides the error. Keys of the object that no
    // spec names are ignored.
    for (const auto& spec : specs) {
        auto it = obj.find(std::string(spec.key));
        bool absent = it == obj.end();
        // Null counts as absent only for an optional key. For a required one it goes on to
        // `convert`, which refuses it for every type but Any, where it is kept as a JSON null and
        // `has` reports true.
        if (absent || (spec.optional && it->is_null())) {
            if (!spec.optional)
                return fail("invalid args `" + std::string(spec.key) + "` for command `" +
                            std::string(command) + "`: command " + std::string(command) +
                            " missing required key " + std::string(spec.key));
            // The entry is stored even without a value, so that opt_ accessors return nullopt;
            // with no entry `at` would throw.
            args.add(spec.key, std::monostate{});
            continue;
        }
        auto value = convert(*it, spec.type);
        if (!value)
            return fail("invalid args `" + std::string(spec.key) + "` for command `" +
                        std::string(command) + "`: expected " + type_name(spec.type));
        args.add(spec.key, std::move(*value));
    }
    return args;
}

}  // namespace yuvo
