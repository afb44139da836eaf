/*
 * Converts IPv4 and IPv6 addresses between text and numbers. For IPv4, ends_in_a_number decides
 * whether a name has to be an address at all, and parse_ipv4 then does the strict reading; both
 * rest on the same splitting and number parsing. The IPv6 parser fills eight 16-bit pieces from
 * left to right and moves the tail into place at the end if "::" was seen. The serialisers write
 * one canonical spelling, whichever form was read.
 */
#include "url/ip.h"

#include <vector>

namespace yuvo::url {
namespace {

// Any value from here up is out of range for every part, so counting can stop here without
// changing a verdict.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 33;

// Answers -1 both for a character that is no digit and for a digit too large for the radix, such
// as '9' in octal.
int digit_value(char c, int radix) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < radix ? v : -1;
}

// The prefix picks the radix: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" is too short for
// the octal branch and stays decimal, while a bare "0x" leaves no digits and counts as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text.starts_with('0')) {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int d = digit_value(c, radix);
        if (d < 0) return std::nullopt;
        // Once the value is too big it stops growing, which prevents overflow on long input, but
        // the loop goes on so that a later bad digit is still refused.
        if (value < kTooBig) value = value * radix + d;
    }
    return value;
}

// Gives at least one part, so callers may use back() freely. "1.2." gives "1", "2" and an empty
// part.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

int hex_digit(char c) {
    return digit_value(c, 16);
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
    auto parts = split_on_dots(domain);
    // One trailing dot is ignored, but an empty name has no last part to test. With two trailing
    // dots the last part is still empty, and the answer is false.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // Plain digits count even where the number parser would refuse them. "09" is not valid octal,
    // yet it must answer true here so that the host is rejected as a bad address and not accepted
    // as a name.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    auto parts = split_on_dots(text);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    const std::uint64_t last = numbers.back();
    // The last number fills all the bytes the earlier ones leave. With four numbers it must be
    // below 2^8, with two below 2^24, and a single number may use the full 32 bits.
    if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = last;
    // Earlier numbers take the bytes from the top down: "1.2.3" is 1 << 24 plus 2 << 16 plus 3,
    // which is 1.2.0.3.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
    Ipv6 address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Reads past the end give NUL, which is neither a colon nor a digit, so the lookahead below
    // needs no bounds checks.
    auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    const auto end = text.size();

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // The "::" takes up one zero piece itself, and compress holds the index just after it.
        compress = ++piece;
    }
    while (p < end) {
        if (piece == 8) return std::nullopt;
        if (text[p] == ':') {
            // A second "::" would leave the number of zeros on each side ambiguous.
            if (compress >= 0) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits; a fifth is then neither a dot nor a colon and is refused below.
        while (length < 4 && p < end && hex_digit(text[p]) >= 0) {
            value = value * 16 + hex_digit(text[p]);
            ++p;
            ++length;
        }
        if (p < end && text[p] == '.') {
            // An IPv4 address in the last 32 bits ("::ffff:1.2.3.4"): plain decimal only.
            if (length == 0) return std::nullopt;
            // The digits were read as hexadecimal, so step back and read them again as decimal.
            p -= length;
            // The IPv4 tail fills two pieces, so it can start at index 6 at the latest.
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < end) {
                int v4_piece = -1;
                if (numbers_seen > 0) {
                    if (text[p] == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    int number = text[p] - '0';
                    if (v4_piece < 0)
                        v4_piece = number;
                    else if (v4_piece == 0)
                        return std::nullopt;  // no leading zeros
                    else
                        v4_piece = v4_piece * 10 + number;
                    if (v4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share a piece, the first in the high byte: "1.2" gives
                // 0x0102.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (p < end && text[p] == ':') {
            ++p;
            // A single colon at the end is refused, as in "1:". In "1::" another colon follows,
            // and the next round reads it as the compression.
            if (p == end) return std::nullopt;
        } else if (p < end) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress >= 0) {
        // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap.
        // For "1::2", piece is 3 and compress is 2, so one swap moves the 2 from index 2 to index
        // 7.
        int swaps = piece - compress;
        for (int i = 7; i != 0 && swaps > 0; --i, --swaps)
            std::swap(address[i], address[compress + swaps - 1]);
    } else if (piece != 8) {
        // Without "::" the text must spell out all eight pieces; an IPv4 tail counts as two.
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // Starting best at 1 keeps a lone zero piece written as "0", and the strict comparison below
    // lets the first of two equally long runs win.
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // The piece before has already written its own colon, so one more completes the "::";
            // at the very start both are needed. The pieces 1,0,0,2,0,0,0,3 come out as
            // "1:0:0:2::3".
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        std::string piece;
        // Digits come out lowest first and are put in front, so no leading zeros appear; the empty
        // test makes a zero piece still give one "0".
        for (unsigned v = address[i]; v || piece.empty(); v >>= 4)
            piece.insert(0, 1, kHex[v & 0xF]);
        out += piece;
        if (i != 7) out += ':';
    }
    return out;
}

}  // namespace yuvo::url
