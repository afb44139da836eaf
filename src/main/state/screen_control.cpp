/*
 * Holds the one record, built thread-safely on the first call.
 */
#include "main/state/screen_control.h"

namespace yuvo {

ScreenControlState& screen_control_state() {
    static ScreenControlState state;
    return state;
}

}  // namespace yuvo
