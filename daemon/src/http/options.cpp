/*
 * Reads the command line in one pass, where each option but the sign-in switch takes the next
 * argument as its value. The first error ends the pass, and a repeated option keeps its last
 * value.
 */
#include "http/options.h"

#include <charconv>
#include <string_view>

namespace standin {

namespace {

yuvo::Result<pid_t> parse_pid(std::string_view text) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" is caught by the end
    // check. Zero and negative ids are refused.
    if (ec != std::errc{} || end != text.data() + text.size() || value <= 0 || value > 0x7fffffff)
        return yuvo::fail("--parent-pid needs a process id, got \"" + std::string(text) + "\"");
    return static_cast<pid_t>(value);
}

}  // namespace

yuvo::Result<Options> parse_options(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--print-sign-in") {
            options.print_sign_in = true;
            continue;
        }
        if (arg != "--bff-url" && arg != "--app-version" && arg != "--parent-pid")
            return yuvo::fail("unknown argument \"" + std::string(arg) + "\"");
        if (i + 1 >= argc) return yuvo::fail(std::string(arg) + " needs a value");
        // Advances `i` past the value, which is taken even if it starts with "--".
        std::string_view value = argv[++i];
        if (arg == "--bff-url") {
            options.bff_url = value;
        } else if (arg == "--app-version") {
            options.app_version = value;
        } else {
            auto pid = parse_pid(value);
            if (!pid) return yuvo::fail(pid.error());
            options.parent_pid = *pid;
        }
    }
    return options;
}

}  // namespace standin
