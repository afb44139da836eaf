// The own scheme's serving on any request path and address. Serving must answer the size it
// announced (the scheme server picks the thread by it), always with a file of the table, and
// an address counts as the own origin only where the URL parser says so.
#include "context/asset_serving.h"
#include "context/own_origin.h"
#include "fuzz_check.h"
#include "url/url.h"

using namespace yuvo;
using namespace yuvo::context;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    const auto& table = embedded_assets();
    // The path as WebKit hands it over: without query or fragment, "/" when empty.
    std::string path(text.substr(0, text.find_first_of("?#")));
    if (path.empty()) path = "/";
    const std::size_t announced = served_size(table, path);
    // Decompressing every large file at every run would only slow the search down.
    if (announced <= 256 * 1024) {
        auto served = serve_asset(table, path, "default-src 'self'; script-src 'self'");
        fuzz::check(served.body.size() == announced, "served size differs from the announced");
        fuzz::check(table.find(served.key) != nullptr, "served a key outside the table");
    }

    const std::string address = "yuvoai://localhost" + std::string(text);
    if (is_own_page_url(address)) {
        auto parsed = url::parse(address);
        fuzz::check(parsed && parsed->scheme == "yuvoai" && parsed->host == "localhost" &&
                        !parsed->port && parsed->username.empty() && parsed->password.empty(),
                    "an address of another origin counts as the own page");
    }
    return 0;
}
