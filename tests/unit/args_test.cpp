/*
 * Checks the command table and the decoding of a command's JSON arguments against it. The decoding
 * tests go through one helper, which finds the command's spec by name and hands its argument list
 * to decode_args, so they run on the real table and not on specs made up here. Refusals are judged
 * by their text, which must name both the command and the offending key. Changing a command's
 * arguments in the table can therefore break cases here.
 */
#include <gtest/gtest.h>

#include "main/dispatch/args.h"
#include "main/dispatch/command_table.h"

namespace yuvo {
namespace {

// The name must be one the table holds, as the spec is dereferenced right after the check.
Result<Args> decode(std::string_view name, const Json& args) {
    const CommandSpec* spec = find_command(name);
    EXPECT_NE(spec, nullptr) << name;
    return decode_args(name, spec->args, args);
}

TEST(CommandTable, HoldsTheHundredAndOneCommandsWithTwelveSynchronous) {
    auto table = command_table();
    EXPECT_EQ(table.size(), 101u);
    int sync = 0, window = 0;
    for (const auto& c : table) {
        sync += c.run == Run::Sync;
        window += c.takes_window;
        // Compares addresses, not names: if two rows shared a name, the lookup could return just
        // one of them, and the other row would fail here.
        EXPECT_EQ(find_command(c.name), &c) << "duplicate name " << c.name;
    }
    EXPECT_EQ(sync, 12);
    EXPECT_EQ(window, 6);
}

TEST(CommandTable, NamesMatchWholeAndByteForByte) {
    EXPECT_NE(find_command("desktop_quit"), nullptr);
    for (const char* near : {"desktop_Quit", "desktop_quit ", "desktop_qui", "DESKTOP_QUIT",
                             " desktop_quit", "desktop_quit\n"})
        EXPECT_EQ(find_command(near), nullptr) << near;
}

TEST(ArgDecoding, RejectsWrongTypesAndMissingKeysNamingTheKey) {
    struct Case {
        const char* command;
        Json args;
        const char* key;  // nullptr: decodes
    };
    // Number rules by example: 30.0 passes as a whole number and 30.5 does not; limit takes -5,
    // while expectedRevision refuses -1; column ends at 4294967295, the largest 32-bit unsigned
    // value. Null and absent differ for action, which may be null but must be present, whereas
    // chatId of the execution settings may be either.
    const Case cases[] = {
        {"desktop_chat_messages", {{"chatId", "a"}, {"before", ""}, {"limit", 30.5}}, "limit"},
        {"desktop_chat_messages", {{"chatId", "a"}, {"limit", 30}}, "before"},
        {"desktop_chat_messages", {{"chatId", "a"}, {"before", ""}, {"limit", -5}}, nullptr},
        {"desktop_chat_messages", {{"chatId", "a"}, {"before", ""}, {"limit", 30.0}}, nullptr},
        {"desktop_chat_messages", {{"chatId", "a"}, {"before", ""}, {"limit", "30"}}, "limit"},
        {"desktop_resume_task", {{"taskId", "t"}, {"expectedRevision", -1}}, "expectedRevision"},
        {"desktop_resume_task", {{"taskId", "t"}, {"expectedRevision", 3}}, nullptr},
        {"desktop_update_chat", {{"chatId", "c"}}, nullptr},
        {"desktop_update_chat", {{"chatId", "c"}, {"pinned", "true"}}, "pinned"},
        {"desktop_chat_execution_settings", {{"chatId", nullptr}}, nullptr},
        {"desktop_chat_execution_settings", Json::object(), nullptr},
        {"desktop_login", {{"login", "a"}, {"password", nullptr}}, "password"},
        {"desktop_task_repository_read",
         {{"taskId", "t"}, {"path", "."}, {"start", 0}, {"limit", 1}, {"column", 4294967296.0}},
         "column"},
        {"desktop_task_repository_read",
         {{"taskId", "t"}, {"path", "."}, {"start", 0}, {"limit", 1}, {"column", 4294967295u}},
         nullptr},
        {"desktop_send_chat_message",
         {{"chatId", "c"}, {"content", "x"}, {"clientMessageId", "m"}, {"artifactIds", {"a", 1}}},
         "artifactIds"},
        {"desktop_task_browser_interact", {{"taskId", "t"}, {"action", nullptr}}, nullptr},
        {"desktop_task_browser_interact", {{"taskId", "t"}}, "action"},
        {"desktop_audio", {{"action", "state"}, {"volume", "1"}}, "volume"},
    };
    for (const auto& c : cases) {
        auto r = decode(c.command, c.args);
        if (!c.key) {
            EXPECT_TRUE(r.ok()) << c.command << " " << c.args.dump() << ": " << r.error();
            continue;
        }
        // Stops the test on an unexpected success, since the error text is read next.
        ASSERT_FALSE(r.ok()) << c.command << " " << c.args.dump();
        EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
    }
}

TEST(ArgDecoding, OptionalAbsentAndNullAreBothNoneAndExtraKeysAreIgnored) {
    // The window key is not expected by the decoder here and must not make it fail.
    auto absent = decode("desktop_update_chat", {{"chatId", "c"}, {"window", "call"}});
    auto null = decode("desktop_update_chat", {{"chatId", "c"}, {"archived", nullptr}});
    ASSERT_TRUE(absent.ok() && null.ok());
    EXPECT_FALSE(absent->opt_bool("archived"));
    EXPECT_FALSE(null->opt_bool("archived"));
    EXPECT_EQ(absent->str("chatId"), "c");
    auto given = decode("desktop_update_chat", {{"chatId", "c"}, {"pinned", true}});
    ASSERT_TRUE(given.ok());
    // Compares with a filled optional, so both presence and value are checked.
    EXPECT_EQ(given->opt_bool("pinned"), std::optional<bool>(true));
}

}  // namespace
}  // namespace yuvo
