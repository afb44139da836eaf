// The quick reader of service answers on any bytes: whatever it reads must be the library's
// own value for the same text, with the same number types and the same member order.
#include "common/json_reader.h"
#include "fuzz_check.h"

using namespace yuvo;

namespace {

bool same(const Json& a, const Json& b) {
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !same(*x, *y)) return false;
        return true;
    }
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    return a == b && a.dump() == b.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    auto value = read_common_json(text, 64);
    if (!value) return 0;
    Json reference = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    fuzz::check(!reference.is_discarded(), "read text that the library refuses");
    fuzz::check(same(*value, reference), "read another value than the library's");
    return 0;
}
