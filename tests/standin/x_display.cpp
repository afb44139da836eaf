#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>
#include <vector>

extern char** environ;

namespace standin_test {

namespace {
::Display* dpy(void* x) {
    return static_cast<::Display*>(x);
}
}  // namespace

XServer::XServer() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) {
        const std::string name = ":" + std::to_string(300 + random() % 20000);
        std::vector<std::string> args = {"Xvfb",         name,        "-screen", "0",
                                         "1920x1200x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 100; ++i) {
            if (::Display* d = XOpenDisplay(name.c_str())) {
                x_ = d;
                display_ = name;
                break;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (display_.empty() && pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
}

XServer::~XServer() {
    if (x_) XCloseDisplay(dpy(x_));
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::uint64_t XServer::root() const {
    return DefaultRootWindow(dpy(x_));
}

std::uint64_t XServer::open_window(const std::string& name, int x, int y, int width, int height,
                                   std::uint32_t rgb) {
    ::Display* d = dpy(x_);
    // The server runs at depth 24, where a pixel value is its 0xRRGGBB.
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, 0, rgb);
    XStoreName(d, w, name.c_str());
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

void XServer::grab_stop_keys(bool grab) {
    ::Display* d = dpy(x_);
    const int esc = XKeysymToKeycode(d, XK_Escape);
    if (grab)
        XGrabKey(d, esc, ControlMask | Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync,
                 GrabModeAsync);
    else
        XUngrabKey(d, esc, ControlMask | Mod1Mask, DefaultRootWindow(d));
    XSync(d, False);
}

}  // namespace standin_test
