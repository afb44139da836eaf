/*
 * Checks JSON text in one pass without building a tree or recursing. is_plain_json_text picks a
 * token by its first character, Scanner moves a single index past it, and a string of open
 * brackets remembers the nesting. The check is narrower than JSON itself: "-0", long numbers,
 * exponents of three or more digits and surrogate escapes are refused, so false does not prove the
 * text invalid. A failed step leaves the index wherever it stopped, and the scan ends there.
 */
#include "common/json_check.h"

#include <string>

#include "common/unicode.h"

namespace yuvo {

namespace {

// Counts the whole number as written, with its sign, point and exponent.
constexpr std::size_t kMaxNumberChars = 40;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Call only after is_hex: any other character would be taken for a capital letter.
int hex_value(char c) {
    return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : t_(text) {}

    bool at_end() const { return i_ == t_.size(); }
    // The zero byte at the end starts no token and is no digit, so callers need no separate test
    // for the end. A real zero byte in the text looks the same and is refused too.
    char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
    bool eat(char c) {
        if (at_end() || t_[i_] != c) return false;
        ++i_;
        return true;
    }

    void white_space() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
            ++i_;
    }

    bool literal(std::string_view word) {
        // A remainder shorter than the word simply compares unequal. What follows the word is left
        // to the caller: in "truex" the "x" fails as a missing separator.
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // '-'? ('0' | [1-9][0-9]*) ('.' [0-9]+)? ([eE] [+-]? [0-9]+)?
    bool number() {
        const std::size_t start = i_;
        const bool negative = eat('-');
        const bool zero = eat('0');
        if (zero) {
            // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
            if (is_digit(peek())) return false;
        } else if (is_digit(peek())) {
            while (is_digit(peek())) ++i_;
        } else {
            return false;
        }
        // Cleared by a fraction or an exponent, so the sign rule below refuses "-0" but lets
        // "-0.0" through.
        bool plain_integer = true;
        if (eat('.')) {
            plain_integer = false;
            if (!is_digit(peek())) return false;
            while (is_digit(peek())) ++i_;
        }
        if (peek() == 'e' || peek() == 'E') {
            plain_integer = false;
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            const std::size_t digits = i_;
            while (is_digit(peek())) ++i_;
            // One or two exponent digits are needed, leading zeros counted: "1e05" passes, "1e"
            // and "1e005" do not.
            if (i_ == digits || i_ - digits > 2) return false;
        }
        if (negative && zero && plain_integer) return false;  // "-0": readers differ on its sign
        return i_ - start <= kMaxNumberChars;
    }

    // On success the index stands just past the closing quote.
    bool string() {
        if (!eat('"')) return false;
        while (i_ < t_.size()) {
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\\') {
                // Taking the whole escape at once keeps an escaped quote from ending the string.
                if (!escape()) return false;
            } else if (c < 0x20) {
                // JSON allows control characters in a string only as escapes.
                return false;
            } else if (c < 0x80) {
                ++i_;
            } else {
                const std::size_t length = utf8_sequence_length(t_, i_);
                if (length == 0) return false;
                i_ += length;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    // A member's name and the colon after it, with the white space around them.
    bool member_name() {
        if (!string()) return false;
        white_space();
        if (!eat(':')) return false;
        white_space();
        return true;
    }

  private:
    bool escape() {
        if (i_ + 1 >= t_.size()) return false;
        const char e = t_[i_ + 1];
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
            e == 't') {
            i_ += 2;
            return true;
        }
        // The whole escape takes six bytes, from the backslash to the fourth digit, and may end
        // exactly at the end of the text.
        if (e != 'u' || i_ + 6 > t_.size()) return false;
        int code = 0;
        for (std::size_t k = i_ + 2; k < i_ + 6; ++k) {
            if (!is_hex(t_[k])) return false;
            code = code * 16 + hex_value(t_[k]);
        }
        if (code >= 0xD800 && code <= 0xDFFF) return false;  // left to a full read
        i_ += 6;
        return true;
    }

    std::string_view t_;
    // Offset of the next unread byte, at most the size of the text.
    std::size_t i_ = 0;
};

}  // namespace

// With max_depth 1, "[1]" passes and "[[]]" does not; with 0 only a bare string, number or literal
// can pass.
bool is_plain_json_text(std::string_view text, int max_depth) {
    Scanner s(text);
    std::string open;  // '{' or '[' per open container
    s.white_space();
    for (;;) {
        // A value.
        const char c = s.peek();
        if (c == '{' || c == '[') {
            // Tested before the bracket is taken, so an empty container counts towards the depth
            // as well.
            if (static_cast<int>(open.size()) >= max_depth) return false;
            s.eat(c);
            s.white_space();
            // An empty container is a whole value; any other opens for its members.
            if (!s.eat(c == '{' ? '}' : ']')) {
                open.push_back(c);
                // An object's first name is read here and later ones after their comma, so the
                // outer loop starts at a value each time.
                if (c == '{' && !s.member_name()) return false;
                continue;
            }
        } else if (c == '"') {
            if (!s.string()) return false;
        } else if (c == 't') {
            if (!s.literal("true")) return false;
        } else if (c == 'f') {
            if (!s.literal("false")) return false;
        } else if (c == 'n') {
            if (!s.literal("null")) return false;
        } else if (c == '-' || is_digit(c)) {
            if (!s.number()) return false;
        } else {
            return false;
        }
        // After a value: close what ends here, then a separator before the next value.
        for (;;) {
            s.white_space();
            // Once the outermost value is complete, only white space may follow.
            if (open.empty()) return s.at_end();
            const char top = open.back();
            if (s.eat(top == '{' ? '}' : ']')) {
                open.pop_back();
                // The closed container is itself a finished value, so its parent is looked at
                // next: "[[1]]" closes twice here.
                continue;
            }
            // A comma promises another value: in "[1,]" the outer loop meets the bracket where a
            // value must start and refuses it.
            if (!s.eat(',')) return false;
            s.white_space();
            if (top == '{' && !s.member_name()) return false;
            break;
        }
    }
}

}  // namespace yuvo
