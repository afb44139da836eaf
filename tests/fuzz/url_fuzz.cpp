// The URL parser on any text: a parsed address, serialised and parsed again, must give the
// same record, or the client would judge one address while the web view loads another.
#include "fuzz_check.h"
#include "url/url.h"

using namespace yuvo;

namespace {

bool same(const url::Url& a, const url::Url& b) {
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
           a.host == b.host && a.has_host == b.has_host && a.port == b.port && a.path == b.path &&
           a.query == b.query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto first = url::parse(fuzz::text_of(data, size));
    if (!first) return 0;
    const std::string href = first->href();
    auto second = url::parse(href);
    fuzz::check(second.has_value(), "a serialised address does not parse");
    fuzz::check(same(*first, *second), "a serialised address parses as another record");
    fuzz::check(second->href() == href, "serialising twice gives other text");
    fuzz::check(second->origin() == first->origin(), "the origin changes on a second parse");
    return 0;
}
