// Writes the command table (names, how each runs, argument keys and types, time-limit classes,
// and the actions of the commands that pass many through one "action" key) as JSON, so that
// the page tests can check every page call against what the native side declares.
#include <cstdio>
#include <fstream>
#include <string>

#include "common/json.h"
#include "main/dispatch/command_table.h"

namespace {

// Turns the command table linked into the program into one JSON array, with an object per command
// in table order. main builds the argument list of a command first, then the object around it,
// while type_name and limit_name turn enum values into the strings that readers of the file see.
// The whole array is gathered before the output file is opened, so a wrong argument count exits
// with 2 and leaves an existing file untouched.
const char* type_name(yuvo::ArgType type) {
    using yuvo::ArgType;
    switch (type) {
        case ArgType::Str:
            return "string";
        case ArgType::Bool:
            return "boolean";
        case ArgType::Int:
            return "integer";
        case ArgType::UInt:
            return "unsigned";
        case ArgType::UInt32:
            return "unsigned32";
        case ArgType::Num:
            return "number";
        case ArgType::StrList:
            return "string[]";
        case ArgType::Any:
            return "any";
    }
    // Reached only by a value without a case above; with no default label, compilers that check
    // enum switches can point out a missing enumerator.
    return "?";
}

const char* limit_name(yuvo::Limit limit) {
    switch (limit) {
        case yuvo::Limit::Standard:
            return "standard";
        case yuvo::Limit::Mcp:
            return "mcp";
        case yuvo::Limit::Long:
            return "long";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
        return 2;
    }
    yuvo::Json commands = yuvo::Json::array();
    for (const auto& spec : yuvo::command_table()) {
        yuvo::Json args = yuvo::Json::array();
        for (const auto& arg : spec.args)
            args.push_back(
                {{"key", arg.key}, {"type", type_name(arg.type)}, {"optional", arg.optional}});
        // Any run value other than Sync is written as "async", and "built" is false where the
        // table has no body for the command.
        yuvo::Json command = {{"name", spec.name},
                              {"run", spec.run == yuvo::Run::Sync ? "sync" : "async"},
                              {"window", spec.takes_window},
                              {"built", spec.body != nullptr},
                              {"limit", limit_name(spec.limit)},
                              {"args", std::move(args)}};
        // A command without actions gets no "actions" key at all, so readers must test for the key
        // and not expect an empty list.
        if (!spec.actions.empty()) {
            yuvo::Json actions = yuvo::Json::array();
            for (const auto& action : spec.actions)
                actions.push_back({{"name", action.name},
                                   {"keys", action.keys},
                                   {"limit", limit_name(action.limit)}});
            command["actions"] = std::move(actions);
        }
        commands.push_back(std::move(command));
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << commands.dump(2) << '\n';
    return out.good() ? 0 : 1;
}
