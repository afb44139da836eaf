// The read-only records the main window asks for as it starts. Nothing has been set up in
// a fresh stand-in, so the lists are empty and the device is unconfigured.
#pragma once

#include "common/json.h"

namespace standin {

yuvo::Json local_device_record();
yuvo::Json workspaces_list();
yuvo::Json chats_list();
yuvo::Json tasks_list();
yuvo::Json access_preferences();

}  // namespace standin
