// The stand-in's control file is parsed once per text it holds. A test may rewrite it with
// text of the same length within one tick of the file clock, so only the text itself tells
// whether it changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/control.h"
#include "http/endpoint.h"
#include "scoped_env.h"

namespace standin_test {
namespace {

using namespace standin;

class ControlFile : public ::testing::Test {
  protected:
    void write(const std::string& text) {
        std::ofstream(dir.path() / kControlFile, std::ios::binary | std::ios::trunc) << text;
    }
    // The ping instance the file scripts, "none" without one, or the read's error.
    std::string ping() {
        auto control = cache.read(dir.path());
        if (!control) return "error: " + control.error();
        return control->ping_instance_id.value_or("none");
    }

    yuvo::test::TempDir dir;
    ControlCache cache;
};

TEST_F(ControlFile, EveryChangeAppliesAtTheNextRead) {
    EXPECT_EQ(ping(), "none");
    write(R"({"ping_instance_id":"aaaa"})");
    EXPECT_EQ(ping(), "aaaa");
    write(R"({"ping_instance_id":"bbbb"})");
    EXPECT_EQ(ping(), "bbbb");
    write(R"({"ping_instance_id":1})");
    EXPECT_EQ(ping().rfind("error: ", 0), 0u) << ping();
    // The text parsed before the fault, written again, is read again.
    write(R"({"ping_instance_id":"bbbb"})");
    EXPECT_EQ(ping(), "bbbb");
    std::filesystem::remove(dir.path() / kControlFile);
    EXPECT_EQ(ping(), "none");
    write(R"({"ping_instance_id":"bbbb"})");
    EXPECT_EQ(ping(), "bbbb");
}

TEST_F(ControlFile, UnchangedTextIsNotParsedAgain) {
    const std::string text = R"({"run_scripts":[{"events":[{"type":"run.completed"}]}]})";
    write(text);
    auto first = cache.read(dir.path());
    auto second = cache.read(dir.path());
    ASSERT_TRUE(first && second);
    ASSERT_NE(first->run_scripts, nullptr);
    EXPECT_EQ(first->run_scripts, second->run_scripts);
    write(text + " ");
    auto third = cache.read(dir.path());
    ASSERT_TRUE(third);
    EXPECT_NE(third->run_scripts, first->run_scripts);
}

}  // namespace
}  // namespace standin_test
