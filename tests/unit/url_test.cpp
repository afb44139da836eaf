/*
 * Checks parse and Url against answers recorded from node and, for byte input that is not UTF-8,
 * against a table written here. The recorded answers come from one JSON fixture, loaded on first
 * use and shared by the UrlNodeTable tests. Its "cases" and "corrected" sections go through
 * expect_fields, which compares a result field by field, and then through a round trip from href
 * back to parse. The "stricter" section lists inputs node accepts and parse must refuse.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "url/url.h"

namespace yuvo::url {
namespace {

// tests/url/url-cases.json holds node's own answers for tests/url/url-inputs.json (see
// tests/url/gen-url-cases.mjs).
const Json& node_fixture() {
    static const Json fixture = [] {
        std::filesystem::path root;
        // CTest runs take the root from the environment. Otherwise three parent steps lead there
        // from this source: tests/unit/url_test.cpp, tests/unit, tests, root.
        if (const char* dir = std::getenv("YUVO_SOURCE_DIR"))
            root = dir;
        else  // run by hand outside CTest
            root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
        std::ifstream in(root / "tests/url/url-cases.json");
        // A missing file gives a null value, which the is_object assertion in the first test
        // reports with a clear message.
        if (!in) return Json();
        return Json::parse(in);
    }();
    return fixture;
}

std::string trace(const Json& c, const char* label) {
    return c.at(label).get<std::string>() + ": " + c.at("input").dump();
}

// node's URL reports an absent or default port, query and fragment as "", and the others
// with their "?" and "#".
std::string node_port(const Url& u) {
    // Nothing here filters default ports, so the comparison passes only if parse itself left a
    // default port unset.
    return u.port ? std::to_string(*u.port) : "";
}
std::string node_search(const Url& u) {
    return u.query && !u.query->empty() ? "?" + *u.query : "";
}
std::string node_hash(const Url& u) {
    return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
}

void expect_fields(const Json& c) {
    auto url = parse(c.at("input").get<std::string>());
    if (c.contains("failure")) {
        // The message is evaluated only when the expectation fails, which is when url holds a
        // value, so href() is not called on an empty result.
        EXPECT_FALSE(url) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url);
    const std::string scheme = c.at("scheme");
    EXPECT_EQ(url->href(), c.at("href"));
    EXPECT_EQ(url->scheme, scheme);
    EXPECT_EQ(url->username, c.at("username"));
    EXPECT_EQ(url->password, c.at("password"));
    EXPECT_EQ(url->host, c.at("hostname"));
    // node hides null versus empty host; the serialisation shows it.
    EXPECT_EQ(url->has_host, c.at("href").get<std::string>().starts_with(scheme + "://"));
    EXPECT_EQ(node_port(*url), c.at("port"));
    EXPECT_EQ(url->path, c.at("pathname"));
    EXPECT_EQ(node_search(*url), c.at("search"));
    EXPECT_EQ(node_hash(*url), c.at("hash"));
    EXPECT_EQ(url->origin(), c.at("origin"));
}

// The other tests loop over value(section, empty array), so a missing section would pass with no
// iterations. The counts here make a shrunken or empty table fail.
TEST(UrlNodeTable, FixtureIsPresentWithSuccessesAndFailures) {
    const Json& fixture = node_fixture();
    ASSERT_TRUE(fixture.is_object()) << "tests/url/url-cases.json not found or not an object";
    int failures = 0, successes = 0;
    for (const auto& c : fixture.at("cases")) (c.contains("failure") ? failures : successes)++;
    EXPECT_GE(successes, 100);
    EXPECT_GE(failures, 50);
    EXPECT_FALSE(fixture.at("stricter").empty());
    EXPECT_FALSE(fixture.at("corrected").empty());
}

TEST(UrlNodeTable, EveryInputParsesAsNodeParsesIt) {
    for (const auto& c : node_fixture().value("cases", Json::array())) {
        SCOPED_TRACE(trace(c, "group"));
        expect_fields(c);
    }
}

TEST(UrlNodeTable, WhereNodeErrsTheStandardsValuesHold) {
    for (const auto& c : node_fixture().value("corrected", Json::array())) {
        SCOPED_TRACE(trace(c, "why"));
        expect_fields(c);
    }
}

// The serialisation of a parsed address must parse to itself, or two components could read
// the same text as different addresses.
TEST(UrlNodeTable, EveryParsedAddressReadsBackUnchanged) {
    for (const char* section : {"cases", "corrected"}) {
        for (const auto& c : node_fixture().value(section, Json::array())) {
            if (c.contains("failure")) continue;
            SCOPED_TRACE(trace(c, section == std::string("cases") ? "group" : "why"));
            auto first = parse(c.at("input").get<std::string>());
            ASSERT_TRUE(first);
            auto again = parse(first->href());
            ASSERT_TRUE(again) << first->href();
            EXPECT_EQ(again->href(), first->href());
            EXPECT_EQ(again->path, first->path);
            EXPECT_EQ(again->has_host, first->has_host);
        }
    }
}

TEST(UrlNodeTable, HostsThatLibidn2RefusesFailAlthoughNodeAcceptsThem) {
    for (const auto& c : node_fixture().value("stricter", Json::array())) {
        SCOPED_TRACE(trace(c, "why"));
        ASSERT_FALSE(c.contains("failure"));
        auto url = parse(c.at("input").get<std::string>());
        EXPECT_FALSE(url) << "parsed as " << url->href();
    }
}

std::string printable(std::string_view bytes) {
    std::string out;
    // As a signed char, 0xFF would be negative and print as FFFFFFFF. Unsigned, each escape fits
    // hex exactly: four characters and the terminator.
    for (unsigned char b : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        out += b >= 0x20 && b < 0x7F ? std::string(1, static_cast<char>(b)) : hex;
    }
    return out;
}

// Callers hand over bytes; whatever is not UTF-8 reads as U+FFFD, one per ill-formed part.
TEST(UrlParse, IllFormedUtf8ReadsAsReplacementCharacters) {
    struct Case {
        std::string input;
        const char* href;  // nullptr: failure
    };
    // After E0 the byte 80 cannot continue a character, so E0 and 80 are replaced separately. F0
    // 9F 98 is a valid start cut short and gives one replacement. In a host a replacement makes
    // the parse fail, even when the bytes arrive percent-encoded.
    const Case cases[] = {
        {"http://h/\xFF", "http://h/%EF%BF%BD"},
        {"http://h/a\xC3", "http://h/a%EF%BF%BD"},
        {"http://h/\xE0\x80x", "http://h/%EF%BF%BD%EF%BF%BDx"},
        {"http://h/?\xED\xA0\x80", "http://h/?%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"http://h/#\xF0\x9F\x98", "http://h/#%EF%BF%BD"},
        {"yuvoai:\xF4\x90\x80\x80", "yuvoai:%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"http://h/\xC3\xBC\xFF\xC3\xBC", "http://h/%C3%BC%EF%BF%BD%C3%BC"},
        {"http://\xFF/", nullptr},
        {"http://%FF/", nullptr},
        {"http://%C3%BC%C3/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.input));
        auto url = parse(c.input);
        if (!c.href) {
            EXPECT_FALSE(url) << "parsed as " << url->href();
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), c.href);
    }
}

}  // namespace
}  // namespace yuvo::url
