#include "main/workspaces/local_device.h"

#include "main/daemon/daemon_request.h"

namespace yuvo {

Result<Json> desktop_local_device_status(App& app, const Call&) {
    return daemon_request(app, "GET", "/v1/local-device");
}

}  // namespace yuvo
