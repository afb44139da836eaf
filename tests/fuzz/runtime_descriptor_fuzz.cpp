// The runtime descriptor's bytes as the file's content. Whatever is accepted must send the
// token only to the loop-back origin of the local service, however the origin was spelt.
#include "fuzz_check.h"
#include "main/daemon/runtime_descriptor.h"
#include "url/url.h"

using namespace yuvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto descriptor = parse_runtime_descriptor(fuzz::text_of(data, size));
    if (!descriptor) return 0;
    auto address = url::parse(daemon_address(*descriptor, "/v1/ping"));
    fuzz::check(address.has_value(), "an accepted origin gives no address");
    fuzz::check(address->origin() == kDaemonOrigin, "an accepted origin leaves the loop-back");
    fuzz::check(address->path == "/v1/ping" && !address->query && !address->fragment,
                "an accepted origin changes the request path");
    fuzz::check(address->username.empty() && address->password.empty(),
                "an accepted origin carries credentials");
    return 0;
}
