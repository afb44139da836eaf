#include "main/native_dialog.h"

#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include "main/run_on_main.h"

namespace yuvo {

namespace {

// Shared by the request to open and the host's answer callback: whichever of them goes
// last without an answer having come settles the wait as a dismissal.
struct AnswerOnce {
    std::promise<host::DialogAnswer> promise;
    bool given = false;

    void give(host::DialogAnswer answer) {
        if (given) return;
        given = true;
        promise.set_value(std::move(answer));
    }
    ~AnswerOnce() {
        if (!given) promise.set_value(std::nullopt);
    }
};

}  // namespace

host::DialogAnswer wait_for_dialog(App& app, host::DialogSpec spec) {
    if (app.host.on_main_thread())
        throw std::logic_error("wait_for_dialog: the main loop cannot wait for its own dialog");
    auto once = std::make_shared<AnswerOnce>();
    auto answer = once->promise.get_future();
    // A dropped request (kWorkDropped) needs no handling here: dropping the closure released
    // its share of `once`, which has settled the wait.
    (void)run_on_main(app, [&app, spec = std::move(spec), once = std::move(once)] {
        app.host.open_dialog(spec,
                             [once](host::DialogAnswer chosen) { once->give(std::move(chosen)); });
    });
    return answer.get();
}

}  // namespace yuvo
