/*
 * Takes the process from its arguments to the running event loop: build the context, try to hand
 * over to a running instance, make the host, install the handlers, queue the window creation, run.
 * Each step needs the result of the one before, and a failure prints a message and leads to exit
 * code 101. The state, runtime, context and host are locals that the App is built on, so they must
 * live until the loop ends.
 */
#include "main/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context/application_context.h"
#include "context/asset_serving.h"
#include "main/app.h"
#include "main/dispatch/dispatch.h"
#include "main/lifecycle/instance_guard.h"
#include "main/shell/setup_hook.h"
#include "main/shell/window_events.h"
#include "main/state/screen_control.h"

namespace yuvo {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Shared by run_desktop_app and the context thread without a lock: the starter fills in assets
// before the thread begins and reads the results only after the join.
struct ContextJob {
    const context::EmbeddedAssetTable* assets = nullptr;
    std::unique_ptr<context::ApplicationContext> result;
    bool failed = false;
};

void* build_context_thread(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    // An exception that left the thread function would terminate the process, so it becomes a flag
    // that the starter reports.
    try {
        job->result = std::make_unique<context::ApplicationContext>(
            context::build_application_context(*job->assets));
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

std::string executable_dir() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. For
    // "/opt/client/app" the answer is "/opt/client"; when the link cannot be read it is ".".
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int run_desktop_app(int argc, char** argv, const HostFactory& make_host) {
    std::vector<std::string> args(argv, argv + argc);

    // The managed records start empty; the dialog, child-process and updater services of
    // this host need no registration.
    auto state = std::make_unique<ManagedState>();
    // Blocks the calling thread for the whole period and then answers true.
    screen_control_state().pause = [](std::chrono::milliseconds period) {
        std::this_thread::sleep_for(period);
        return true;
    };
    auto runtime = std::make_unique<Runtime>();

    // The context is one large record built by long straight-line code; it gets its own
    // thread with a fixed 8 MiB stack so the main thread's stack is never strained.
    ContextJob job;
    job.assets = &context::embedded_assets();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t context_thread;
    int rc = pthread_create(&context_thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number instead of setting errno, so rc itself goes to
    // strerror.
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        return 101;
    }
    pthread_join(context_thread, nullptr);
    if (job.failed || !job.result) {
        std::fprintf(stderr, "failed to create the generated application context\n");
        return 101;
    }
    const context::ApplicationContext& ctx = *job.result;

    // A second process hands over before any window exists, so it never flashes one.
    auto handed_over = hand_over_to_running_instance(ctx, args);
    // Three outcomes: an error ends start-up with 101, true means the running instance took over
    // and this process exits with 0, and false lets it go on as the first one.
    if (!handed_over) {
        std::fprintf(stderr, "desktop runtime: %s\n", handed_over.error().c_str());
        return 101;
    }
    if (*handed_over) return 0;

    auto built = make_host(ctx);
    if (!built) {
        std::fprintf(stderr, "desktop runtime: %s\n", built.error().c_str());
        return 101;
    }
    std::unique_ptr<host::Host> host = std::move(built.value());

    App app{*host, ctx, *runtime, *state, args, executable_dir()};
    // The handlers are in place before the loop runs, so the first page call already finds its
    // dispatcher.
    install_handlers(app);
    // Queued for the host's loop, since the window and the tray are to be made on the main thread.
    // The set-up hook comes after the window because it may have to hide "main".
    host->post([&app] {
        const auto& w = app.context.main_window;
        host::WindowSpec spec;
        spec.label = w.label;
        spec.url = std::string(context::kOwnOrigin) + "/" + w.page;
        spec.title = w.title;
        spec.width = w.width;
        spec.height = w.height;
        spec.min_width = w.min_width;
        spec.min_height = w.min_height;
        spec.visible = w.visible;
        spec.focus = w.focus;
        spec.centered = w.centered;
        spec.fit_work_area = true;
        if (auto made = app.host.create_window(spec); !made) {
            std::fprintf(stderr, "desktop runtime: %s\n", made.error().c_str());
            app.host.quit(101);
            return;
        }
        if (auto ready = run_setup_hook(app); !ready) {
            std::fprintf(stderr, "failed to set up the application: %s\n", ready.error().c_str());
            app.host.quit(101);
        }
    });
    int code = host->run();
    // Workers may still be inside a request; the process ends here without unwinding them.
    std::fflush(stdout);
    // _exit skips the flushing that a normal exit does, so buffered output has to be written out
    // first.
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace yuvo
