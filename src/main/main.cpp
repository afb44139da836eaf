// The composition root: the only place that puts the GTK backend under the client.
#include <malloc.h>

#include <memory>
#include <string_view>
#include <utility>

#include "context/asset_serving.h"
#include "host/gtk/gtk_host.h"
#include "main/startup.h"

namespace {

yuvo::Result<std::unique_ptr<yuvo::host::Host>> make_host(
    const yuvo::context::ApplicationContext& ctx) {
    yuvo::host::GtkHostOptions options;
    options.identifier = ctx.identifier;
    options.page_api_scripts = ctx.page_api_scripts;
    options.default_icon_png = ctx.default_window_icon_png;
    options.serve = [&ctx](std::string_view path) {
        return yuvo::context::serve_asset(*ctx.assets, path, ctx.content_security_policy,
                                          ctx.page_policies);
    };
    options.served_size = [&ctx](std::string_view path) {
        return yuvo::context::served_size(*ctx.assets, path);
    };
    return yuvo::host::make_gtk_host(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
    // Page files are decompressed afresh for every request, the voice detector's runtime to
    // 11 MB. Once glibc frees such a mapped block it raises its mmap threshold to that size,
    // and from then on each copy comes from the heap and about twice its size stays there for
    // the life of the process (+21 MB after the second call). A fixed threshold keeps large
    // blocks mapped, so they go back to the system when freed.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    return yuvo::run_desktop_app(argc, argv, make_host);
}
