/*
 * Holds read_common_json and read_json_text against the JSON library, whose own parse serves as
 * the reference. The first may decline a text by returning nothing; the second then still has to
 * give the library's value or its refusal. Fixed tables cover texts that must be read and texts
 * that must be declined, and two random runs look for disagreement elsewhere. Every test takes its
 * reference from library() and compares through same(), which is stricter than the library's own
 * equality.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace yuvo {
namespace {

// The nesting limit given to both readers; the tables try a text exactly this deep and one a level
// deeper.
constexpr int kDepth = 512;

std::optional<Json> library(std::string_view text) {
    // With exceptions off, the library reports a bad text as a discarded value, which is turned
    // into an empty optional here.
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Equal values are not enough: the library calls 0 and -0 equal although it keeps one as
// unsigned and writes "0" and "-0.0" apart, and objects compare without their order.
bool same(const Json& a, const Json& b) {
    // The type goes first because the library also finds 1 and 1.0 equal, though it stores one as
    // an integer and the other as a double.
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Both objects are walked in step, so the same members in another order count as
        // different. The size check before keeps `y` from running past its end.
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !same(*x, *y)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    // Printing separates 0.0 from -0.0, which have the same type and compare equal.
    return a == b && a.dump() == b.dump();
}

// The zero inside adds no level: nested(2) is [[0]].
std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + "0" +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST(JsonReader, ReadsTheCommonFormsAsTheLibraryDoes) {
    // The number rows sit at the edges of the types: 9223372036854775807 is the largest signed
    // 64-bit integer, 18446744073709551615 the largest unsigned one, and 4.9e-324 stands for the
    // smallest double above zero.
    const std::string cases[] = {
        R"({"chat_id":"chat-long","messages":[{"id":"m_1","role":"user","content":"Вопрос 1: как дела?","created_at":1797053181653,"attachments":[],"lifecycle_status":"completed","response_meta":{"model":"yuvo"}}],"has_more":true,"next_cursor":"p6d"})",
        " \t\r\n[ 1 , {\"a\" : [ ] , \"b\" : { } } , \"x\" ]\n ",
        R"({"z":1,"a":2,"m":{"y":null,"b":[true,false]}})",
        R"("\"\\\/\b\f\n\r\t")",
        R"("\u0041\u00e9\u20AC\ud83d\ude00 \u0000 end")",
        "\"raw: \xD0\x96 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"",
        "[0,-0,7,-7,9223372036854775807,9223372036854775808,18446744073709551615]",
        "[-9223372036854775808,-9223372036854775807]",
        "[0.1,-0.0,1e10,1E-5,2.5e+3,-1.25e-2,6.02214076e23,0.30000000000000004]",
        "[1.7976931348623157e308,2.2250738585072014e-308,4.9e-324]",
        "true",
        "null",
        "\"\"",
        "[[],{},[[]],{\"\":{}}]",
        nested(kDepth),
    };
    for (const auto& text : cases) {
        // The library must accept the text first, so a slip in the table is not blamed on the
        // reader.
        auto reference = library(text);
        ASSERT_TRUE(reference) << text;
        // read_common_json must read these itself. Testing read_json_text alone would not show
        // that, since it could have fallen back to the library.
        auto value = read_common_json(text, kDepth);
        ASSERT_TRUE(value) << text;
        EXPECT_TRUE(same(*value, *reference)) << text << "\nread: " << value->dump();
        EXPECT_TRUE(same(read_json_text(text, kDepth), *reference)) << text;
    }
}

TEST(JsonReader, LeavesOtherFormsAndEveryMistakeToTheLibrary) {
    struct Case {
        std::string text;
        bool json;  // what the library makes of it
    };
    // Keys k0 to k39 and then k7 again: a repeated key has to be noticed in a large object as well
    // as in the small one of the first row. The loop leaves a comma at the end, so the last member
    // closes a well-formed object.
    std::string many_keys = "{";
    for (int i = 0; i < 40; ++i) many_keys += "\"k" + std::to_string(i) + "\":" + "0,";
    many_keys += "\"k7\":1}";
    // 18446744073709551616 is one past the largest unsigned 64-bit integer. The library turns it
    // into a double, so it is JSON, but the common reader declines it.
    const Case cases[] = {
        // JSON that the library reads in its own way.
        {R"({"a":1,"b":2,"a":3})", true},
        {many_keys, true},
        {"18446744073709551616", true},
        {"-9223372036854775809", true},
        {"\xEF\xBB\xBF{}", true},
        {nested(kDepth + 1), true},
        // Not JSON.
        {"1e400", false},  // the library refuses a number past the doubles
        {"", false},
        {" ", false},
        {"[1,]", false},
        {R"({"a":1,})", false},
        {"[1 2]", false},
        {R"({"a" 1})", false},
        {"{1:2}", false},
        {"01", false},
        {"-", false},
        {"-a", false},
        {"1.", false},
        {".5", false},
        {"1e", false},
        {"1e+", false},
        {"+1", false},
        {"tru", false},
        {"nulll", false},
        {"[1]x", false},
        {"[1] [2]", false},
        {"[1", false},
        {"\"abc", false},
        {R"("\x")", false},
        {R"("\u12")", false},
        {R"("\u12g4")", false},
        {R"("\ud800")", false},
        {R"("\udc00")", false},
        {R"("\ud800\u0041")", false},
        {"\"line\nbreak\"", false},
        {"\"\xC0\xAF\"", false},
        {"\"\xE0\x9F\xBF\"", false},
        {"\"\xED\xA0\x80\"", false},
        {"\"\xF4\x90\x80\x80\"", false},
        {"\"\xF5\x80\x80\x80\"", false},
        {"\"\x80\"", false},
        {"\"\xE2\x82\"", false},
    };
    for (const auto& c : cases) {
        // Checks the table's own flag against the library before the flag is used to judge the
        // readers.
        EXPECT_EQ(library(c.text).has_value(), c.json) << c.text;
        // Nothing is returned both for mistakes and for valid JSON of other forms, so an empty
        // result alone does not mean that the text is bad.
        EXPECT_FALSE(read_common_json(c.text, kDepth)) << c.text;
        // Left to the library, the text still gets the library's value or its refusal.
        const Json value = read_json_text(c.text, kDepth);
        EXPECT_EQ(value.is_discarded(), !c.json) << c.text;
        if (c.json) {
            EXPECT_TRUE(same(value, *library(c.text))) << c.text;
        }
    }
}

// Random documents, whole and cut or with one byte changed: whatever the reader gives is what
// the library gives, and a whole document of the common forms is always read.
TEST(JsonReader, AgreesWithTheLibraryOnRandomText) {
    // A fixed seed gives the same documents on each run, so a failure can be repeated.
    std::mt19937 random(20261215);
    // Gives 0 to n - 1; n must be above zero, as it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // These are pieces of JSON source, with quotes and escapes already in place, not the decoded
    // strings.
    const std::vector<std::string> strings = {
        "\"\"",
        "\"a\"",
        "\"Привет\"",
        "\"\\n\\t\\\"\"",
        "\"\\u0416\"",
        "\"\\u00e9\"",
        "\"\xF0\x9F\x98\x80\"",
        "\"k\"",
        "\"\\ud83d\\ude00\"",
        "\"x y\"",
    };
    const std::vector<std::string> numbers = {"0",
                                              "-0",
                                              "12",
                                              "-34",
                                              "5.5",
                                              "-0.25",
                                              "1e3",
                                              "7E-2",
                                              "18446744073709551615",
                                              "-9223372036854775808"};
    // A std::function, because the lambda has to call itself by name.
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        // Beyond depth 4 only the four scalar kinds are drawn, so the recursion ends. Containers
        // nest at most five deep, far below kDepth, and depth is never a reason to decline.
        const int kind = depth > 4 ? pick(4) : pick(6);
        switch (kind) {
            case 0:
                return strings[static_cast<std::size_t>(pick(static_cast<int>(strings.size())))];
            case 1:
                return numbers[static_cast<std::size_t>(pick(static_cast<int>(numbers.size())))];
            case 2:
                return pick(2) ? "true" : "false";
            case 3:
                return "null";
            case 4: {
                std::string out = "[";
                // `n` is drawn once, before the loop, and gives 0 to 3 elements.
                for (int i = 0, n = pick(4); i < n; ++i)
                    out += (i ? "," : "") + std::string(pick(3) ? "" : " ") + value(depth + 1);
                return out + "]";
            }
            default: {
                std::string out = "{";
                // Members are named by their index, so no object repeats a key, which would make
                // the reader decline a whole document.
                for (int i = 0, n = pick(4); i < n; ++i)
                    out += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + value(depth + 1);
                return out + "}";
            }
        }
    };
    const std::string bytes = "[]{}\",:\\ 0123456789.eE+-tfnu\x80\xC3\xFF";
    // Rounds take turns: the document is left whole, cut short, or has one byte replaced.
    for (int round = 0; round < 20000; ++round) {
        std::string text = value(0);
        if (round % 3 == 0) {
            ASSERT_TRUE(read_common_json(text, kDepth)) << text;
        } else if (round % 3 == 1) {
            // The new length runs from 0 to the full size, so both an empty text and an uncut one
            // can occur.
            text.resize(static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1)));
        } else {
            // Each value has at least one character, so there is always a byte to replace. The new
            // byte may match the old one or still leave valid JSON.
            text[static_cast<std::size_t>(pick(static_cast<int>(text.size())))] =
                bytes[static_cast<std::size_t>(pick(static_cast<int>(bytes.size())))];
        }
        auto value_read = read_common_json(text, kDepth);
        // Declining is allowed here, since whole documents have already been required to read.
        if (!value_read) continue;
        auto reference = library(text);
        // Giving a value for text that the library refuses is the worst outcome, so it is checked
        // before the values are compared.
        ASSERT_TRUE(reference) << text;
        ASSERT_TRUE(same(*value_read, *reference)) << text;
    }
}

TEST(JsonReader, DecimalNumbersRoundAsTheLibrarysDo) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // Up to 17 digits, as many as a double may need to be told apart from its neighbours, so
        // rounding is put to the test.
        const auto digits = std::to_string(random() % 100000000000000000ULL);
        // Exponents run from -350 to 349, past the range of doubles at both ends.
        const auto exponent = static_cast<int>(random() % 700) - 350;
        // Digits 1234 with exponent 5 become 1.234e5. A draw of one digit leaves nothing after the
        // point, which is not JSON, and the round is skipped.
        const std::string text = (i % 2 ? "-" : "") + digits.substr(0, 1) + "." + digits.substr(1) +
                                 "e" + std::to_string(exponent);
        auto value = read_common_json(text, kDepth);
        if (!value) continue;  // past the doubles: the library's own reading
        auto reference = library(text);
        ASSERT_TRUE(reference) << text;
        ASSERT_TRUE(same(*value, *reference)) << text;
    }
}

}  // namespace
}  // namespace yuvo
