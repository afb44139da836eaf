// An application wired to the in-memory host, for command and handler tests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "context/application_context.h"
#include "host/test/test_host.h"
#include "main/app.h"
#include "main/shell/window_events.h"

namespace yuvo::testing {

// A page call through the host's handler, waited for (bounded) while the main loop's queue
// runs.
inline Result<Json> call_and_wait(host::test::TestHost& host, const std::string& command, Json args,
                                  const std::string& label = "main",
                                  const std::string& url = "yuvoai://localhost/index.html") {
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    host::InvokeCall c;
    c.command = command;
    c.args = std::move(args);
    c.window_label = label;
    c.page_url = url;
    c.reply = [&host, answer](Result<Json> r) {
        host.post([answer, r = std::move(r)]() mutable { *answer = std::move(r); });
    };
    host.handlers.on_invoke(std::move(c));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!*answer && std::chrono::steady_clock::now() < deadline) {
        if (host.drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!*answer) return fail("test: no answer within 60 s");
    return std::move(**answer);
}

struct AppFixture {
    host::test::TestHost host;
    context::ApplicationContext context =
        context::build_application_context(context::embedded_assets());
    Runtime runtime;
    ManagedState state;
    App app{host, context, runtime, state, {"yuvoai-desktop"}, "/nonexistent"};

    AppFixture() {
        install_handlers(app);
        host::WindowSpec main;
        main.label = "main";
        main.url = "yuvoai://localhost/index.html";
        (void)host.create_window(main);
    }

    // Invokes a command as a page of `label` at `url` would and waits (bounded) for the one
    // answer, running the main loop's queue meanwhile.
    Result<Json> call(const std::string& command, Json args = nullptr,
                      const std::string& label = "main",
                      const std::string& url = "yuvoai://localhost/index.html") {
        return call_and_wait(host, command, std::move(args), label, url);
    }
};

}  // namespace yuvo::testing
