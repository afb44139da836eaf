// The voice, call and audio paths: spoken turns of a chat, the duplex conversation's ticket,
// dictation, a voice reply's recording, and the audio output on a simulated clock.
#pragma once

#include "routes/call.h"

namespace standin {

// "/v1/chat/chats/{chat}/omni/..."
Routed omni_voice(Service&, const Call&);
Routed omni_stream_ticket(Service&, const Call&);
Routed omni_cancel(Service&, const Call&);
Routed omni_observe(Service&, const Call&);
Routed omni_duplex_ticket(Service&, const Call&);
Routed omni_audio(Service&, const Call&);
// "/v1/chat/voice/transcribe"
Routed voice_transcribe(Service&, const Call&);

// "/v1/audio/..."
Routed audio_outputs(Service&, const Call&);
Routed audio_state(Service&, const Call&);
Routed audio_play(Service&, const Call&);
Routed audio_stream(Service&, const Call&);  // stream_start, stream_append, stream_end
Routed audio_stop(Service&, const Call&);
Routed audio_volume(Service&, const Call&);

}  // namespace standin
