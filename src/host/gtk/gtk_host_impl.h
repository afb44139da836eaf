// The GTK + WebKitGTK host: composes the seams (main loop, web context, windows with their
// page bridges, tray, dialogs, URL opener) behind the Host interface.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/gtk/dialogs.h"
#include "host/gtk/gtk_host.h"
#include "host/gtk/main_loop.h"
#include "host/gtk/tray.h"
#include "host/gtk/web_context.h"
#include "host/gtk/window.h"

namespace yuvo::host::gtk {

class TestControl;

class GtkHost final : public Host {
  public:
    explicit GtkHost(GtkHostOptions options);
    ~GtkHost() override;

    void set_handlers(Handlers handlers) override;
    int run() override;
    void quit(int exit_code) override;
    void post(std::function<void()> work) override;
    bool on_main_thread() const override { return queue_->on_main_thread(); }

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

    void open_dialog(const DialogSpec& spec, std::function<void(DialogAnswer)> done) override;
    Result<void> open_uri(const std::string& uri) override;

    // For the test-control channel.
    HostWindow* find(const std::string& label) const;
    std::vector<WindowState> window_states() const;
    const Tray* tray() const { return tray_.get(); }
    const Handlers& handlers() const { return handlers_; }
    Dialogs& dialogs() { return dialogs_; }
#ifdef YUVO_TEST_HOOKS
    // The answer of the next confirmation a page asks for, given instead of showing it.
    void preset_confirm(bool answer) {
        confirm_presets_.push_back(answer);
    }
#endif
    // A close request as from the window's close button.
    void request_close(const std::string& label);
    // Main thread: routes a page call's answer (page_answer_text) to the window that asked, if
    // it is still there (matched by serial, so a new window with the same label never gets it).
    void answer_for_reply(std::uint64_t serial, std::uint64_t call_id,
                          const std::string& answer_text);

  private:
    // True (after logging) when `member` is called off the main thread: GTK is not
    // thread-safe, so the call is refused rather than run.
    bool refused_off_main(const char* member) const;
    // The window methods' common shape: refused off the main thread, "window not found" for
    // an unknown label, else `act` on the window. Used only in gtk_host.cpp.
    template <class Act>
    Result<void> on_window(const char* member, const std::string& label, Act act);
    void on_page_call(const std::string& label, std::uint64_t serial, std::uint64_t call_id,
                      std::string command, Json args, std::string page_url);
    void start_test_control();

    GtkHostOptions options_;
    std::shared_ptr<MainQueue> queue_;
    MainLoop loop_;
    Handlers handlers_;
    std::unique_ptr<WebContext> web_;
    std::vector<std::unique_ptr<HostWindow>> windows_;  // in creation order
    std::uint64_t next_serial_ = 1;
    std::unique_ptr<Tray> tray_;
    Dialogs dialogs_;
#ifdef YUVO_TEST_HOOKS
    std::unique_ptr<TestControl> control_;
    std::deque<bool> confirm_presets_;
#endif
};

}  // namespace yuvo::host::gtk
