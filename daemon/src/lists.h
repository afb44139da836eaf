// The read-only records the main window asks for as it starts. Nothing has been set up in
// a fresh stand-in, so the workspace list is empty and the device is unconfigured.
#pragma once

#include "common/json.h"

namespace standin {

yuvo::Json local_device_record();
yuvo::Json workspaces_list();
yuvo::Json access_preferences();

}  // namespace standin
