// The page bridge of one web view: the page API scripts at document start (top frame, own
// origin only), page calls through the "yuvo" script message handler with a reply kept until
// the answer comes back, and native events delivered into the page as JSON arguments.
//
// WebKitGTK quirk: `window.webkit.messageHandlers` exists in every frame, sandboxed srcdoc
// frames included, and a message says nothing about the frame that sent it. So each new
// document gets a session key: the top frame's page API script asks for it first thing at
// document start (before any frame of that document can exist), the key is handed out once
// per committed document, and every call must carry it. Goes when WebKitGTK tells the
// sending frame (or offers a top-frame-only handler).
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "host/gtk/gobject.h"

namespace yuvo::host::gtk {

// True for an address on the own page origin (context::is_own_page_url), the only pages
// that get the bridge; false for null.
bool is_own_origin_uri(const char* uri);

// Any thread. The text of a call's answer as the page API reads it. Built where the answer is
// made, so that a large value is written out on the worker, not on the main loop.
std::string page_answer_text(const Result<Json>& result);

class PageBridge {
  public:
    // A page call: the command, its arguments and the page's address, with the call id that
    // answer() expects.
    using CallFn = std::function<void(std::uint64_t call_id, std::string command, Json args,
                                      std::string page_url)>;

    PageBridge(const std::vector<std::string>& page_api_scripts, CallFn on_call);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // The content manager the web view must be created with.
    WebKitUserContentManager* content_manager() const { return manager_.get(); }
    // Set once the web view exists (null before it goes); the bridge reads its address for
    // every call and follows its loads.
    void attach(WebKitWebView* view);

    // Main thread. Answers a pending call with the text of page_answer_text(); an unknown id
    // (already answered, or the page that made it was dropped) is ignored.
    void answer(std::uint64_t call_id, const std::string& answer_text);
    // Main thread. Calls the page's event entry point with the event name and the payload's
    // JSON text as arguments. Until the current document's page API has asked for its
    // session key (the bridge is in place), events wait, at most kEarlyEventLimit of them,
    // the oldest dropped first; they go out in order once it has.
    void deliver(const std::string& event, const Json& payload);
    static constexpr std::size_t kEarlyEventLimit = 128;
    // Drops every pending reply without answering; the web view is about to go.
    void drop_pending();

    // Main thread. Calls `fn` once the current document (numbered from 1 by its commit) is a
    // page of the own origin that has finished loading and holds its session key, provided
    // its number is above `after`: at once when that is already so. A bridge that goes first
    // answers "the window was closed".
    using ReadyFn = std::function<void(Result<std::uint64_t> document)>;
    void when_ready(std::uint64_t after, ReadyFn fn);

  private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void reply_now(WebKitScriptMessageReply* reply, const std::string& answer_text);
    void call_page(const std::string& event, const std::string& payload_text);

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    void notify_ready();

    GPtr<WebKitUserContentManager> manager_;
    Signal message_signal_;
    Signal load_signal_;
    std::string session_key_;          // of the current document
    bool session_key_issued_ = false;  // also: the document's bridge is in place
    std::deque<std::pair<std::string, std::string>> early_events_;  // event, payload text
    std::uint64_t document_ = 0;                                    // commits so far
    bool loaded_ = false;  // the current document has finished loading
    std::vector<std::pair<std::uint64_t, ReadyFn>> ready_waiters_;
    WebKitWebView* view_ = nullptr;  // owned by the window; outlives this bridge's use
    CallFn on_call_;
    std::uint64_t next_id_ = 1;
    // One reference each, released when answered or dropped.
    std::map<std::uint64_t, WebKitScriptMessageReply*> pending_;
};

}  // namespace yuvo::host::gtk
