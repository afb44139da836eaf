// The full-duplex voice sessions of calls: what each session's event stream still has to
// send and when, the replies it is generating, and the answers its control requests got.
// Everything happens on the world's clock: a final input schedules its whole reply at once,
// and the stream sends each event when its time has come.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "world/pcm.h"

namespace standin {

// Wakes a session's stream when a control request adds an event for now, so a reply starts
// without waiting for the stream's next look. An eventfd, closed with the last holder.
class Doorbell {
  public:
    Doorbell();
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    void ring();
    int fd() const { return fd_; }
    void drain();

  private:
    int fd_ = -1;
};

// A control request's answer, kept for the same command sent again.
struct DuplexAnswer {
    int status = 200;
    yuvo::Json body;
};

struct DuplexEvent {
    uint64_t at = 0;  // due from this time on the world clock
    std::string type;
    std::string data;           // the JSON text of the data line
    std::string generation_id;  // what an interruption of a generation takes back
    std::string request_id;     // what an interruption of a request takes back
};

// One reply as a turn plans it, before any of it is sent.
struct DuplexReply {
    std::string text;
    uint64_t reply_ms = 2000;
    uint64_t first_chunk_delay_ms = 300;
    bool burst = false;
    bool reject_input = false;
    std::string turn_error;  // non-empty: the turn fails with this code
    std::string error;       // non-empty: the session fails with this code
    yuvo::Json phases = yuvo::Json::array();
    yuvo::Json web;  // sources, or null
    yuvo::Json actions;
    yuvo::Json trainer;
    yuvo::Json pointers;
};

struct DuplexGeneration {
    std::string id;
    std::string request_id;
    std::string assistant_id;
    std::string user_message_id;
    uint64_t samples = 0;
    uint64_t done_at = 0;  // when "speech_done" is due
    bool ended = false;    // completed or interrupted: the session may start the next
};

// A final input whose reply waits for the generation before it to end.
struct DuplexTurn {
    std::string request_id;
    DuplexReply reply;
    std::string transcript;
};

struct DuplexSession {
    std::string id;
    std::string chat_id;
    std::string backend;
    int dialogue_policy = 0;
    uint64_t next_sequence = 0;
    std::deque<DuplexEvent> unsent;  // in the order they are sent
    uint64_t events_sent = 0;
    std::optional<uint64_t> drop_after_events;     // the stream is cut once, after this many
    bool closed = false;                           // nothing more is accepted
    bool over = false;                             // its stream has ended too
    std::map<std::string, DuplexAnswer> commands;  // the first answer of each command id
    std::deque<std::string> command_order;         // oldest first, forgotten past a bound
    std::vector<DuplexGeneration> generations;     // oldest first; at most one not ended
    std::deque<DuplexTurn> queued;
    std::map<std::string, int> partials;  // partial inputs of each request so far
    std::map<std::string, bool> decided;  // requests the dialogue policy has answered
    std::shared_ptr<Doorbell> bell = std::make_shared<Doorbell>();
};

// A reply as stored for replaying it later.
struct StoredReply {
    std::string chat_id;
    Pcm pcm;
};

struct Duplex {
    std::map<std::string, DuplexSession> sessions;  // by session id
    std::deque<std::string> ended_sessions;         // oldest first, forgotten past a bound
    std::map<std::string, uint64_t> final_inputs;   // by chat: where the reply cycle stands
    std::map<std::string, StoredReply> replies;     // by assistant message id
    std::deque<std::string> reply_order;            // oldest first, forgotten past a bound
};

// Ends a session: nothing more is sent or accepted; its answers to repeated commands and to
// a late "close" stay for a while.
void end_session(Duplex& duplex, const std::string& session_id);

}  // namespace standin
