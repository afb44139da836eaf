// The seam between the client and its desktop platform. Feature code (start-up, commands,
// tray handlers) talks only to this interface; the GTK + WebKitGTK backend lives in
// src/host/gtk, an in-memory recording backend for tests in src/host/test.
//
// Threads: every member is called on the main thread unless it says otherwise; a worker that
// needs one goes through run_on_main (src/main/run_on_main.h). A backend refuses a call from
// another thread: the test host throws, the GTK host logs it and answers an error (or
// nothing). Handlers are called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace yuvo::host {

// The error of a main-thread member called from another thread.
inline constexpr const char* kMainThreadRequired = "desktop_main_thread_required";

struct WindowSpec {
    std::string label;
    std::string url;  // absolute address, normally on the own page origin
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool visible = true;
    bool focus = true;
    bool centered = false;
    // The size and minimum are lowered to fit the work area of the monitor the window opens on
    // (see window_fit.h): a first start on a small screen must not open wider than the screen.
    bool fit_work_area = false;
    // Media may start without a user gesture (the web view's autoplay policy "allow"); a
    // page that starts audio on its own, as the call page does, never runs without it.
    bool autoplay = false;
    // Place of the top-left corner in logical pixels of the screen; unset: the window
    // manager's choice (or the centre with `centered`).
    std::optional<int> x;
    std::optional<int> y;
    bool decorated = true;
    bool resizable = true;
    bool keep_above = false;
    bool skip_taskbar = false;  // neither in the taskbar nor in the pager
    // False: the window never takes the keyboard focus, not even when clicked.
    bool accept_focus = true;
    // The window and its web view paint no background of their own where the page paints
    // none; a screen without a compositor shows black there.
    bool transparent = false;
    // 0xRRGGBB that an opaque window's web view paints before and under the page; unset: the
    // engine's own (white).
    std::optional<std::uint32_t> background;
    // Every click and hover passes to what lies beneath; set before the window is first shown.
    bool click_through = false;
};

// The primary monitor in physical pixels of the screen, with its scale factor.
struct Monitor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
    // A compositing manager blends see-through windows on this screen; without one, what a
    // transparent window leaves clear shows black.
    bool composited = true;
};

// A request to capture the screen or a window is its own kind, never one of the devices.
enum class PermissionKind { Microphone, Camera, DisplayCapture, Other };
enum class PermissionAnswer { Allow, Deny, Default };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
    enum class Button { Left, Right, Middle } button = Button::Left;
    enum class State { Up, Down } state = State::Up;
};

struct TrayItem {
    std::string id;
    std::string label;
};

struct TraySpec {
    std::string tooltip;
    std::string icon_png;  // encoded PNG bytes; empty: the backend's fallback image
    std::vector<TrayItem> items;
    bool menu_on_left_click = false;
};

// One page call through the bridge. `reply` must be called exactly once, from any thread;
// the backend carries the answer to the main loop and drops it quietly when the page or its
// window has gone meanwhile.
struct InvokeCall {
    std::string command;
    Json args;                 // the page's argument object (null when none was given)
    std::string window_label;  // label of the window whose web view made the call
    std::string page_url;      // that web view's current address
    std::function<void(Result<Json>)> reply;
};

enum class DialogKind { OpenFile, OpenFiles, OpenFolder, SaveFile };

struct DialogSpec {
    DialogKind kind = DialogKind::OpenFile;
    std::string title;
    std::string default_name;  // save dialogs
    std::string filter_name;   // empty: no filter
    std::vector<std::string> filter_patterns;
    std::string parent_label = "main";
};

// One entry the user chose. A chooser can name a location that has no path on this machine
// (a remote share the desktop browses itself): it is reported as not local rather than left
// out, so that a command refuses the pick instead of acting on part of what the user chose.
struct DialogEntry {
    std::string path;   // local entries: the native path, as the file system's bytes
    bool local = true;  // false: no local path; `path` is empty
    std::string uri;    // entries that are not local: what the chooser named, for messages
};

// nullopt: the user dismissed the dialog.
using DialogAnswer = std::optional<std::vector<DialogEntry>>;

// Local entries for the given paths, in order (tests and the test-control channel).
inline std::vector<DialogEntry> local_entries(const std::vector<std::string>& paths) {
    std::vector<DialogEntry> out;
    for (const auto& path : paths) out.push_back({path, true, {}});
    return out;
}

struct Handlers {
    std::function<void(InvokeCall)> on_invoke;
    // Close request of a window; answer true to prevent the close.
    std::function<bool(const std::string& label)> on_close_requested;
    std::function<PermissionAnswer(const std::string& label,
                                   const std::optional<std::string>& page_url, PermissionKind)>
        on_permission;
    std::function<void(const TrayIconEvent&)> on_tray_icon;
    std::function<void(const std::string& item_id)> on_tray_menu;
};

class Host {
  public:
    virtual ~Host() = default;

    // Installs the handlers; call before run().
    virtual void set_handlers(Handlers handlers) = 0;

    // Runs the main loop until quit(); answers the exit code given to quit().
    virtual int run() = 0;
    // Any thread.
    virtual void quit(int exit_code) = 0;
    // Any thread. Runs `work` on the main loop; the closure is destroyed even if the loop
    // ends before it runs.
    virtual void post(std::function<void()> work) = 0;
    // Any thread. True on the thread that runs the main loop.
    virtual bool on_main_thread() const = 0;

    // Windows and their web views, by label.
    virtual Result<void> create_window(const WindowSpec& spec) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual Result<void> show_window(const std::string& label) = 0;
    virtual Result<void> hide_window(const std::string& label) = 0;
    virtual Result<void> unminimize_window(const std::string& label) = 0;
    virtual Result<void> focus_window(const std::string& label) = 0;
    virtual Result<void> set_window_title(const std::string& label, const std::string& title) = 0;
    // Destroys without a close request.
    virtual Result<void> destroy_window(const std::string& label) = 0;
    virtual std::optional<std::string> window_url(const std::string& label) const = 0;
    // Platform handle of the window for the local service (X11 window id; 0 when none).
    virtual std::uint64_t window_handle(const std::string& label) const = 0;
    // nullopt: the display has no monitor; an error: the query failed.
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

    // Events to the pages. `label` nullopt: every window.
    virtual Result<void> emit(const std::optional<std::string>& label, const std::string& event,
                              const Json& payload) = 0;

    // Tray icon with its menu; item labels can change later.
    virtual Result<void> create_tray(const TraySpec& spec) = 0;
    virtual Result<void> set_tray_item_label(const std::string& id, const std::string& label) = 0;

    // Native dialogs; the answer arrives on the main thread.
    virtual void open_dialog(const DialogSpec& spec, std::function<void(DialogAnswer)> done) = 0;

    // Opens an address with the desktop's default handler (never through a shell).
    virtual Result<void> open_uri(const std::string& uri) = 0;
};

}  // namespace yuvo::host
