/*
 * Turns the bytes of one HTTP answer, in whatever pieces they arrive, into a status and a body.
 * take() adds each piece to pending_ and runs advance(), a loop over phase_ that consumes from
 * used_ onward: `continue` goes on to the next phase with bytes already here, while `break` ends
 * the round until more come. read_head() chooses the phase after the head, and so how the end of
 * the body is found. A body without a stated end finishes only through closed(). Once reached,
 * done and broken are final.
 */
#include "handwritten_answer_reader.h"

#include <algorithm>

namespace yuvo::bench {

namespace {

// Bounds a chunk-size line with its extensions, so that a peer that sends no LF cannot make
// pending_ grow without end.
constexpr std::size_t kMaxChunkLine = 4096;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only `a` is folded, and only its ASCII letters; `lower` must already be in lower case.
bool same_name(std::string_view a, std::string_view lower) {
    return a.size() == lower.size() &&
           std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) == y;
           });
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A line as read up to its LF, without the CR that may end it.
std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

HttpAnswerReader::Step HttpAnswerReader::take(std::string_view bytes) {
    if (phase_ == Phase::done) return Step::done;
    if (phase_ == Phase::broken) return Step::broken;
    pending_.append(bytes);
    return advance();
}

HttpAnswerReader::Step HttpAnswerReader::closed() {
    if (phase_ == Phase::to_close || phase_ == Phase::done) {
        phase_ = Phase::done;
        return Step::done;
    }
    // A close inside a counted body, a chunk or the head ends here, so a truncated answer does not
    // pass for a whole one.
    return fail();
}

HttpAnswerReader::Step HttpAnswerReader::fail() {
    phase_ = Phase::broken;
    return Step::broken;
}

// The line is a view into pending_, good only until pending_ is next changed. `limit` counts a CR
// but not the LF.
HttpAnswerReader::Line HttpAnswerReader::next_line(std::string_view& line, std::size_t limit) {
    const auto end = pending_.find('\n', used_);
    // An overlong line is refused without waiting for its LF. With limit 1, "\r" is wanting,
    // "\r\n" is read and "ab" is too_long.
    if (end == std::string::npos || end - used_ > limit)
        return pending_.size() - used_ > limit ? Line::too_long : Line::wanting;
    line = strip_cr(std::string_view(pending_).substr(used_, end - used_));
    used_ = end + 1;
    return Line::read;
}

bool HttpAnswerReader::take_counted() {
    // The minimum is taken in 64 bits before narrowing. With left_ at 10 and 4 bytes pending, 4
    // move, left_ becomes 6 and the phase stays.
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, pending_.size() - used_));
    body_.append(pending_, used_, n);
    used_ += n;
    left_ -= n;
    return left_ == 0;
}

HttpAnswerReader::Step HttpAnswerReader::advance() {
    for (;;) {
        switch (phase_) {
            case Phase::head: {
                // The head ends with its first empty line; scanned_ is where the line being
                // searched begins.
                if (scanned_ < used_) scanned_ = used_;
                bool found = false;
                for (;;) {
                    const auto end = pending_.find('\n', scanned_);
                    if (end == std::string::npos) break;
                    const bool empty =
                        strip_cr(std::string_view(pending_).substr(scanned_, end - scanned_))
                            .empty();
                    if (empty && scanned_ == used_) return fail();  // no status line
                    if (empty) {
                        if (!read_head(std::string_view(pending_).substr(used_, scanned_ - used_)))
                            return fail();
                        used_ = end + 1;
                        scanned_ = used_;
                        found = true;
                        break;
                    }
                    // Only whole lines are passed over, so a line cut off between two pieces is
                    // searched again from its start.
                    scanned_ = end + 1;
                }
                if (!found) {
                    if (pending_.size() - used_ > kMaxHeadBytes) return fail();
                    break;
                }
                // After an interim answer phase_ is still head, so the loop looks for the next
                // head right behind it in the same buffer.
                continue;
            }
            case Phase::length:
                if (take_counted()) phase_ = Phase::done;
                break;
            case Phase::chunk_size: {
                std::string_view line;
                const auto got = next_line(line, kMaxChunkLine);
                if (got == Line::too_long) return fail();
                if (got == Line::wanting) break;
                std::uint64_t size = 0;
                std::size_t digits = 0;
                for (char c : line) {
                    int v = is_digit(c)              ? c - '0'
                            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                     : -1;
                    if (v < 0) break;
                    // Fifteen hex digits are 60 bits, so the multiplication below cannot overflow.
                    // Leading zeros count too.
                    if (++digits > 15) return fail();  // more than any answer could hold
                    size = size * 16 + static_cast<std::uint64_t>(v);
                }
                if (digits == 0) return fail();
                // Blanks or an extension after ';' may follow the digits and are ignored: "1A;x"
                // gives 26, while "1G" is refused.
                const auto rest = trim(line.substr(digits));
                if (!rest.empty() && rest.front() != ';') return fail();
                left_ = size;
                // A chunk of size 0 ends the data; what follows it is trailer lines, not a chunk
                // end.
                phase_ = size == 0 ? Phase::trailers : Phase::chunk_data;
                continue;
            }
            case Phase::chunk_data:
                if (!take_counted()) break;
                phase_ = Phase::chunk_end;
                continue;
            case Phase::chunk_end: {
                std::string_view line;
                // Only a CR may stand before the LF here, hence the limit of 1; any other single
                // byte passes the limit but fails the check for an empty line.
                const auto got = next_line(line, 1);
                if (got == Line::too_long) return fail();
                if (got == Line::wanting) break;
                if (!line.empty()) return fail();
                phase_ = Phase::chunk_size;
                continue;
            }
            case Phase::trailers: {
                std::string_view line;
                const auto got = next_line(line, kMaxHeadBytes);
                if (got == Line::too_long) return fail();
                if (got == Line::wanting) break;
                // Trailer fields are read only to find the empty line after them; their content is
                // dropped.
                if (line.empty()) phase_ = Phase::done;
                continue;
            }
            case Phase::to_close:
                body_.append(pending_, used_, std::string::npos);
                used_ = pending_.size();
                break;
            case Phase::done:
                return Step::done;
            case Phase::broken:
                return Step::broken;
        }
        break;
    }
    // What was read is dropped; a partial line or head waits for the next bytes.
    if (phase_ == Phase::done) return Step::done;
    pending_.erase(0, used_);
    // scanned_ moves back with the text it points into. After a 25-byte interim head and a 17-byte
    // status line it goes from 42 to 17. In the body phases used_ may be ahead of it, and the
    // minimum keeps the subtraction from wrapping.
    scanned_ -= std::min(scanned_, used_);
    used_ = 0;
    return Step::more;
}

bool HttpAnswerReader::read_head(std::string_view head) {
    auto take_line = [&head](std::string_view& line) {
        const auto end = head.find('\n');
        line = strip_cr(head.substr(0, end));
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    };
    std::string_view line;
    take_line(line);
    // "HTTP/1.x NNN" and an optional reason after a space.
    if (line.size() < 12 || !line.starts_with("HTTP/1.") || !is_digit(line[7]) || line[8] != ' ' ||
        !is_digit(line[9]) || !is_digit(line[10]) || !is_digit(line[11]) ||
        (line.size() > 12 && line[12] != ' '))
        return false;
    const int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (status < 100) return false;

    bool has_length = false;
    std::uint64_t length = 0;
    bool has_coding = false;
    bool chunked = false;
    while (!head.empty()) {
        take_line(line);
        // A folded continuation line or a line without a name adds nothing that matters here.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = trim(line.substr(0, colon));
        const auto value = trim(line.substr(colon + 1));
        if (same_name(name, "content-length")) {
            // Eighteen decimal digits fit in 64 bits, so the sum below cannot overflow. Signs and
            // comma lists are refused as well.
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(), is_digit))
                return false;
            std::uint64_t n = 0;
            for (char c : value) n = n * 10 + static_cast<std::uint64_t>(c - '0');
            // A repeated length is accepted if it agrees; two different ones would leave the end
            // of the body ambiguous.
            if (has_length && n != length) return false;
            has_length = true;
            length = n;
        } else if (same_name(name, "transfer-encoding")) {
            has_coding = true;
            // The last coding decides the framing: "gzip, chunked" is read as chunks, and the gzip
            // layer stays in the body undecoded.
            const auto comma = value.rfind(',');
            const auto last =
                trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
            chunked = same_name(last, "chunked");
        }
    }

    if (status < 200) return true;  // interim: the answer's own head follows
    status_ = status;
    head_complete_ = true;
    // These two statuses have no body, whatever their headers say, so waiting for one would hang.
    if (status == 204 || status == 304) {
        phase_ = Phase::done;
    } else if (has_coding) {
        // A transfer coding takes precedence over Content-Length. If chunked is not the last
        // coding, only the close marks the end.
        phase_ = chunked ? Phase::chunk_size : Phase::to_close;
    } else if (has_length) {
        left_ = length;
        phase_ = length == 0 ? Phase::done : Phase::length;
        // The length is merely the peer's claim, so at most 1 MiB is reserved ahead; a longer body
        // grows as it arrives.
        body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
    } else {
        phase_ = Phase::to_close;
    }
    return true;
}

}  // namespace yuvo::bench
