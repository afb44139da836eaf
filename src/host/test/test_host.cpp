/*
 * Plays the desktop in memory: window, tray, dialog and event calls change or append to plain
 * records that a test reads back, and the test supplies failures, answers and close requests. Work
 * that must reach the main loop goes through one queue under `mutex_`: `post` fills it from any
 * thread, and `drain` empties it on the main thread, either directly or from `run` and `invoke`.
 * The window records have no lock and rely on the main-thread check that their interface members
 * make first. After `shut_down` the queue accepts nothing more.
 */
#include "host/test/test_host.h"

#include <algorithm>
#include <stdexcept>

namespace yuvo::host::test {

void TestHost::require_main(const char* member) const {
    if (!on_main_thread())
        throw std::logic_error(std::string("TestHost::") + member +
                               " called off the main thread (" + kMainThreadRequired + ")");
}

namespace {
Error no_window(const std::string& label) {
    return fail("window not found: " + label);
}
}  // namespace

// Never waits for work: with the queue empty and no exit code set it answers 0. An item that calls
// `quit(3)` does not cut the loop short; `drain` still runs everything queued behind it, and only
// then is 3 returned.
int TestHost::run() {
    require_main("run");
    while (true) {
        drain();
        // Taken only after `drain` has returned, since `drain` locks the same mutex. Work posted
        // in between is seen here and leads to another round.
        std::lock_guard lock(mutex_);
        if (exit_code) return *exit_code;
        if (queue_.empty()) return exit_code.value_or(0);  // nothing left that could quit
    }
}

void TestHost::quit(int code) {
    std::lock_guard lock(mutex_);
    exit_code = code;
}

void TestHost::post(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    if (shut_down_) {
        // Destroyed outside the lock: its captures may post in their destructors.
        lock.unlock();
        work = nullptr;
        return;
    }
    queue_.push_back(std::move(work));
}

void TestHost::shut_down() {
    require_main("shut_down");
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        // The flag and the swap share one lock, so no `post` can slip an item into the queue after
        // it was emptied.
        shut_down_ = true;
        dropped.swap(queue_);
    }
    // Runs without the lock because destroying a closure may post again; such a post finds the
    // flag set and is dropped.
    dropped.clear();
    // Dialogs still waiting are forgotten without their callbacks being called.
    open_dialogs_.clear();
}

// Also runs what the items themselves post: with two queued and the first posting a third, it
// answers 3. Work that keeps posting itself would keep it from returning.
std::size_t TestHost::drain() {
    require_main("drain");
    std::size_t ran = 0;
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            // Moved out and run after the lock is released, as the item may call `post` or `quit`.
            // If it throws, it has already left the queue and the later items stay.
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

std::size_t TestHost::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

Result<void> TestHost::create_window(const WindowSpec& spec) {
    require_main("create_window");
    if (windows.count(spec.label))
        return fail("a window labelled " + spec.label + " already exists");
    // Fails one creation, then clears itself. A duplicate label is refused earlier and does not
    // use it up.
    if (next_window_failure) {
        auto text = std::move(*next_window_failure);
        next_window_failure.reset();
        return fail(std::move(text));
    }
    FakeWindow w;
    w.spec = spec;
    w.title = spec.title;
    w.url = spec.url;
    w.visible = spec.visible;
    w.focused = spec.visible && spec.focus;
    w.handle = next_handle_++;
    windows.emplace(spec.label, std::move(w));
    order_.push_back(spec.label);
    return {};
}

bool TestHost::has_window(const std::string& label) const {
    require_main("has_window");
    return windows.count(label) != 0;
}

Result<void> TestHost::show_window(const std::string& label) {
    require_main("show_window");
    auto it = windows.find(label);
    if (it == windows.end()) return no_window(label);
    // Also spent by a single call, and only by one that names an existing window.
    if (next_show_failure) {
        auto text = std::move(*next_show_failure);
        next_show_failure.reset();
        return fail(std::move(text));
    }
    it->second.visible = true;
    return {};
}

Result<void> TestHost::hide_window(const std::string& label) {
    require_main("hide_window");
    auto it = windows.find(label);
    if (it == windows.end()) return no_window(label);
    it->second.visible = false;
    it->second.focused = false;
    return {};
}

Result<void> TestHost::unminimize_window(const std::string& label) {
    require_main("unminimize_window");
    auto it = windows.find(label);
    if (it == windows.end()) return no_window(label);
    it->second.minimized = false;
    return {};
}

Result<void> TestHost::focus_window(const std::string& label) {
    require_main("focus_window");
    auto it = windows.find(label);
    if (it == windows.end()) return no_window(label);
    // Comes after the lookup, so an unknown label leaves the present focus alone.
    for (auto& [l, w] : windows) w.focused = false;
    it->second.focused = true;
    return {};
}

Result<void> TestHost::set_window_title(const std::string& label, const std::string& title) {
    require_main("set_window_title");
    auto it = windows.find(label);
    if (it == windows.end()) return no_window(label);
    it->second.title = title;
    return {};
}

Result<void> TestHost::destroy_window(const std::string& label) {
    require_main("destroy_window");
    auto it = windows.find(label);
    if (it == windows.end()) return no_window(label);
    windows.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
    destroyed.push_back(label);
    return {};
}

std::optional<std::string> TestHost::window_url(const std::string& label) const {
    require_main("window_url");
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.url;
}

std::uint64_t TestHost::window_handle(const std::string& label) const {
    require_main("window_handle");
    auto it = windows.find(label);
    return it == windows.end() || !handles ? 0 : it->second.handle;
}

Result<std::optional<Monitor>> TestHost::primary_monitor() const {
    require_main("primary_monitor");
    return monitor;
}

Result<void> TestHost::emit(const std::optional<std::string>& label, const std::string& event,
                            const Json& payload) {
    require_main("emit");
    if (label && !windows.count(*label)) return no_window(*label);
    // An event for every window is recorded once with no label, not once per window, and succeeds
    // even when there are none.
    events.push_back({label, event, payload});
    return {};
}

Result<void> TestHost::create_tray(const TraySpec& spec) {
    require_main("create_tray");
    tray = spec;
    return {};
}

Result<void> TestHost::set_tray_item_label(const std::string& id, const std::string& label) {
    require_main("set_tray_item_label");
    if (!tray) return fail("no tray icon");
    for (auto& item : tray->items) {
        if (item.id != id) continue;
        item.label = label;
        return {};
    }
    return fail("no tray menu item " + id);
}

void TestHost::open_dialog(const DialogSpec& spec, std::function<void(DialogAnswer)> done) {
    require_main("open_dialog");
    dialogs.push_back({spec});
    if (!dialog_answers.empty()) {
        // Taken when the dialog opens, so two dialogs opened in a row get the first and second
        // scripted answers. Delivery goes through the queue, so `done` does not run inside
        // `open_dialog`.
        DialogAnswer answer = std::move(dialog_answers.front());
        dialog_answers.pop_front();
        post([done = std::move(done), answer = std::move(answer)]() mutable {
            done(std::move(answer));
        });
        return;
    }
    open_dialogs_.push_back(std::move(done));
}

bool TestHost::answer_dialog(DialogAnswer answer) {
    require_main("answer_dialog");
    if (open_dialogs_.empty()) return false;
    // Removed before it is called, because the callback may open another dialog and change this
    // list. The oldest waiting dialog is answered first.
    auto done = std::move(open_dialogs_.front());
    open_dialogs_.pop_front();
    done(std::move(answer));
    return true;
}

Result<void> TestHost::open_uri(const std::string& uri) {
    require_main("open_uri");
    // Stays in force for later calls, unlike the window failures that clear themselves.
    if (open_uri_failure) return fail(*open_uri_failure);
    opened_uris.push_back(uri);
    return {};
}

// An empty outer optional means no reply had been delivered when the queue ran dry, for example
// because a worker still holds the call; an error inside it is the command's own answer.
std::optional<Result<Json>> TestHost::invoke(const std::string& command, Json args,
                                             const std::string& label,
                                             const std::string& page_url) {
    require_main("invoke");
    // Shared with the reply closure, so a reply that comes after this function has returned still
    // has a valid place to write.
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    InvokeCall call;
    call.command = command;
    call.args = std::move(args);
    call.window_label = label;
    call.page_url = page_url;
    // Like the real bridge, the answer reaches the page on the main loop.
    call.reply = [this, answer](Result<Json> result) {
        post([answer, result = std::move(result)]() mutable { *answer = std::move(result); });
    };
    if (!handlers.on_invoke) return Result<Json>(fail("no invoke handler"));
    handlers.on_invoke(std::move(call));
    drain();
    return *answer;
}

bool TestHost::request_close(const std::string& label) {
    require_main("request_close");
    if (!windows.count(label)) return false;
    bool prevent = handlers.on_close_requested && handlers.on_close_requested(label);
    if (!prevent) (void)destroy_window(label);
    // Looked up afresh because the handler may destroy the window itself: if it does so and
    // answers true, the result is still false.
    return windows.count(label) != 0;
}

// Points at the stored record, so it must not be used after that window is destroyed.
const FakeWindow* TestHost::window(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
}

std::vector<std::string> TestHost::window_labels() const {
    // Creation order; a label destroyed and created again moves to the end.
    return order_;
}

}  // namespace yuvo::host::test
