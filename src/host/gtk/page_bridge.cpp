#include "host/gtk/page_bridge.h"

#include <sys/random.h>

#include <cstring>
#include <string>
#include <utility>

#include "context/own_origin.h"

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace yuvo::host::gtk {

namespace {

constexpr const char* kHandlerName = "yuvo";
// Deeper messages are read by the library's own reader, as every message once was.
constexpr int kMessageDepth = 64;
// Only the own origin's pages get the scripts: a page of another origin in one of our web
// views (which navigation policy should already prevent) has no DesktopBridge. WebKit's
// pattern cannot express the whole rule (it ignores ports); on_message checks it natively.
const std::string kAllowPattern = std::string(context::kOwnOrigin) + "/*";

// Called with (name, payload) as arguments, never spliced into the script text.
constexpr const char* kDeliverBody =
    "const b = window.__yuvoBridge; if (b) b.deliver(name, payload);";

std::string dump(const Json& value) {
    return write_json(value);
}

std::string random_key() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace

bool is_own_origin_uri(const char* uri) {
    return uri && context::is_own_page_url(uri);
}

PageBridge::PageBridge(const std::vector<std::string>& page_api_scripts, CallFn on_call)
    : manager_(GPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())),
      on_call_(std::move(on_call)) {
    const char* const allow_list[] = {kAllowPattern.c_str(), nullptr};
    for (const auto& source : page_api_scripts) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(manager_.get(), script);
        webkit_user_script_unref(script);
    }
    message_signal_ = connect(manager_.get(), "script-message-with-reply-received::yuvo",
                              G_CALLBACK(&PageBridge::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(),
                                                                           kHandlerName, nullptr);
}

PageBridge::~PageBridge() {
    load_signal_.disconnect();
    message_signal_.disconnect();
    webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kHandlerName);
    drop_pending();
    for (auto& [after, fn] : std::exchange(ready_waiters_, {})) fn(fail("the window was closed"));
}

void PageBridge::attach(WebKitWebView* view) {
    load_signal_.disconnect();
    view_ = view;
    if (view_)
        load_signal_ =
            connect(view_, "load-changed", G_CALLBACK(&PageBridge::on_load_changed), this);
}

void PageBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer raw) {
    auto* self = static_cast<PageBridge*>(raw);
    if (event == WEBKIT_LOAD_FINISHED) {
        self->loaded_ = true;
        self->notify_ready();
    }
    // A new document: the previous document's key is void, the next one is issued once.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    self->session_key_ = random_key();
    self->session_key_issued_ = false;
    ++self->document_;
    self->loaded_ = false;
}

void PageBridge::when_ready(std::uint64_t after, ReadyFn fn) {
    ready_waiters_.emplace_back(after, std::move(fn));
    notify_ready();
}

void PageBridge::notify_ready() {
    if (!loaded_ || !session_key_issued_ || !view_ ||
        !is_own_origin_uri(webkit_web_view_get_uri(view_)))
        return;
    // Answered waiters go first: an answer may add a waiter of its own.
    std::vector<ReadyFn> due;
    std::erase_if(ready_waiters_, [&](auto& waiter) {
        if (waiter.first >= document_) return false;
        due.push_back(std::move(waiter.second));
        return true;
    });
    for (auto& fn : due) fn(document_);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer raw) {
    auto* self = static_cast<PageBridge*>(raw);
    // `window.webkit.messageHandlers` exists in every frame of the page, so the sender's
    // page is checked here, natively: only the own origin's top-level page may call.
    const char* page = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    auto refuse = [reply](const char* text) { reply_now(reply, page_answer_text(fail(text))); };
    if (!is_own_origin_uri(page)) {
        refuse("the calling page is not one of the application's pages");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        refuse("invalid page call: expected a JSON text");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    // Read on the main loop, which every window waits on; a dictation's message is 400 KB.
    Json message = read_json_text(std::string_view(text, std::strlen(text)), kMessageDepth);
    g_free(text);
    if (!message.is_object()) {
        refuse("invalid page call: expected {cmd, args}");
        return TRUE;
    }
    if (message.contains("hello")) {
        // Only the first asker of a document gets the key: the top frame's page API script,
        // which runs before any other script of the document.
        if (self->session_key_issued_ || self->session_key_.empty()) {
            refuse("the desktop bridge belongs to the application's top-level page");
            return TRUE;
        }
        self->session_key_issued_ = true;
        reply_now(reply, page_answer_text(Json(self->session_key_)));
        self->notify_ready();
        // The page API script has finished by the time these arrive: it asked for the key
        // and set up its event entry point in one go.
        auto early = std::move(self->early_events_);
        self->early_events_.clear();
        for (const auto& [event, payload] : early) self->call_page(event, payload);
        return TRUE;
    }
    auto key = message.find("key");
    if (key == message.end() || !key->is_string() || self->session_key_.empty() ||
        key->get<std::string>() != self->session_key_) {
        refuse("the calling frame is not the application's top-level page");
        return TRUE;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
        refuse("invalid page call: expected {cmd, args}");
        return TRUE;
    }
    std::uint64_t id = self->next_id_++;
    self->pending_.emplace(id, webkit_script_message_reply_ref(reply));
    Json args = message.contains("args") ? std::move(message["args"]) : Json(nullptr);
    // The handler may answer at once (synchronous commands) or later from a worker; it may
    // also destroy this very window, so nothing of `self` is used after it returns.
    auto on_call = self->on_call_;
    on_call(id, message["cmd"].get<std::string>(), std::move(args), page);
    return TRUE;
}

std::string page_answer_text(const Result<Json>& result) {
    // Written in place around the value, not copied into an envelope: both would recurse
    // once per level of an answer that the local service passed on.
    std::string answer;
    if (result) {
        answer = "{\"ok\":true,\"value\":";
        append_json(answer, result.value());
        answer += '}';
        return answer;
    }
    return "{\"ok\":false,\"error\":" + dump(Json(result.error())) + "}";
}

void PageBridge::reply_now(WebKitScriptMessageReply* reply, const std::string& answer_text) {
    // The error-message channel carries plain text (see the header); the page API reads every
    // answer from it, success or failure alike.
    webkit_script_message_reply_return_error_message(reply, answer_text.c_str());
}

void PageBridge::answer(std::uint64_t call_id, const std::string& answer_text) {
    auto it = pending_.find(call_id);
    if (it == pending_.end()) return;
    WebKitScriptMessageReply* reply = it->second;
    pending_.erase(it);
    reply_now(reply, answer_text);
    webkit_script_message_reply_unref(reply);
}

void PageBridge::drop_pending() {
    auto pending = std::move(pending_);
    pending_.clear();
    // Settled rather than let go unanswered: an unanswered reply is settled by WebKit with a
    // value made in its shared context, the very thing the text answers avoid.
    const std::string dropped = page_answer_text(fail("desktop_command_dropped"));
    for (auto& [id, reply] : pending) {
        reply_now(reply, dropped);
        webkit_script_message_reply_unref(reply);
    }
}

void PageBridge::deliver(const std::string& event, const Json& payload) {
    if (!view_) return;
    if (!session_key_issued_) {
        if (early_events_.size() == kEarlyEventLimit) early_events_.pop_front();
        early_events_.emplace_back(event, dump(payload));
        return;
    }
    call_page(event, dump(payload));
}

void PageBridge::call_page(const std::string& event, const std::string& payload_text) {
    if (!view_ || !is_own_origin_uri(webkit_web_view_get_uri(view_))) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", event.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload_text.c_str());
    GVariant* args = g_variant_dict_end(&dict);  // floating; the call sinks it
    webkit_web_view_call_async_javascript_function(
        view_, kDeliverBody, -1, args, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            // WebKit holds the web view for the call; finishing releases the result.
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            g_clear_error(&error);
        },
        nullptr);
}

}  // namespace yuvo::host::gtk
