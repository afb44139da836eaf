// A value behind a lock that remembers when a holder failed while holding it ("poisoned"),
// so that later users can refuse to trust a half-changed value, as the commands require.
#pragma once

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace yuvo {

template <class T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    // Runs fn(T&) under the lock. Answers nullopt, without running fn, when the lock is
    // poisoned; an exception escaping fn poisons the lock and propagates.
    // fn must answer a value (answer a bool where there is nothing to say).
    template <class Fn>
    auto with(Fn&& fn) -> std::optional<std::invoke_result_t<Fn, T&>> {
        std::lock_guard lock(mutex_);
        if (poisoned_) return std::nullopt;
        try {
            return fn(value_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    bool poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }
    // Tests only: simulate a holder that ended abnormally.
    void poison_for_test() {
        std::lock_guard lock(mutex_);
        poisoned_ = true;
    }

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace yuvo
