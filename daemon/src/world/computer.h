// Screen sharing and control as the stand-in keeps them: the pending permission requests, the
// chat's and the call's session, the stop shortcut, and what the control file scripts.
// Sources and frames come from the display the stand-in inherited (or the generated
// "pattern"); input is recorded, never performed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "screen/stop_shortcut.h"
#include "screen/x11_screen.h"

namespace standin {

// The control file's screen keys.
struct ScreenRequestSeed {
    std::string id;  // once per id; a 64-hex id is the request's own, any other is hashed
    std::string chat_id;
    std::string mode = "control";
    std::string reason;
    int ttl_ms = 120'000;
};

struct ScreenAnnotationSeed {
    std::string id;  // the annotation's operation id; once per id
    yuvo::Json pointer;
};

struct ScreenControl {
    std::vector<ScreenRequestSeed> requests;
    bool pattern = false;  // "screen_capture": "pattern"
    std::vector<ScreenAnnotationSeed> annotations;
};

// Reads one of "screen_requests", "screen_capture", "screen_annotations" into `out`.
yuvo::Result<void> parse_screen_control(const std::string& key, const yuvo::Json& value,
                                        ScreenControl& out);

struct ScreenRequest {
    std::string chat_id;
    std::string mode;
    std::string reason;
    std::chrono::steady_clock::time_point expires;
    enum class State { Pending, Allowed, Refused, Used } state = State::Pending;
};

struct ScreenSession {
    bool active = false;
    std::string mode;  // "view" or "control"
    std::string chat_id;
    std::optional<std::string> source_id;
    std::string session_id;  // the call's: 32 hex
    std::uint64_t cancelled_below = 0;
    std::vector<yuvo::Json> actions;  // recorded, never performed
};

struct Computer {
    std::mutex mutex;
    std::map<std::string, ScreenRequest> requests;  // by request id
    std::vector<std::string> request_order;
    std::set<std::string> seen_seeds;
    std::set<std::string> seen_annotations;
    std::vector<ScreenAnnotationSeed> annotations;  // waiting for the chat's next state
    bool pattern = false;
    ScreenSession chat;
    ScreenSession call;
    screen::StopShortcut shortcut;
    // The connection frames are read through, kept between frames: opening one and asking for
    // its monitors cost several times the grab itself. Only under `frame_mutex`, which is never
    // taken with `mutex` held.
    std::mutex frame_mutex;
    std::unique_ptr<screen::Connection> frame_connection;
};

// Applies the control file's screen keys (each request and annotation once). Locks.
void apply_screen_control(Computer& computer, const ScreenControl& control);

// A chat message that asks for the screen adds a pending request to view it. Locks.
void note_screen_wish(Computer& computer, const std::string& chat_id, const std::string& text);

}  // namespace standin
