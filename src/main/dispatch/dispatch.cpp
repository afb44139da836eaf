#include "main/dispatch/dispatch.h"

#include <exception>
#include <memory>
#include <string>

#include "context/own_origin.h"
#include "context/page_permissions.h"
#include "main/dispatch/command_table.h"

namespace yuvo {

namespace {

constexpr std::string_view kFrameworkPrefix = "plugin:";

// A body may throw only through a programming error; the page still gets its one answer.
Result<Json> run_body(App& app, const CommandSpec& spec, const Json& raw_args,
                      const std::string& window) {
    try {
        auto args = decode_args(spec.name, spec.args, raw_args);
        if (!args) return fail(args.error());
        if (!spec.body) return fail("desktop_command_unavailable");
        return spec.body(app, Call{spec.takes_window ? window : std::string(),
                                   std::move(args.value()), spec.limit});
    } catch (const std::exception& e) {
        return fail(std::string("desktop_command_failed: ") + e.what());
    } catch (...) {
        return fail("desktop_command_failed");
    }
}

// The framework operations a page may call: only the event operations do anything in this
// client; the others of the allowed set are not provided by this host.
void dispatch_framework_operation(App& app, host::InvokeCall& call, bool own_page) {
    std::string op = call.command.substr(kFrameworkPrefix.size());
    if (auto gate = context::check_page_operation(app.context.permissions, call.command,
                                                  call.window_label, own_page);
        !gate) {
        call.reply(fail(gate.error()));
        return;
    }
    const Json& a = call.args.is_object() ? call.args : Json::object();
    if (op == "event|listen" || op == "event|unlisten") {
        call.reply(Json(nullptr));
        return;
    }
    if (op == "event|emit" || op == "event|emit_to") {
        auto event = a.find("event");
        if (event == a.end() || !event->is_string()) {
            call.reply(fail("invalid args `event` for command `" + call.command + "`"));
            return;
        }
        std::optional<std::string> target;
        if (op == "event|emit_to") {
            auto t = a.find("target");
            if (t == a.end() || !t->is_string()) {
                call.reply(fail("invalid args `target` for command `" + call.command + "`"));
                return;
            }
            target = t->get<std::string>();
        }
        Json payload = a.contains("payload") ? a.at("payload") : Json(nullptr);
        auto sent = app.host.emit(target, event->get<std::string>(), payload);
        call.reply(sent ? Result<Json>(Json(nullptr)) : Result<Json>(fail(sent.error())));
        return;
    }
    call.reply(fail("operation " + call.command + " is not available in this client"));
}

}  // namespace

void dispatch_command(App& app, host::InvokeCall call) {
    bool own_page = context::is_own_page_url(call.page_url);
    if (call.command.starts_with(kFrameworkPrefix)) {
        dispatch_framework_operation(app, call, own_page);
        return;
    }
    const CommandSpec* spec = find_command(call.command);
    if (!spec) {
        call.reply(fail("command " + call.command + " not found"));
        return;
    }
    // Only the client's own pages may drive the client: a page that ended up in one of its
    // windows from elsewhere must not sign in, add projects or grant access.
    if (!own_page) {
        call.reply(fail("command " + call.command +
                        " not allowed: the calling page is not one of the application's pages"));
        return;
    }
    if (spec->run == Run::Sync) {
        call.reply(run_body(app, *spec, call.args, call.window_label));
        return;
    }
    auto shared = std::make_shared<host::InvokeCall>(std::move(call));
    app.runtime.tasks.spawn([&app, spec, shared] {
        shared->reply(run_body(app, *spec, shared->args, shared->window_label));
    });
}

}  // namespace yuvo
