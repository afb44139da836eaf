// The tray icon and its menu, the way back to "main" from the notification area.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "host/host.h"
#include "main/app.h"

namespace yuvo {

// Builds the tray ("open", "quit" labelled in the stored language), registers
// NativeLanguageMenu, and hides "main" after a start with "--background". Main thread; an
// error is fatal to start-up.
Result<void> build_tray(App& app);

// Main thread. Ids are compared exactly.
void handle_tray_menu_event(App& app, const std::string& item_id);
void handle_tray_icon_event(App& app, const host::TrayIconEvent& event);

// A second launch of the client; its arguments and folder do not matter.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// True when one argument, the program path included, is exactly "--background".
bool started_in_background(const std::vector<std::string>& argv);

}  // namespace yuvo
