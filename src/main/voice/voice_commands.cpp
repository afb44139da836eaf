// Voice, calls and audio.
#include "main/dispatch/rows.h"
#include "main/voice/voice_bodies.h"

namespace yuvo::rows {

// Each row ties a command's name to its argument names, types and handler; a third `true` marks an
// argument that may be missing, and handlers read those with `has` or an `opt_` getter.
// `with_window` stands on the rows whose handlers look at `call.window`, directly or through
// `find_own_call`, so a new handler that does so needs it too. The `sync_row` handlers deal with
// windows and leave service requests to background tasks; `desktop_open_call` is async and enters
// the main loop by itself. `Limit::Long` marks requests given the longer time class.
std::vector<CommandSpec> voice_rows() {
    // clang-format off
    return {
        async_row("desktop_open_call", {{"chatId", A::Str}, {"mode", A::Str}}, &desktop_open_call),
        with_limit(Limit::Long, async_row("desktop_omni_voice", {{"chatId", A::Str}, {"requestId", A::Str}, {"audio", A::Str}}, &desktop_omni_voice)),
        async_row("desktop_omni_stream_ticket", {{"chatId", A::Str}, {"requestId", A::Str}, {"audio", A::Str}, {"live", A::Any, true}, {"frames", A::Any, true}, {"visualSessionId", A::Str, true}}, &desktop_omni_stream_ticket),
        with_limit(Limit::Long, async_row("desktop_omni_duplex_control", {{"chatId", A::Str}, {"action", A::Str}, {"body", A::Any}}, &desktop_omni_duplex_control)),
        async_row("desktop_cancel_omni", {{"chatId", A::Str}, {"requestId", A::Str}}, &desktop_cancel_omni),
        async_row("desktop_omni_observe", {{"chatId", A::Str}, {"requestId", A::Str}, {"sessionId", A::Str}, {"frames", A::Any, true}, {"reset", A::Bool, true}}, &desktop_omni_observe),
        async_row("desktop_omni_audio", {{"chatId", A::Str}, {"messageId", A::Str}, {"offset", A::UInt, true}}, &desktop_omni_audio),
        with_limit(Limit::Long, async_row("desktop_transcribe_voice", {{"audio", A::Str}}, &desktop_transcribe_voice)),
        with_actions(audio_actions(), with_window(async_row("desktop_audio", {{"action", A::Str}, {"playbackId", A::Str, true}, {"generationId", A::Str, true}, {"audio", A::Str, true}, {"outputId", A::Str, true}, {"volume", A::Num, true}, {"visualize", A::Bool, true}}, &desktop_audio))),
        with_limit(Limit::Long, with_window(async_row("desktop_prepare_call", {{"chatId", A::Str}, {"callId", A::Str}}, &desktop_prepare_call))),
        with_limit(Limit::Long, with_window(async_row("desktop_omni_duplex_ticket", {{"chatId", A::Str}, {"callId", A::Str, true}}, &desktop_omni_duplex_ticket))),
        with_window(sync_row("desktop_close_call", {{"chatId", A::Str}, {"callId", A::Str}, {"sessionId", A::Str, true}, {"playbackId", A::Str, true}}, &desktop_close_call)),
        sync_row("desktop_call_status", {}, &desktop_call_status),
        with_window(sync_row("desktop_call_updated", {{"chatId", A::Str}}, &desktop_call_updated)),
    };
    // clang-format on
}

}  // namespace yuvo::rows
