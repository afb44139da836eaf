// What a call's replies say and carry when no script says otherwise, and how a scripted
// reply refers to the turn it answers.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "duplex/duplex.h"

namespace standin {

// The n-th final input of a chat (from 0) gets, in turn: a plain answer; one looked up on the
// web with its sources (two good ones, one on `ftp:`, one with credentials in its address);
// one that asks to see the screen. An input that shows a screen gets a narrated step for the
// screen's grant, when there is one, and a pointer at the screen's frame.
DuplexReply default_reply(uint64_t n, bool screen_shown, bool has_grant);

// `value` with every text "$grant" replaced by the turn's grant and every "$frame" by the id
// of its screen frame (null when there is none).
yuvo::Json with_turn_values(const yuvo::Json& value, const yuvo::Json& grant,
                            const yuvo::Json& frame);

}  // namespace standin
