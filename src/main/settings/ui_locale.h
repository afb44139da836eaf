// The language the pages and the service's answers are asked for.
#pragma once

#include <string>

#include "main/app.h"

namespace yuvo {

// The stored `language` preference for "ui_locale"; "ru" (the defaults') when the
// preferences cannot be read, without a report.
std::string ui_locale(const App& app);

}  // namespace yuvo
