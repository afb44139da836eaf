// The address parser: one pass over the text, a state per component, as browsers parse.
#include "url/url.h"

#include <cstddef>
#include <vector>

#include "url/host.h"
#include "url/percent.h"
#include "url/utf8.h"

namespace yuvo::url {
namespace {

// The scheme picks the route: "file" goes to File, other special schemes to
// SpecialAuthoritySlashes, a scheme followed by "/" to PathOrAuthority, the rest to OpaquePath. An
// authority is read by Authority, Host and, after a ":", Port; PathStart then leads on to the
// path, query or fragment.
enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Negative, so it differs from every byte value 0 to 255; a NUL inside the text is an ordinary
// character, not the end.
constexpr int kEof = -1;

// The address while it is being read; the path stays a list so that ".." can drop a segment.
struct Draft {
    std::string scheme;
    std::string username;
    std::string password;
    // Unset means that no authority was read, "" that the host is empty; finish turns this
    // difference into has_host.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    // Each entry is written with a "/" before it, so an empty last entry is a trailing slash:
    // {"a", ""} becomes "/a/".
    std::vector<std::string> segments;
    // When set, finish takes the path from opaque_path and ignores segments.
    bool opaque = false;
    std::string opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Takes an int so that kEof can be passed in and simply fails the test.
bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
char to_lower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// For these schemes parse reads "\" as "/" up to the query, encodes "'" in the query and gives the
// path at least one segment.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// The nullopt of other schemes compares unequal to any port, so an explicit port of theirs is
// kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(static_cast<unsigned char>(a[i])) !=
            to_lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The Path state leaves "%" unencoded in its buffer, so a written "%2e" or "%2E" arrives here
// intact and counts as a dot.
bool is_single_dot(std::string_view s) {
    return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// "C:" or "C|": file: paths keep a leading drive letter, written with ":", even against "..".
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

// Enough for stored segments, because the Path state rewrites a leading "C|" to "C:" before it
// stores it.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

void shorten_path(Draft& d) {
    if (d.scheme == "file" && d.segments.size() == 1 &&
        is_normalized_windows_drive_letter(d.segments[0]))
        return;
    if (!d.segments.empty()) d.segments.pop_back();
}

bool is_c0_control_or_space(char c) {
    // Without the cast, bytes from 0x80 up could be negative as char and would be trimmed as
    // controls.
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string preprocess(std::string_view input) {
    // Repair has to come before the removal of line breaks: in "\xC3\n\xA9" both halves become
    // U+FFFD, whereas removing the "\n" first would join them into a valid character.
    std::string text = to_valid_utf8(input);
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_c0_control_or_space(text[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(text[end - 1])) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
    return out;
}

Url finish(Draft d) {
    Url url;
    url.scheme = std::move(d.scheme);
    url.username = std::move(d.username);
    url.password = std::move(d.password);
    url.has_host = d.host.has_value();
    url.host = d.host.value_or("");
    url.port = d.port;
    if (d.opaque) {
        url.path = std::move(d.opaque_path);
    } else {
        for (const auto& segment : d.segments) url.path += "/" + segment;
    }
    url.query = std::move(d.query);
    url.fragment = std::move(d.fragment);
    return url;
}

}  // namespace

// Each round hands one character, or kEof, to the current state. A state that meets a character
// belonging to the next one switches state and does --p, so that the loop's ++p brings the same
// character round again. `buffer` holds the component being read and must be empty at a handover,
// unless the next state is meant to continue it.
std::optional<Url> parse(std::string_view raw) {
    const std::string input = preprocess(raw);
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    Draft d;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    bool special = false;

    for (std::ptrdiff_t p = 0;; ++p) {
        // The cast keeps bytes from 0x80 up positive, so that 0xFF is not mistaken for kEof.
        const int c = p < n ? static_cast<unsigned char>(input[p]) : kEof;
        auto next_is = [&](char ch) { return p + 1 < n && input[p + 1] == ch; };
        // Where the authority, host and port end; "\" counts as "/" in special schemes.
        const bool ends_authority =
            c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');

        switch (state) {
            case State::SchemeStart:
                // Without a base address, only text that begins with a scheme can be parsed.
                if (!is_alpha(c)) return std::nullopt;
                buffer += to_lower(c);
                state = State::Scheme;
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(c);
                    break;
                }
                // The end of the text lands here too, so "http" without a ":" is refused.
                if (c != ':') return std::nullopt;
                d.scheme = std::move(buffer);
                buffer.clear();
                special = is_special(d.scheme);
                if (d.scheme == "file") {
                    state = State::File;
                } else if (special) {
                    state = State::SpecialAuthoritySlashes;
                } else if (next_is('/')) {
                    // The extra step consumes the "/" just seen, so the next state looks at the
                    // character after it.
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    d.opaque = true;
                    state = State::OpaquePath;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && next_is('/'))
                    ++p;
                else
                    --p;
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    // The "/" consumed before this state opened the path, so in "foo:/x" the "x"
                    // starts the first segment and host stays unset.
                    state = State::Path;
                    --p;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // Only the last "@" ends the user info; earlier ones belong to it.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    // The first ":" splits name from password and is dropped; later ones are
                    // encoded, so "u:p:q@" gives "u" and "p%3Aq". The flag outlives this "@":
                    // "a:b@c@h" has the password "b%40c".
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_append(password_token_seen ? d.password : d.username,
                                              static_cast<unsigned char>(b), EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (ends_authority) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    // Read the text after the user info again, now as host and port.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Host:
                // Colons within brackets belong to an IPv6 address: "[::1]:80" leaves only the
                // last one to start the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    d.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (ends_authority) {
                    --p;
                    if (special && buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    d.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (ends_authority) {
                    if (!buffer.empty()) {
                        unsigned long value = 0;
                        for (char digit : buffer) {
                            value = value * 10 + static_cast<unsigned long>(digit - '0');
                            // Checked after every digit, so a long run of digits cannot overflow
                            // value, while leading zeros do no harm: "00080" is 80.
                            if (value > 65535) return std::nullopt;
                        }
                        auto port = static_cast<std::uint16_t>(value);
                        if (default_port(d.scheme) == port)
                            d.port.reset();
                        else
                            d.port = port;
                        // The path is collected in the same buffer, and digits left here would
                        // become the start of its first segment.
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;

            case State::File:
                // Set before anything else is read, so "file:x" and "file:/x", which skip
                // FileHost, also have an empty host; both get the path "/x".
                d.host = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    // The delimiter is left for Path or PathStart, which need it to tell a path
                    // from a query or fragment.
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C:/x" names a drive, not a host: the buffer becomes the
                        // first path segment.
                        state = State::Path;
                    } else {
                        if (!buffer.empty()) {
                            auto host = parse_host(buffer, false);
                            if (!host) return std::nullopt;
                            d.host = *host == "localhost" ? "" : std::move(*host);
                            buffer.clear();
                        }
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::PathStart:
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    d.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    d.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    // A "/" is consumed as the opening of the first segment; anything else is that
                    // segment's first character and must be read again.
                    if (c != '/') --p;
                }
                break;

            case State::Path:
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    // Tells whether another segment follows. A dot segment that ends the path
                    // leaves an empty entry in its place, so "/a/b/.." becomes "/a/" and not "/a".
                    const bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(d);
                        if (!slash) d.segments.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        if (!slash) d.segments.emplace_back();
                    } else {
                        if (d.scheme == "file" && d.segments.empty() &&
                            is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        d.segments.push_back(std::move(buffer));
                    }
                    // Needed after the move as well, since a moved-from string has no specified
                    // content.
                    buffer.clear();
                    if (c == '?') {
                        // Assigned before the switch, because the Query state appends through
                        // *d.query; this also makes a bare "?" an empty query instead of none.
                        d.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        d.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    // Encoded while being collected, so the dot and drive letter tests above see
                    // encoded text.
                    percent_encode_append(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    d.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    d.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    // Only controls and non-ASCII bytes are encoded, so spaces and quotes in a
                    // "javascript:" address stay as written.
                    percent_encode_append(d.opaque_path, static_cast<unsigned char>(c),
                                          EncodeSet::C0Control);
                }
                break;

            case State::Query:
                // A further "?" is plain query text; only "#" ends the query.
                if (c == '#') {
                    d.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    percent_encode_append(*d.query, static_cast<unsigned char>(c),
                                          special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                }
                break;

            case State::Fragment:
                // Nothing ends a fragment but the end of the text, so a second "#" is kept in it.
                if (c != kEof)
                    percent_encode_append(*d.fragment, static_cast<unsigned char>(c),
                                          EncodeSet::Fragment);
                break;
        }
        if (p >= n) break;
    }
    return finish(std::move(d));
}

}  // namespace yuvo::url
