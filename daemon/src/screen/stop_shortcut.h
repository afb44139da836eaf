// Ctrl+Alt+Esc on the inherited display, held while screen control runs. The key is grabbed
// from the whole screen, so the user can end control whatever has the focus; a press is
// noted and acted on by the next request, never performed anywhere.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "common/result.h"

namespace standin::screen {

class StopShortcut {
  public:
    StopShortcut() = default;
    ~StopShortcut();
    StopShortcut(const StopShortcut&) = delete;
    StopShortcut& operator=(const StopShortcut&) = delete;

    // Grabs the key unless already held. "screen_stop_shortcut_unavailable" when another
    // client holds it, or there is no display to grab it on.
    yuvo::Result<void> grab();
    // Lets the key go; nothing when not held.
    void release();
    bool held() const { return thread_.joinable(); }
    // True once per press since the last call; the grab ends with the press.
    bool take_press() { return pressed_.exchange(false); }

  private:
    void watch(void* display, int keycode);

    std::thread thread_;
    int wake_fd_ = -1;
    std::atomic<bool> pressed_{false};
};

}  // namespace standin::screen
