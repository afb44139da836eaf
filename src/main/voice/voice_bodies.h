// The bodies of the voice, call and audio commands, and what the call's own commands share.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/actions.h"
#include "main/dispatch/call.h"
#include "main/state/call_registry.h"

namespace yuvo {

// Call window (call_window.cpp).
Result<Json> desktop_open_call(App& app, const Call& call);
Result<Json> desktop_call_status(App& app, const Call& call);

// Call settings (call_settings.cpp).
Result<Json> desktop_prepare_call(App& app, const Call& call);
// Gives the chats of closed calls their previous presets back and takes those calls out of
// the registry. Only while the caller holds `call_settings_lock`; blocking.
Result<void> restore_closed_calls(App& app);

// Close and clean-up (call_close.cpp).
Result<Json> desktop_close_call(App& app, const Call& call);
Result<Json> desktop_call_updated(App& app, const Call& call);
// 32 lower-case hex digits: the counter in the high 64 bits, the milliseconds in the low 64.
std::string duplex_close_command_id(std::uint64_t ms, std::uint64_t counter);

// Duplex conversation (duplex.cpp).
Result<Json> desktop_omni_duplex_ticket(App& app, const Call& call);
Result<Json> desktop_omni_duplex_control(App& app, const Call& call);

// Single turns and dictation (voice_turns.cpp).
Result<Json> desktop_omni_voice(App& app, const Call& call);
Result<Json> desktop_omni_stream_ticket(App& app, const Call& call);
Result<Json> desktop_cancel_omni(App& app, const Call& call);
Result<Json> desktop_omni_observe(App& app, const Call& call);
Result<Json> desktop_transcribe_voice(App& app, const Call& call);

// Native audio (audio_commands.cpp).
Result<Json> desktop_audio(App& app, const Call& call);
// The actions of `desktop_audio`, with the keys each reads.
std::span<const ActionSpec> audio_actions();
Result<Json> desktop_omni_audio(App& app, const Call& call);

// The call of a page of the call window by its two ids: "call_window_required" from any
// other window, else the registry's answer.
Result<SharedCall> find_own_call(App& app, const Call& call);

}  // namespace yuvo
