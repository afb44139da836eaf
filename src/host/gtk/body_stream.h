// The body of an own-scheme answer as a stream WebKit reads without holding the main loop.
#pragma once

#include <gio/gio.h>

#include <string>

namespace yuvo::host::gtk {

// A new input stream over `body` (transfer full). WebKit reads an answer in small pieces, and
// a memory stream is always ready: its pieces would follow one another at the main loop's
// default priority and keep the window from drawing until the last one. This stream cannot
// be polled, so each piece is read on a worker and the main loop draws between pieces.
GInputStream* new_body_stream(std::string body);

}  // namespace yuvo::host::gtk
