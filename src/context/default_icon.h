#pragma once

#include <string>

namespace yuvo::context {

// The 32 × 32 application icon (PNG), embedded at build time.
std::string default_window_icon_png();

}  // namespace yuvo::context
