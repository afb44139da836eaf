/*
 * Starts GTK and runs the GTK side of the host: one object owns the windows, the tray icon, the
 * dialogs and the web context. The program's calls find a window by its label, and those that
 * would change one are refused off the main thread. A page's call goes from its window's callback
 * through on_page_call to the on_invoke handler, and the answer returns through ReplyOnce to
 * answer_for_reply, directly or over queue_. That queue is shared with replies that may outlive
 * the host, so the destructor closes it before anything else.
 */
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/gtk/gtk_host_impl.h"
#include "host/gtk/icon.h"
#include "host/gtk/url_opener.h"
#ifdef YUVO_TEST_HOOKS
#include "host/gtk/test_control.h"
#endif

namespace yuvo::host {

Result<std::unique_ptr<Host>> make_gtk_host(GtkHostOptions options) {
    // Has to stay first: it runs before GTK is initialised and before the constructor creates the
    // web context.
    gtk::prepare_engine_environment();
    // Unlike gtk_init, this form returns false when no display opens instead of ending the
    // process, so the caller gets an error to report.
    if (!gtk_init_check(nullptr, nullptr))
        return fail(
            "unable to initialise GTK: no display could be opened "
            "(DISPLAY / WAYLAND_DISPLAY)");
    return std::unique_ptr<Host>(new gtk::GtkHost(std::move(options)));
}

}  // namespace yuvo::host

namespace yuvo::host::gtk {

namespace {

// The reply of one page call. Called exactly once in the normal case; a reply dropped
// without an answer (a body that lost its call) still settles the page's promise.
class ReplyOnce {
  public:
    ReplyOnce(std::shared_ptr<MainQueue> queue, GtkHost* host, std::uint64_t serial,
              std::uint64_t call_id)
        : queue_(std::move(queue)), host_(host), serial_(serial), call_id_(call_id) {}
    // Runs when the last copy of the call's reply function is gone. If nobody has answered by
    // then, the page gets an error rather than a promise that stays pending.
    ~ReplyOnce() {
        if (!answered_.exchange(true)) send(fail("desktop_command_dropped"));
    }
    void operator()(Result<Json> result) {
        // The exchange lets one caller through even if two threads answer at the same time; later
        // answers are ignored.
        if (answered_.exchange(true)) return;
        send(std::move(result));
    }

  private:
    void send(Result<Json> result) {
        // The text is written here, on the answering thread, so a worker's large answer costs
        // the main loop nothing but the hand-over.
        auto deliver = [host = host_, serial = serial_, id = call_id_,
                        text = page_answer_text(result)] {
            host->answer_for_reply(serial, id, text);
        };
        // Synchronous bodies answer on the main thread, at once; the others come back
        // through the queue, which drops them if the host is gone.
        if (queue_->on_main_thread() && !queue_->closed())
            deliver();
        else
            queue_->post(std::move(deliver));
    }

    // Shared ownership lets a reply that outlives the host still ask whether the queue is closed.
    std::shared_ptr<MainQueue> queue_;
    // Not owned, and used only on the main thread while the queue is open; the host closes the
    // queue before it goes.
    GtkHost* host_;
    std::uint64_t serial_;
    std::uint64_t call_id_;
    std::atomic<bool> answered_{false};
};

}  // namespace

GtkHost::GtkHost(GtkHostOptions options)
    : options_(std::move(options)), queue_(std::make_shared<MainQueue>()) {
    bool test_devices = false;
#ifdef YUVO_TEST_HOOKS
    test_devices = std::getenv("YUVO_TEST_CONTROL") != nullptr;
#endif
    web_ = std::make_unique<WebContext>(options_.identifier, options_.serve, options_.served_size,
                                        queue_, test_devices);
    // Without a usable icon the windows simply get no default one; start-up goes on.
    if (auto icon = pixbuf_from_png(options_.default_icon_png))
        gtk_window_set_default_icon(icon.get());
#ifdef YUVO_TEST_HOOKS
    start_test_control();
#endif
}

GtkHost::~GtkHost() {
    // Nothing queued may run against a half-destroyed host; late replies are dropped.
    queue_->close();
#ifdef YUVO_TEST_HOOKS
    control_.reset();
#endif
    // The tray and windows hold callbacks that capture this host, so they are destroyed here,
    // while handlers_ and web_ still exist.
    tray_.reset();
    windows_.clear();
}

// True means the call was refused and the caller must return at once, with whatever its own
// signature offers as a refusal: an error, nothing, false or zero.
bool GtkHost::refused_off_main(const char* member) const {
    if (on_main_thread()) return false;
    std::fprintf(stderr, "yuvoai: %s refused: called off the main thread\n", member);
    return true;
}

// Replaces the whole set. The callbacks read handlers_ at the moment of an event, so windows and a
// tray created earlier use the new handlers too.
void GtkHost::set_handlers(Handlers handlers) {
    if (refused_off_main("set_handlers")) return;
    handlers_ = std::move(handlers);
}

int GtkHost::run() {
    return loop_.run();
}

void GtkHost::quit(int exit_code) {
    loop_.quit(exit_code);
}

void GtkHost::post(std::function<void()> work) {
    queue_->post(std::move(work));
}

// The pointer stays valid while the window is in windows_, even when the vector grows, because the
// vector holds the owners and not the windows themselves. Do not keep it across a call that may
// destroy the window.
HostWindow* GtkHost::find(const std::string& label) const {
    for (const auto& w : windows_)
        if (w->label() == label) return w.get();
    return nullptr;
}

Result<void> GtkHost::create_window(const WindowSpec& spec) {
    if (refused_off_main("create_window")) return fail(kMainThreadRequired);
    if (find(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    // A label can be used again after its window is destroyed, but a serial is not. If "main" had
    // serial 3 and is created anew as 4, a late reply for 3 finds no window instead of reaching
    // the new page.
    const std::uint64_t serial = next_serial_++;
    WindowCallbacks callbacks;
    callbacks.close_requested = [this](const std::string& label) { request_close(label); };
    callbacks.permission = [this](const std::string& label,
                                  const std::optional<std::string>& page_url, PermissionKind kind) {
        // With no handler set, the decision falls back to Default rather than to a grant or a
        // refusal of its own.
        return handlers_.on_permission ? handlers_.on_permission(label, page_url, kind)
                                       : PermissionAnswer::Default;
    };
    // The serial is captured here because the label alone would not tell this window from a later
    // one of the same name.
    callbacks.call = [this, serial](const std::string& label, std::uint64_t id, std::string command,
                                    Json args, std::string page_url) {
        on_page_call(label, serial, id, std::move(command), std::move(args), std::move(page_url));
    };
#ifdef YUVO_TEST_HOOKS
    callbacks.confirm_answer = [this]() -> std::optional<bool> {
        // Presets are used up in the order they were added; nullopt says that none is left.
        if (confirm_presets_.empty()) return std::nullopt;
        bool answer = confirm_presets_.front();
        confirm_presets_.pop_front();
        return answer;
    };
#endif
    windows_.push_back(std::make_unique<HostWindow>(serial, spec, *web_, options_.page_api_scripts,
                                                    std::move(callbacks)));
    return {};
}

bool GtkHost::has_window(const std::string& label) const {
    if (refused_off_main("has_window")) return false;
    return find(label) != nullptr;
}

namespace {
Error no_window(const std::string& label) {
    return fail("window not found: " + label);
}
}  // namespace

// Shared path of the simple window calls: thread check, lookup, then act. Success means that the
// window was found and act ran, not that the window system has carried out the change.
template <class Act>
Result<void> GtkHost::on_window(const char* member, const std::string& label, Act act) {
    if (refused_off_main(member)) return fail(kMainThreadRequired);
    auto* w = find(label);
    if (!w) return no_window(label);
    act(*w);
    return {};
}

Result<void> GtkHost::show_window(const std::string& label) {
    return on_window("show_window", label, [](HostWindow& w) { w.show(); });
}

Result<void> GtkHost::hide_window(const std::string& label) {
    return on_window("hide_window", label, [](HostWindow& w) { w.hide(); });
}

Result<void> GtkHost::unminimize_window(const std::string& label) {
    return on_window("unminimize_window", label, [](HostWindow& w) { w.unminimize(); });
}

Result<void> GtkHost::focus_window(const std::string& label) {
    return on_window("focus_window", label, [](HostWindow& w) { w.focus(); });
}

Result<void> GtkHost::set_window_title(const std::string& label, const std::string& title) {
    // Capturing title by reference works because act runs before on_window returns.
    return on_window("set_window_title", label, [&](HostWindow& w) { w.set_title(title); });
}

Result<void> GtkHost::destroy_window(const std::string& label) {
    if (refused_off_main("destroy_window")) return fail(kMainThreadRequired);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if ((*it)->label() != label) continue;
        // Out of the table first: whatever the destruction triggers finds no such window.
        auto window = std::move(*it);
        windows_.erase(it);
        // The erase has made the iterator invalid, so the function returns right after this
        // instead of going on with the loop.
        window.reset();
        return {};
    }
    return no_window(label);
}

// nullopt covers three cases alike: a call off the main thread, an unknown label and a window
// without a URI.
std::optional<std::string> GtkHost::window_url(const std::string& label) const {
    if (refused_off_main("window_url")) return std::nullopt;
    auto* w = find(label);
    return w ? w->uri() : std::nullopt;
}

std::uint64_t GtkHost::window_handle(const std::string& label) const {
    if (refused_off_main("window_handle")) return 0;
    auto* w = find(label);
    // Zero stands for "no handle", whether the window is missing or the call was refused.
    return w ? w->x11_id() : 0;
}

Result<std::optional<Monitor>> GtkHost::primary_monitor() const {
    if (refused_off_main("primary_monitor")) return fail(kMainThreadRequired);
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display is open");
    // On X11 GDK names the first output when RandR marks none as primary, so a screen with
    // any monitor has a primary one.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display without a primary monitor is a success with an empty value, while a missing
    // display is an error.
    if (!monitor) return std::optional<Monitor>();
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // GDK measures in its own (logical) pixels; the record is in the screen's.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const bool composited = gdk_screen_is_composited(gdk_display_get_default_screen(display));
    // With scale 2, a monitor that GDK reports as 1920 by 1080 at x 100 is recorded as 3840 by
    // 2160 at x 200.
    return std::optional<Monitor>(Monitor{area.x * scale, area.y * scale, area.width * scale,
                                          area.height * scale, static_cast<double>(scale),
                                          composited != FALSE});
}

std::vector<WindowState> GtkHost::window_states() const {
    std::vector<WindowState> out;
    for (const auto& w : windows_) out.push_back(w->state());
    return out;
}

// The close handler may veto by returning true; without a handler the window closes.
void GtkHost::request_close(const std::string& label) {
    if (!find(label)) return;
    bool prevent = handlers_.on_close_requested && handlers_.on_close_requested(label);
    // The handler may already have destroyed the window itself. destroy_window looks the label up
    // again and then reports an error, which is of no interest here.
    if (!prevent) (void)destroy_window(label);
}

Result<void> GtkHost::emit(const std::optional<std::string>& label, const std::string& event,
                           const Json& payload) {
    if (refused_off_main("emit")) return fail(kMainThreadRequired);
    if (label) {
        auto* w = find(*label);
        if (!w) return no_window(*label);
        w->bridge().deliver(event, payload);
        return {};
    }
    // Without a label the event goes to each open window, and having none open still counts as
    // success.
    for (const auto& w : windows_) w->bridge().deliver(event, payload);
    return {};
}

void GtkHost::on_page_call(const std::string& label, std::uint64_t serial, std::uint64_t call_id,
                           std::string command, Json args, std::string page_url) {
    InvokeCall call;
    call.command = std::move(command);
    call.args = std::move(args);
    call.window_label = label;
    call.page_url = std::move(page_url);
    // std::function needs a callable that can be copied, and ReplyOnce cannot be, so the copies
    // share one object and its answered flag. This local pointer also keeps it alive until
    // on_page_call returns, so a handler that drops the call at once triggers the fallback answer
    // only then.
    auto reply = std::make_shared<ReplyOnce>(queue_, this, serial, call_id);
    call.reply = [reply](Result<Json> result) { (*reply)(std::move(result)); };
    if (!handlers_.on_invoke) {
        call.reply(fail("command " + call.command + " not found"));
        return;
    }
    handlers_.on_invoke(std::move(call));
}

// Runs on the main thread, either straight from ReplyOnce or from the queue, and matches by serial
// so that an answer reaches the window that asked.
void GtkHost::answer_for_reply(std::uint64_t serial, std::uint64_t call_id,
                               const std::string& answer_text) {
    for (const auto& w : windows_) {
        if (w->serial() != serial) continue;
        w->bridge().answer(call_id, answer_text);
        return;
    }
    // The window went away meanwhile: the answer is dropped quietly.
}

Result<void> GtkHost::create_tray(const TraySpec& spec) {
    if (refused_off_main("create_tray")) return fail(kMainThreadRequired);
    TrayCallbacks callbacks;
    callbacks.icon = [this](const TrayIconEvent& e) {
        if (handlers_.on_tray_icon) handlers_.on_tray_icon(e);
    };
    callbacks.menu = [this](const std::string& id) {
        if (handlers_.on_tray_menu) handlers_.on_tray_menu(id);
    };
    // The old tray goes before the new one is built; assignment alone would have both alive for a
    // moment under the same identifier.
    tray_.reset();
    tray_ = std::make_unique<Tray>(spec, options_.default_icon_png, options_.identifier,
                                   std::move(callbacks));
    return {};
}

Result<void> GtkHost::set_tray_item_label(const std::string& id, const std::string& label) {
    if (refused_off_main("set_tray_item_label")) return fail(kMainThreadRequired);
    if (!tray_) return fail("no tray icon");
    return tray_->set_item_label(id, label);
}

void GtkHost::open_dialog(const DialogSpec& spec, std::function<void(DialogAnswer)> done) {
    if (refused_off_main("open_dialog")) {
        // No dialog: the caller still gets its one answer, on the main loop, as a dismissal.
        post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    // An unknown parent label is no error: the dialog is then shown without a parent window.
    auto* parent = find(spec.parent_label);
    // The posting function lets an answer prepared in advance arrive later through the queue, so
    // done does not run before open_dialog has returned.
    dialogs_.open(spec, parent ? parent->window() : nullptr, std::move(done),
                  [this](std::function<void()> work) { post(std::move(work)); });
}

Result<void> GtkHost::open_uri(const std::string& uri) {
    if (refused_off_main("open_uri")) return fail(kMainThreadRequired);
    return open_with_default_handler(uri);
}

#ifdef YUVO_TEST_HOOKS
void GtkHost::start_test_control() {
    const char* path = std::getenv("YUVO_TEST_CONTROL");
    // An unset or empty path means that no test control is wanted. A failed start is printed but
    // does not stop the host, which then runs without it.
    if (!path || !*path) return;
    auto started = TestControl::start(*this, path);
    if (!started) {
        std::fprintf(stderr, "yuvoai: test control: %s\n", started.error().c_str());
        return;
    }
    control_ = std::move(started.value());
}
#endif

}  // namespace yuvo::host::gtk
