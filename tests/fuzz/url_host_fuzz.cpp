// The host parser alone; the first byte says whether the scheme is special. A serialised
// host must parse to itself.
#include "fuzz_check.h"
#include "url/host.h"

using namespace yuvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool opaque = data[0] & 1;
    auto host = url::parse_host(fuzz::text_of(data + 1, size - 1), opaque);
    if (!host) return 0;
    auto again = url::parse_host(*host, opaque);
    fuzz::check(again.has_value(), "a serialised host does not parse");
    fuzz::check(*again == *host, "a serialised host parses as another host");
    return 0;
}
