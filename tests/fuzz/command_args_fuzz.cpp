// Argument decoding of the page commands: the first byte picks a row of the command table,
// the rest is the page's argument text as the bridge receives it. Whatever decodes must read
// back through the accessor of its declared type, within that type's range.
#include "fuzz_check.h"
#include "main/dispatch/command_table.h"

using namespace yuvo;

namespace {

void check_decoded(const Args& args, const ArgSpec& spec) {
    if (!args.has(spec.key)) {
        fuzz::check(spec.optional, "a required argument decoded as absent");
        return;
    }
    switch (spec.type) {
        case ArgType::Str:
            (void)args.str(spec.key);
            break;
        case ArgType::Bool:
            (void)args.boolean(spec.key);
            break;
        case ArgType::Int:
            (void)args.i64(spec.key);
            break;
        case ArgType::UInt:
            (void)args.u64(spec.key);
            break;
        case ArgType::UInt32:
            fuzz::check(args.u64(spec.key) <= 0xFFFFFFFFull, "a 32-bit argument out of range");
            break;
        case ArgType::Num:
            (void)args.opt_num(spec.key);
            break;
        case ArgType::StrList:
            (void)args.list(spec.key);
            break;
        case ArgType::Any:
            (void)args.json(spec.key);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto table = command_table();
    const CommandSpec& spec = table[data[0] % table.size()];
    auto text = fuzz::text_of(data + 1, size - 1);
    Json raw = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (raw.is_discarded()) return 0;
    auto args = decode_args(spec.name, spec.args, raw);
    if (!args) {
        fuzz::check(args.error().find(spec.name) != std::string::npos,
                    "a decoding error that does not name its command");
        return 0;
    }
    for (const auto& arg : spec.args) check_decoded(*args, arg);
    return 0;
}
