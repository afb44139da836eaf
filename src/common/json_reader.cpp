/*
 * Turns JSON text into a Json value in one pass over the bytes, with explicit stacks where a
 * recursive parser would use the call stack. Finished values and pending keys wait on stacks
 * shared by every open container; when a bracket closes, the members above the container's
 * recorded start move into it, and it takes their place as one value. The reading steps share one
 * cursor, and a false from one ends the whole read without putting the cursor back. The entry
 * points then report nothing or give the library the text again from its start.
 */
#include "common/json_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "common/unicode.h"

namespace yuvo {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one code point in its shortest UTF-8 form: 0x20AC takes the third branch and becomes E2
// 82 AC. Surrogates would be encoded like other values there, so the caller must have ruled them
// out.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A container being read: where its members begin on the shared stacks.
struct Open {
    bool object;
    // Size of `values_` when the container opened; everything from this index up is its members.
    std::size_t values;
    // The same for `keys_`. In an object, key number i from here belongs to value number i from
    // `values`.
    std::size_t keys;
};

// Good for one read: read() moves its result out and the cursor is never reset. It points into the
// caller's text without copying it, so the text must outlive the reader.
class Reader {
  public:
    Reader(std::string_view text, int max_depth)
        : at_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

    std::optional<Json> read();

  private:
    void skip_space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }
    bool next_is(char c) const { return at_ < end_ && *at_ == c; }

    bool read_key();
    bool read_string(std::string& out);
    bool read_escape(std::string& out);
    bool read_hex4(char32_t& out);
    bool read_number(Json& out);
    bool read_literal(std::string_view word);
    bool read_scalar(Json& out);
    bool close(const Open& open);

    // The next byte to read. It never passes `end_`, and each look at it is preceded by a bounds
    // test.
    const char* at_;
    const char* end_;
    int max_depth_;
    std::vector<Open> open_;
    std::vector<Json> values_;
    std::vector<std::string> keys_;
};

// Moves the cursor only once all four digits are good; "00e9" gives 0xE9.
bool Reader::read_hex4(char32_t& out) {
    if (end_ - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(at_[i]);
        if (digit < 0) return false;
        out = (out << 4) | static_cast<char32_t>(digit);
    }
    at_ += 4;
    return true;
}

// After the backslash. A surrogate escape counts only as the high half of a pair directly
// followed by its low half; anything else about surrogates is left to the library.
bool Reader::read_escape(std::string& out) {
    // The backslash may have been the last byte of the text.
    if (at_ == end_) return false;
    const char c = *at_++;
    switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    char32_t cp = 0;
    if (!read_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        char32_t low = 0;
        if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
        at_ += 2;
        if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        // Each half carries ten bits above the 0x10000 base: D83D and DE00 give 0x10000 + 0xF400 +
        // 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
}

// At the opening quote. Runs of plain bytes are copied whole.
bool Reader::read_string(std::string& out) {
    ++at_;
    const char* run = at_;
    while (at_ < end_) {
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"') {
            // `run` marks the first byte not yet copied, so a string without escapes is copied in
            // a single append.
            out.append(run, at_);
            ++at_;
            return true;
        }
        if (c == '\\') {
            out.append(run, at_);
            ++at_;
            if (!read_escape(out)) return false;
            // The next run starts behind the escape, or its source characters would be copied as
            // well as its meaning.
            run = at_;
        } else if (c < 0x20) {
            // JSON allows control characters in a string only as escapes.
            return false;
        } else if (c < 0x80) {
            ++at_;
        } else {
            // Well-formed UTF-8 only, as the library's reader requires.
            const std::size_t length = utf8_sequence_length(
                std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0);
            if (length == 0) return false;
            at_ += length;
        }
    }
    return false;
}

// Pushes the key before its value is read, which keeps both stacks in step, and leaves the cursor
// where the value must start. An object's first key and the key after each comma both come through
// here.
bool Reader::read_key() {
    if (!next_is('"')) return false;
    keys_.emplace_back();
    if (!read_string(keys_.back())) return false;
    skip_space();
    if (!next_is(':')) return false;
    ++at_;
    skip_space();
    return true;
}

// The number grammar of JSON. An integer is what the library makes of it while it fits its
// integer types; past them, and for a decimal number whose nearest double is out of range,
// the library is asked.
bool Reader::read_number(Json& out) {
    const char* start = at_;
    const bool negative = next_is('-');
    if (negative) ++at_;
    // The magnitude is parsed without its sign, as from_chars takes no minus for an unsigned type.
    const char* digits = at_;
    // A leading zero stands alone: in "01" the number ends after the 0, and the caller then
    // refuses the 1 because it is no separator.
    if (next_is('0')) {
        ++at_;
    } else if (at_ < end_ && *at_ >= '1' && *at_ <= '9') {
        while (at_ < end_ && is_digit(*at_)) ++at_;
    } else {
        return false;
    }
    const char* digits_end = at_;
    bool decimal = false;
    if (next_is('.')) {
        decimal = true;
        ++at_;
        if (at_ == end_ || !is_digit(*at_)) return false;
        while (at_ < end_ && is_digit(*at_)) ++at_;
    }
    if (next_is('e') || next_is('E')) {
        decimal = true;
        ++at_;
        if (next_is('+') || next_is('-')) ++at_;
        if (at_ == end_ || !is_digit(*at_)) return false;
        while (at_ < end_ && is_digit(*at_)) ++at_;
    }
    // A fraction or an exponent makes a double even when the value is whole: "1e2" becomes 100.0,
    // not the integer 100.
    if (decimal) {
        double value = 0;
        auto [end, error] = std::from_chars(start, at_, value);
        if (error != std::errc() || end != at_) return false;
        out = value;
        return true;
    }
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits, digits_end, magnitude);
    // Fails past 64 bits, first at 18446744073709551616.
    if (error != std::errc() || end != digits_end) return false;
    if (!negative) {
        out = static_cast<Json::number_unsigned_t>(magnitude);
        return true;
    }
    constexpr auto kLowest = std::numeric_limits<Json::number_integer_t>::min();
    if (magnitude > static_cast<std::uint64_t>(kLowest)) return false;
    // The lowest value has magnitude 9223372036854775808, one more than the signed type can hold,
    // so it can't be made by negating and is given directly.
    out = magnitude == static_cast<std::uint64_t>(kLowest)
              ? kLowest
              : -static_cast<Json::number_integer_t>(magnitude);
    return true;
}

// Doesn't look at what follows the word: "truex" passes here and fails in read(), which expects a
// separator or an end.
bool Reader::read_literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word)
        return false;
    at_ += word.size();
    return true;
}

// `out` may already be set when this returns false, as for "tru", so it counts only on true.
bool Reader::read_scalar(Json& out) {
    if (at_ == end_) return false;
    switch (*at_) {
        case '"': {
            std::string text;
            if (!read_string(text)) return false;
            out = std::move(text);
            return true;
        }
        case 't':
            out = true;
            return read_literal("true");
        case 'f':
            out = false;
            return read_literal("false");
        case 'n':
            out = nullptr;
            return read_literal("null");
        default:
            // Also where a missing value ends up: in "[1,]" the bracket is neither a minus nor a
            // digit, and the read fails.
            return read_number(out);
    }
}

// Replaces the members of `open` on the stacks by the container they make. The library keeps
// the first place and the last value of a key given twice; such an object is left to it.
bool Reader::close(const Open& open) {
    // Inner containers have already shrunk to one value each, so this counts direct members only:
    // {"a":[1,2],"b":3} gives 2.
    const std::size_t count = values_.size() - open.values;
    auto first = values_.begin() + static_cast<std::ptrdiff_t>(open.values);
    Json container;
    if (open.object) {
        auto key = keys_.begin() + static_cast<std::ptrdiff_t>(open.keys);
        // Up to 16 keys are compared pairwise, at most 120 comparisons and no allocation; larger
        // objects use a hash set to avoid quadratic time.
        if (count <= 16) {
            for (std::size_t i = 1; i < count; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (key[static_cast<std::ptrdiff_t>(i)] == key[static_cast<std::ptrdiff_t>(j)])
                        return false;
        } else {
            // The views point into `keys_`, so the keys may be moved out only after this check is
            // over.
            std::unordered_set<std::string_view> seen;
            seen.reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                if (!seen.insert(key[static_cast<std::ptrdiff_t>(i)]).second) return false;
        }
        container = Json::object();
        // The members are known to differ: appended directly, without the map's search for
        // an equal key before each one.
        auto& members =
            static_cast<Json::object_t::Container&>(container.get_ref<Json::object_t&>());
        members.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            members.emplace_back(std::move(key[static_cast<std::ptrdiff_t>(i)]),
                                 std::move(first[static_cast<std::ptrdiff_t>(i)]));
        keys_.resize(open.keys);
    } else {
        container = Json::array();
        auto& items = container.get_ref<Json::array_t&>();
        items.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            items.push_back(std::move(first[static_cast<std::ptrdiff_t>(i)]));
    }
    // Drops the moved-from members before the container is pushed, so it lands at the index where
    // its first member stood. `first` is invalid from here on.
    values_.resize(open.values);
    values_.push_back(std::move(container));
    return true;
}

std::optional<Json> Reader::read() {
    skip_space();
    for (;;) {
        // A value is due.
        if (next_is('[') || next_is('{')) {
            // Tested before the push: with a `max_depth` of 1, "[1]" is read and "[[1]]" is not.
            // With 0 only scalars are read.
            if (open_.size() >= static_cast<std::size_t>(max_depth_)) return std::nullopt;
            const bool object = *at_ == '{';
            ++at_;
            // The sizes must be taken before read_key() pushes the first key, or close() would
            // miss that key.
            open_.push_back({object, values_.size(), keys_.size()});
            skip_space();
            if (next_is(object ? '}' : ']')) {
                ++at_;
                // close() leaves `open_` alone, so the reference stays valid; the entry is popped
                // afterwards.
                if (!close(open_.back())) return std::nullopt;
                open_.pop_back();
            } else {
                if (object && !read_key()) return std::nullopt;
                continue;
            }
        } else {
            Json value;
            if (!read_scalar(value)) return std::nullopt;
            values_.push_back(std::move(value));
        }
        // After a value: a separator, the end of its container, or the end of the text.
        for (;;) {
            skip_space();
            if (open_.empty()) {
                if (at_ != end_) return std::nullopt;
                // With nothing open, everything read has been folded into this one value.
                return std::move(values_.back());
            }
            const Open open = open_.back();
            if (next_is(',')) {
                ++at_;
                skip_space();
                if (open.object && !read_key()) return std::nullopt;
                // Back to the outer loop, where a value must follow; that is how a trailing comma
                // in an array is refused. In an object read_key() has already refused it.
                break;
            }
            if (!next_is(open.object ? '}' : ']')) return std::nullopt;
            ++at_;
            if (!close(open)) return std::nullopt;
            // The closed container is itself a finished value, so the inner loop goes on: "]]"
            // closes two levels in two turns.
            open_.pop_back();
        }
    }
}

}  // namespace

std::optional<Json> read_common_json(std::string_view text, int max_depth) {
    return Reader(text, max_depth).read();
}

// `max_depth` bounds only the quick read; text nested deeper still goes to the library, which
// starts again at the first byte.
Json read_json_text(std::string_view text, int max_depth) {
    if (auto value = read_common_json(text, max_depth)) return std::move(*value);
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace yuvo
