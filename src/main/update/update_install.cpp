#include "main/update/update_install.h"

namespace yuvo {

// The installer hand-over arrives with the update feature. Until then a staged package
// cannot be installed, and the quit goes on as after any failed installation.
Result<void> install_cached_update(App&, StagedUpdate, bool) {
    return fail("desktop_update_install_failed");
}

}  // namespace yuvo
