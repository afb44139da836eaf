// The in-memory host for unit tests: every window, event, tray change, dialog and opened
// address is recorded in plain public fields, and post() queues work that drain() runs, so
// command bodies and handlers can be tested without a display.
//
// Threads: post(), quit() and on_main_thread() may be called from any thread; everything else
// only from the thread that made the host (the test's "main thread"), and a call from another
// throws std::logic_error, so a body that touches the host from a worker fails its test.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace yuvo::host::test {

struct FakeWindow {
    WindowSpec spec;
    std::string title;
    std::string url;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::uint64_t handle = 0;
};

struct EmittedEvent {
    std::optional<std::string> label;  // nullopt: every window
    std::string event;
    Json payload;
};

struct OpenedDialog {
    DialogSpec spec;
};

class TestHost final : public Host {
  public:
    TestHost() = default;

    void set_handlers(Handlers h) override {
        require_main("set_handlers");
        handlers = std::move(h);
    }
    // Drains the queue until quit() or until nothing is left to run; answers the code given
    // to quit() (0 when none was).
    int run() override;
    void quit(int exit_code) override;
    void post(std::function<void()> work) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    Result<void> create_window(const WindowSpec& spec) override;
    bool has_window(const std::string& label) const override;
    Result<void> show_window(const std::string& label) override;
    Result<void> hide_window(const std::string& label) override;
    Result<void> unminimize_window(const std::string& label) override;
    Result<void> focus_window(const std::string& label) override;
    Result<void> set_window_title(const std::string& label, const std::string& title) override;
    Result<void> destroy_window(const std::string& label) override;
    std::optional<std::string> window_url(const std::string& label) const override;
    std::uint64_t window_handle(const std::string& label) const override;
    Result<std::optional<Monitor>> primary_monitor() const override;

    Result<void> emit(const std::optional<std::string>& label, const std::string& event,
                      const Json& payload) override;

    Result<void> create_tray(const TraySpec& spec) override;
    Result<void> set_tray_item_label(const std::string& id, const std::string& label) override;

    // Answers from `dialog_answers` (front first) on the next drain(); with none queued the
    // dialog stays open until answer_dialog().
    void open_dialog(const DialogSpec& spec, std::function<void(DialogAnswer)> done) override;
    Result<void> open_uri(const std::string& uri) override;

    // --- test drivers ---------------------------------------------------------------------
    // Runs queued work (including work queued meanwhile) until the queue is empty; answers
    // how many closures ran.
    std::size_t drain();
    std::size_t pending() const;
    // The loop ends: queued closures are destroyed unrun, and so is every later one at once,
    // as the GTK host's queue does at shutdown; the answer callbacks of open dialogs are
    // destroyed uncalled, as when the host and its dialogs go.
    void shut_down();
    // A page call as the bridge would make it; answers the reply, if one came, after draining.
    std::optional<Result<Json>> invoke(
        const std::string& command, Json args, const std::string& label = "main",
        const std::string& page_url = "yuvoai://localhost/index.html");
    // A close request as from the close button; answers true when the window is still there.
    bool request_close(const std::string& label);
    // Answers the oldest open dialog; false when none is open.
    bool answer_dialog(DialogAnswer answer);
    const FakeWindow* window(const std::string& label) const;
    std::vector<std::string> window_labels() const;  // in creation order

    // --- the record -----------------------------------------------------------------------
    Handlers handlers;
    std::map<std::string, FakeWindow> windows;
    std::vector<std::string> destroyed;  // labels, in order
    std::vector<EmittedEvent> events;
    std::optional<TraySpec> tray;  // items carry their current labels
    std::deque<DialogAnswer> dialog_answers;
    std::vector<OpenedDialog> dialogs;
    std::vector<std::string> opened_uris;
    std::optional<std::string> open_uri_failure;  // when set, open_uri fails with this text
    // When set, the next create_window fails with this text (and clears it).
    std::optional<std::string> next_window_failure;
    // When set, the next show_window fails with this text (and clears it).
    std::optional<std::string> next_show_failure;
    // What primary_monitor() answers: a 1920 x 1080 monitor at scale 1 unless a test says
    // otherwise (none, or the query's failure).
    Result<std::optional<Monitor>> monitor = std::optional<Monitor>(Monitor{0, 0, 1920, 1080, 1.0});
    // False: windows have no platform handle (window_handle answers 0), as under Wayland.
    bool handles = true;
    std::optional<int> exit_code;

  private:
    void require_main(const char* member) const;

    std::thread::id main_thread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool shut_down_ = false;
    std::vector<std::string> order_;
    std::deque<std::function<void(DialogAnswer)>> open_dialogs_;
    std::uint64_t next_handle_ = 0x1000;
};

}  // namespace yuvo::host::test
