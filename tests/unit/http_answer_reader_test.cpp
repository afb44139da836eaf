// The answer reader sees bytes in whatever pieces the socket gives; every case is read whole,
// a byte at a time, and split in two at every point, and must come out the same each way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/daemon/http_answer_reader.h"

namespace yuvo {
namespace {

using Step = HttpAnswerReader::Step;

// All that a caller can observe after one reading, so that two readings compare with a single ==.
struct Outcome {
    Step step = Step::more;
    bool head = false;
    int status = 0;
    std::string body;
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print an Outcome in words when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    const char* step = o.step == Step::done ? "done" : o.step == Step::broken ? "broken" : "more";
    return os << step << " head=" << o.head << " status=" << o.status << " body=\"" << o.body
              << "\"";
}

// Feeds `pieces` in order; when the answer is still open after them, the peer closes.
Outcome read_in(const std::vector<std::string>& pieces) {
    // A new reader for each way of cutting, since it gathers head and body as it goes.
    HttpAnswerReader reader;
    Step step = Step::more;
    for (const auto& piece : pieces) {
        // Once the answer is done or broken, the remaining pieces are not fed in.
        if (step != Step::more) break;
        step = reader.take(piece);
    }
    // The close decides an answer still open: a body without a length is complete at this point,
    // while one that is short of its length is broken.
    if (step == Step::more) step = reader.closed();
    // The status is asked for only when a head was read; otherwise 0 stands in, which is what the
    // headless cases expect.
    return {step, reader.head_read(), reader.head_read() ? reader.status() : 0, reader.body()};
}

void expect_same_in_any_pieces(const std::string& answer, const Outcome& expected) {
    EXPECT_EQ(read_in({answer}), expected) << "whole: " << answer;
    std::vector<std::string> bytes;
    // One string for each byte. An empty answer gives no pieces at all, so the close alone decides
    // it.
    for (char c : answer) bytes.emplace_back(1, c);
    EXPECT_EQ(read_in(bytes), expected) << "a byte at a time: " << answer;
    // An answer of n bytes gives n - 1 splits, none with an empty half. This reaches cuts inside a
    // line ending, a chunk size or a header name. ASSERT ends the helper at the first bad split,
    // which avoids a failure for each later one.
    for (std::size_t i = 1; i < answer.size(); ++i)
        ASSERT_EQ(read_in({answer.substr(0, i), answer.substr(i)}), expected)
            << "split at " << i << ": " << answer;
}

TEST(HttpAnswerReader, ReadsEveryFramingTheSameInAnyPieces) {
    struct Case {
        const char* what;
        std::string answer;
        Outcome expected;
    };
    // Each row ends in `done`, and the body holds only content: chunk sizes, extensions, trailers
    // and bytes after the end are left out. In "chunked beats Content-Length" the 99 would keep
    // the reader waiting if it counted.
    const Case cases[] = {
        {"Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         {Step::done, true, 200, "hello"}},
        {"bare line feeds, no reason, any letter case and spaces",
         "HTTP/1.1 404\ncontent-LENGTH:   2  \n\n{}",
         {Step::done, true, 404, "{}"}},
        {"bytes after the body are not the body",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}HTTP/1.1 200 OK\r\n",
         {Step::done, true, 200, "{}"}},
        {"chunked, with an extension and a trailer",
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=x\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n",
         {Step::done, true, 201, "hello world"}},
        {"chunked beats Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\n{}\r\n0\r\n\r\n",
         {Step::done, true, 200, "{}"}},
        {"interim answers are skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         {Step::done, true, 200, "ok"}},
        {"no length: the body runs to the close",
         "HTTP/1.0 500 Internal\r\n\r\n{\"detail\":\"x\"}",
         {Step::done, true, 500, "{\"detail\":\"x\"}"}},
        {"another coding than chunked also runs to the close",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc",
         {Step::done, true, 200, "abc"}},
        {"no body after 204, whatever the headers say",
         "HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\n",
         {Step::done, true, 204, ""}},
        {"an empty body by length",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
         {Step::done, true, 200, ""}},
        {"the same length twice",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
         {Step::done, true, 200, "x"}},
    };
    for (const auto& c : cases) {
        // Names the row in failures raised inside the helper.
        SCOPED_TRACE(c.what);
        expect_same_in_any_pieces(c.answer, c.expected);
    }
}

TEST(HttpAnswerReader, WhatIsNoAnswerHeadIsBrokenBeforeTheHeadAndAfterIt) {
    const Outcome no_head{Step::broken, false, 0, ""};
    // Errors in the length headers belong to this group as well: lengths 2 and 3 contradict each
    // other, so no head is reported although the header block is complete. An interim answer with
    // nothing after it does not count as a head either.
    const std::string cases_without_head[] = {
        "",
        "HTTP/1.1 20",
        "HTTP/2 200 OK\r\n\r\n",
        "HTTP/1.1 2000 OK\r\n\r\n",
        "HTTP/1.1 099 Low\r\n\r\n",
        "FTP/1.1 200 OK\r\n\r\n",
        "\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
        "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\n",
    };
    for (const auto& answer : cases_without_head) expect_same_in_any_pieces(answer, no_head);

    // Once the head is read, a body that cannot be read whole is the other failure.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string answer;
        std::string body_so_far;
    };
    // Content received before the fault stays in the body. In the row with "xx", the chunk's two
    // bytes "{}" are kept and the fault is found in what should be its line ending.
    const Case cases_after_head[] = {
        {head + "[1,", "[1,"},
        {chunked + "zz\r\n", ""},
        {chunked + "2\r\n{}xx\r\n", "{}"},
        {chunked + "2\r\n{}x\n0\r\n\r\n", "{}"},
        {chunked + "2\r\n{}\r\n", "{}"},
        {chunked + "1000000000000000\r\n", ""},
    };
    // The head stays read and the status stays 200, which is how a caller tells this failure from
    // the earlier group.
    for (const auto& c : cases_after_head)
        expect_same_in_any_pieces(c.answer, {Step::broken, true, 200, c.body_so_far});
}

TEST(HttpAnswerReader, AHeadWithoutEndIsBrokenOnceItOutgrowsItsLimit) {
    HttpAnswerReader reader;
    EXPECT_EQ(reader.take("HTTP/1.1 200 OK\r\n"), Step::more);
    // 10 bytes of name, 1000 of filler and 2 of line ending: each header is well formed, so only
    // the total size can break the head.
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    Step step = Step::more;
    // The loop ends at twice the limit, so a reader that never enforced it would fail the check
    // below instead of running forever.
    for (std::size_t sent = 0; step == Step::more && sent < 2 * HttpAnswerReader::kMaxHeadBytes;
         sent += line.size())
        step = reader.take(line);
    EXPECT_EQ(step, Step::broken);
    EXPECT_FALSE(reader.head_read());
}

}  // namespace
}  // namespace yuvo
