// yuvoai-desktop-daemon, the stand-in local service: serves in memory the interface the
// client relies on, so that every step of the client can run and be tested here.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "audio/speaker_feed.h"
#include "ground/secrets.h"
#include "http/control.h"
#include "http/descriptor.h"
#include "http/endpoint.h"
#include "http/files.h"
#include "http/locations.h"
#include "http/options.h"
#include "http/request_log.h"
#include "http/server.h"
#include "http/stopper.h"
#include "routes/dev_account.h"
#include "routes/routes.h"
#include "seed/work_bench_seed.h"

namespace {

int complain(const std::string& text) {
    std::fprintf(stderr, "yuvoai-desktop-daemon: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace standin;
    auto options = parse_options(argc, argv);
    if (!options) {
        complain(options.error());
        return 2;
    }
    if (!init_secrets()) return complain("libsodium failed to initialise");

    auto account_file = dev_account_file();
    if (!account_file) return complain(account_file.error());
    auto account = load_or_create_dev_account(*account_file);
    if (!account) return complain("development account: " + account.error());
    if (options->print_sign_in) {
        std::fputs(sign_in_instructions(*account, *account_file).c_str(), stdout);
        return 0;
    }

    // Before any thread starts, so that all of them inherit these.
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end us mid-write
    block_stop_signals();

    auto dir = runtime_dir();
    if (!dir) return complain(dir.error());
    if (auto made = make_private_dirs(*dir); !made) return complain(made.error());

    Service service{new_instance(), AuthState(account->account)};
    RequestLog log(*dir / kRequestLogFile);
    Stopper stopper;
    ServerContext context{
        service, *dir, log, {service.instance.ipc_token, account->account.password}, stopper};
    HttpServer server(context);
    if (auto bound = server.bind(); !bound) return complain(bound.error());
    stopper.set_stop_action([&server] { server.stop(); });

    // The descriptor only once we listen: a client that reads it can connect at once.
    auto control = context.control.read(*dir);
    if (!control) {
        complain("ignoring " + std::string(kControlFile) + ": " + control.error());
        control = Control{};
    }
    yuvo::Json descriptor = descriptor_json(service.instance, control->descriptor_overrides);
    if (!control->no_descriptor) {
        if (auto written = write_descriptor(*dir, descriptor); !written)
            return complain(written.error());
    }

    service.world.now = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    };
    service.world.projects_dir = dir->parent_path() / "stand-in-projects";
    if (control->seed != "empty") seed_world(service.world);
    if (control->seed == "work_bench") seed_work_bench(service.world, service.world.now());

    start_speaker_feed(service.world, stopper.stopping());
    watch_stop_signals(stopper);
    if (options->parent_pid) watch_parent(*options->parent_pid, stopper);

    // An accept loop that a stop reaches before or while it starts reports a failure; after a
    // stop request that is the stop itself, and the exit status must say we ended cleanly.
    bool served = server.serve() || stopper.stopping();
    stopper.mark_stopped();
    if (!control->no_descriptor) remove_descriptor_if_unchanged(*dir, descriptor);
    std::fflush(nullptr);
    // Detached connection threads may still be winding down; do not run destructors under
    // them.
    std::_Exit(served ? 0 : 1);
}
