/*
 * Grabs the key on a separate X connection and waits for it on a thread. The thread sleeps on the
 * X socket and an eventfd: a press sets `pressed_` and ends it, release() wakes it to end without
 * one. A finished thread still counts as held until release() joins it, so release() must come
 * before a new grab().
 */
#include "screen/stop_shortcut.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "screen/x11_screen.h"

namespace standin::screen {

namespace {

// NumLock and CapsLock change the state a press arrives with: each combination is grabbed.
constexpr unsigned int kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned int kMods = ControlMask | Mod1Mask;

void ungrab(::Display* d, int keycode) {
    for (unsigned int lock : kLocks) XUngrabKey(d, keycode, kMods | lock, DefaultRootWindow(d));
    XSync(d, False);
}

}  // namespace

StopShortcut::~StopShortcut() {
    release();
}

yuvo::Result<void> StopShortcut::grab() {
    if (held()) return {};
    // A connection of its own: the watcher thread owns it from here on.
    auto connection = Connection::open();
    if (!connection) return yuvo::fail("screen_stop_shortcut_unavailable");
    auto* d = static_cast<::Display*>(connection->raw());
    const int keycode = XKeysymToKeycode(d, XK_Escape);
    // Settles earlier requests, so that errors counted from here belong to the grabs.
    XSync(d, False);
    const int before = x_errors_on_this_thread();
    for (unsigned int lock : kLocks)
        XGrabKey(d, keycode, kMods | lock, DefaultRootWindow(d), False, GrabModeAsync,
                 GrabModeAsync);
    // XGrabKey has no reply; a refusal shows only after this round trip.
    XSync(d, False);
    if (keycode == 0 || x_errors_on_this_thread() != before) {
        // BadAccess: another client holds the combination.
        ungrab(d, keycode);
        return yuvo::fail("screen_stop_shortcut_unavailable");
    }
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    pressed_ = false;
    thread_ = std::thread([this, c = std::move(connection), keycode]() mutable {
        watch(c->raw(), keycode);
        c.reset();
    });
    return {};
}

void StopShortcut::watch(void* raw, int keycode) {
    auto* d = static_cast<::Display*>(raw);
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (true) {
        // Xlib may already have read events into its own queue, where poll() cannot see them, so
        // the queue is emptied before sleeping.
        while (XPending(d) > 0) {
            XEvent event{};
            XNextEvent(d, &event);
            if (event.type == KeyPress && static_cast<int>(event.xkey.keycode) == keycode) {
                ungrab(d, keycode);
                pressed_ = true;
                return;
            }
        }
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) {
            ungrab(d, keycode);
            return;
        }
    }
}

void StopShortcut::release() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    // Joined before the close, so the watcher never polls a closed descriptor.
    thread_.join();
    close(wake_fd_);
    wake_fd_ = -1;
}

}  // namespace standin::screen
