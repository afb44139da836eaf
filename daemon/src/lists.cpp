/*
 * Builds fixed JSON records from constants alone: nothing is read, stored or shared, so the
 * functions can run in any order and on any thread with equal results.
 */
#include "lists.h"

namespace standin {

using yuvo::Json;

Json local_device_record() {
    return Json{{"supported", true},
                {"connected", false},
                {"running", false},
                {"configured", false},
                {"configuration_valid", false},
                {"lifecycle_state", "unconfigured"},
                {"workspaces", Json::array()}};
}

Json workspaces_list() {
    return Json{{"workspaces", Json::array()}};
}

Json access_preferences() {
    return Json{{"mode", "ask"}, {"workspace_id", ""}, {"protected_paths", Json::array()}};
}

}  // namespace standin
