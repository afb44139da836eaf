// The composition root: the only place that puts the GTK backend under the client.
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
    return yuvo::run_desktop_app(argc, argv, make_host);
}
