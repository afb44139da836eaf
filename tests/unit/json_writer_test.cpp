/*
 * Compares write_json with the library's own dump over scalars, nested containers and strings with
 * broken UTF-8, then checks that append_json adds to a string without clearing it. A last test
 * writes a very deep value on a thread with a small stack, so a writer that recursed for each
 * level would crash there.
 */
#include "common/json_writer.h"

#include <pthread.h>

#include <gtest/gtest.h>

namespace yuvo {
namespace {

// No indentation, non-ASCII text left unescaped, and invalid UTF-8 replaced. The library's default
// handler would throw on the broken strings in the table.
std::string library_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonWriter, WritesWhatTheLibraryWrites) {
    const Json cases[] = {
        nullptr,
        true,
        0,
        -7,
        18446744073709551615ULL,
        0.1,
        1e300,
        -0.0,
        "",
        "line\nbreak \"quoted\" \\ \x01 ü €",
        "bad \xFF byte",
        Json::array(),
        Json::object(),
        Json::parse(R"({"z":1,"a":[[],{},[null,{"k":"v"}]],"":{"x":{"y":[1,2,3]}}})"),
        Json::parse(R"([{"a":1},[2,[3,[4]]],"t",{"b":{"c":{}}}])"),
        Json{{"key \xFF", "value \xFE"}},
        Json{{"ключ", "значение \x7F"}, {"k\n", "\xE2\x82"}, {"long", std::string(5000, 'x')}},
        Json::parse(R"([-9223372036854775808, 9223372036854775807, 0, 1.5, false])"),
        "ok \xF0\x9F\x98\x80 \xED\xA0\x80 surrogate",
        "overlong \xC0\xAF \xE0\x9F\xBF \xF0\x8F\xBF\xBF, past U+10FFFF \xF4\x90\x80\x80",
        "Ответ: \xD0\x96\xE2\x82\xAC\xF4\x8F\xBF\xBF\x7F",
        Json::binary({1, 2, 3}),
    };
    for (const auto& value : cases) EXPECT_EQ(write_json(value), library_text(value));

    std::string out = "prefix:";
    append_json(out, Json::parse(R"({"b":[1],"a":2})"));
    EXPECT_EQ(out, R"(prefix:{"b":[1],"a":2})");
}

// Carries the value in and the text out through the thread's single void pointer.
struct DeepWrite {
    Json value;
    std::string text;
};

// Written on a thread with a 256 KiB stack, which a recursive writer (a few hundred bytes
// per level) exhausts long before 100,000 levels.
TEST(JsonWriter, DepthCostsNoStack) {
    std::string text;
    // Each round opens an array and an object, so 50,000 rounds make 100,000 levels.
    for (int i = 0; i < 50'000; ++i) text += R"([{"k":)";
    text += "null";
    for (int i = 0; i < 50'000; ++i) text += "}]";
    // Parsing is done here, on the test's own thread, so the small stack has only the writing to
    // bear.
    DeepWrite job{Json::parse(text), {}};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* job = static_cast<DeepWrite*>(p);
                      job->text = write_json(job->value);
                      return nullptr;
                  },
                  &job),
              0);
    pthread_attr_destroy(&attr);
    // The join comes before `text` is read, and keeps `job` alive while the thread uses it.
    pthread_join(thread, nullptr);
    EXPECT_EQ(job.text, text);
}

}  // namespace
}  // namespace yuvo
