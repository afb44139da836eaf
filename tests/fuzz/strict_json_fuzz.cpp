// The strict reader on any bytes; whatever it accepts must write out and read back as the
// same value, so a file the client rewrites never changes meaning.
#include "common/strict_json.h"
#include "fuzz_check.h"

using namespace yuvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    auto value = parse_strict_json(text, {"schema", "version", "origin"});
    if (!value) return 0;
    const std::string written = value->dump();
    auto again = parse_strict_json(written, {"schema", "version", "origin"});
    fuzz::check(again.has_value(), "accepted JSON does not read back after writing");
    fuzz::check(*again == *value, "accepted JSON reads back as another value");
    fuzz::check(again->dump() == written, "writing the read-back value gives other text");
    return 0;
}
