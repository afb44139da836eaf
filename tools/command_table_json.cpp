// Writes the command table (names, how each runs, argument keys and types) as JSON, so that
// the page tests can check every page call against what the native side declares.
#include <cstdio>
#include <fstream>
#include <string>

#include "common/json.h"
#include "main/dispatch/command_table.h"

namespace {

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
        commands.push_back({{"name", spec.name},
                            {"run", spec.run == yuvo::Run::Sync ? "sync" : "async"},
                            {"window", spec.takes_window},
                            {"built", spec.body != nullptr},
                            {"args", std::move(args)}});
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << commands.dump(2) << '\n';
    return out.good() ? 0 : 1;
}
