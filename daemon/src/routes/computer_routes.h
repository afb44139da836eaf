// "/v1/computer/...": screen sharing and control for the chat (the main window) and for a
// call. See world/computer.h for what the stand-in keeps.
#pragma once

#include "routes/call.h"

namespace standin {

Routed computer_sources(Service&, const Call&);  // both sources paths
Routed computer_frame(Service&, const Call&);
Routed computer_call_frame(Service&, const Call&);
Routed computer_state(Service&, const Call&);
Routed computer_call_state(Service&, const Call&);
Routed computer_pending(Service&, const Call&);
Routed computer_decide(Service&, const Call&);
Routed computer_start(Service&, const Call&);
Routed computer_call_start(Service&, const Call&);
Routed computer_stop(Service&, const Call&);
Routed computer_call_stop(Service&, const Call&);
Routed computer_call_action(Service&, const Call&);
Routed computer_call_cancel(Service&, const Call&);

}  // namespace standin
