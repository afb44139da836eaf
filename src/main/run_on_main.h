// Work handed to another thread while the caller waits for its result: main-thread work
// (windows, dialogs, events) from a worker, and blocking work (installing an update) from a
// task. The closure alone owns the promise, so a closure that is dropped unrun (the loop or
// the pool ended first) ends the wait with an error instead of a hang.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "main/app.h"

namespace yuvo {

// The main loop or the pool ended (the client is shutting down) before the work could run.
inline constexpr const char* kWorkDropped = "desktop_work_dropped";

namespace detail {

template <class T>
struct Wrapped {
    using type = Result<T>;
};
template <class T>
struct Wrapped<Result<T>> {
    using type = Result<T>;
};

template <class F>
using WaitResult = typename Wrapped<std::invoke_result_t<F&>>::type;

template <class F>
WaitResult<F> call_wrapped(F& fn) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        fn();
        return {};
    } else {
        return WaitResult<F>(fn());
    }
}

template <class R>
struct Outcome {
    std::promise<R> promise;
    bool set = false;
    ~Outcome() {
        if (!set) promise.set_value(R(fail(kWorkDropped)));
    }
};

// Hands `fn` to `post` and blocks until it ran or was dropped.
template <class F>
WaitResult<F> post_and_wait(const std::function<void(std::function<void()>)>& post, F fn) {
    using R = WaitResult<F>;
    auto outcome = std::make_shared<Outcome<R>>();
    auto answer = outcome->promise.get_future();
    // Shared, so that a move-only `fn` fits into a std::function.
    auto shared_fn = std::make_shared<F>(std::move(fn));
    post([outcome = std::move(outcome), shared_fn = std::move(shared_fn)] {
        outcome->set = true;
        try {
            outcome->promise.set_value(call_wrapped(*shared_fn));
        } catch (...) {
            // Thrown again in the waiting thread, where the command's wrapper answers it.
            outcome->promise.set_exception(std::current_exception());
        }
    });
    return answer.get();
}

}  // namespace detail

// Runs `fn` on the main thread and answers its result: `fn`'s Result as it is, any other
// value wrapped, void as Result<void>; an exception from `fn` is thrown to the caller. On the
// main thread `fn` runs at once. From a worker it blocks until the main loop has run `fn`, or
// answers kWorkDropped when the loop drops it at shutdown. Never call it while holding a lock
// that main-thread work may take.
template <class F>
detail::WaitResult<F> run_on_main(App& app, F fn) {
    if (app.host.on_main_thread()) return detail::call_wrapped(fn);
    return detail::post_and_wait(
        [&app](std::function<void()> work) { app.host.post(std::move(work)); }, std::move(fn));
}

// Runs `fn` on the runtime's pool for blocking work and waits for it, like run_on_main. Not on
// the main thread: the loop would stand still meanwhile.
template <class F>
detail::WaitResult<F> run_blocking(App& app, F fn) {
    return detail::post_and_wait(
        [&app](std::function<void()> work) { app.runtime.blocking.spawn(std::move(work)); },
        std::move(fn));
}

}  // namespace yuvo
