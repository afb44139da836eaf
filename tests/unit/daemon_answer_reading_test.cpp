// The loop-back client's reading of the service's answers: cpp-httplib's framing under the
// exchange's own checks. Every case is read whole, a byte at a time and split in two at every
// point, and must come out the same each way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/answer_bytes.h"

namespace yuvo {
namespace test {

// Found by argument lookup, so the failures print outcomes.
inline std::ostream& operator<<(std::ostream& os, const AnswerOutcome& o) {
    if (!o.error.empty()) return os << o.error;
    return os << o.status << " body=\"" << o.body << "\"";
}

}  // namespace test

namespace {

using test::AnswerOutcome;
using test::read_answer;

void expect_same_in_any_pieces(const std::string& answer, const AnswerOutcome& expected) {
    EXPECT_EQ(read_answer({answer}), expected) << "whole: " << answer;
    std::vector<std::string> bytes;
    for (char c : answer) bytes.emplace_back(1, c);
    EXPECT_EQ(read_answer(bytes), expected) << "a byte at a time: " << answer;
    for (std::size_t i = 1; i < answer.size(); ++i)
        ASSERT_EQ(read_answer({answer.substr(0, i), answer.substr(i)}), expected)
            << "split at " << i << ": " << answer;
}

const AnswerOutcome kUnavailable{"desktop_daemon_unavailable", 0, ""};
const AnswerOutcome kInvalid{"desktop_daemon_response_invalid", 0, ""};

TEST(DaemonAnswerReading, ReadsEveryFramingTheSameInAnyPieces) {
    struct Case {
        const char* what;
        std::string answer;
        AnswerOutcome expected;
    };
    const Case cases[] = {
        {"Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", {"", 200, "hello"}},
        {"no reason, any letter case and spaces",
         "HTTP/1.1 404\r\ncontent-LENGTH:   2  \r\n\r\n{}",
         {"", 404, "{}"}},
        {"bytes after the body are not the body",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}HTTP/1.1 200 OK\r\n",
         {"", 200, "{}"}},
        {"chunked, with an extension",
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=x\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         {"", 201, "hello world"}},
        {"chunked beats Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\n{}\r\n0\r\n\r\n",
         {"", 200, "{}"}},
        {"100 Continue is skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         {"", 200, "ok"}},
        {"no length: the body runs to the close",
         "HTTP/1.0 500 Internal\r\n\r\n{\"detail\":\"x\"}",
         {"", 500, "{\"detail\":\"x\"}"}},
        {"a compressed body is taken as it comes",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
         {"", 200, "abc"}},
        {"no body after 204, whatever the headers say",
         "HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\n",
         {"", 204, ""}},
        {"an empty body by length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {"", 200, ""}},
        {"the same length twice",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
         {"", 200, "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same_in_any_pieces(c.answer, c.expected);
    }
}

TEST(DaemonAnswerReading, WhatIsNoAnswerHeadIsUnavailableABrokenBodyInvalid) {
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
        // An interim answer other than 100 is not the answer, and no answer follows it here.
        "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    };
    for (const auto& answer : cases_without_head) expect_same_in_any_pieces(answer, kUnavailable);

    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string cases_after_head[] = {
        head + "[1,",
        chunked + "zz\r\n",
        chunked + "2\r\n{}xx\r\n",
        chunked + "2\r\n{}x\n0\r\n\r\n",
        chunked + "2\r\n{}\r\n",
        chunked + "1000000000000000\r\n",
        // Data that holds line ends, then no empty line after it.
        chunked + "5\r\nab\r\n\r\n0\r\n\r\n",
        // Something after the last chunk's empty line in place of the end.
        chunked + "2\r\n{}\r\n0\r\nX-Trailer: 1\r\n\r\n",
    };
    for (const auto& answer : cases_after_head) expect_same_in_any_pieces(answer, kInvalid);
}

TEST(DaemonAnswerReading, AHeadWithoutEndIsRefusedOnceItOutgrowsItsLimit) {
    std::string answer = "HTTP/1.1 200 OK\r\n";
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    while (answer.size() < 2 * DaemonExchange::kMaxHeadBytes) answer += line;
    answer += "Content-Length: 2\r\n\r\n{}";
    EXPECT_EQ(read_answer({answer}), kUnavailable);
    // Just under the limit the same head is read.
    std::string within = "HTTP/1.1 200 OK\r\n";
    while (within.size() + line.size() < DaemonExchange::kMaxHeadBytes - 64) within += line;
    within += "Content-Length: 2\r\n\r\n{}";
    EXPECT_EQ(read_answer({within}), (AnswerOutcome{"", 200, "{}"}));
}

}  // namespace
}  // namespace yuvo
