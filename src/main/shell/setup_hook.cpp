#include "main/shell/setup_hook.h"

namespace yuvo {

Result<void> run_setup_hook(App&) { return {}; }

bool hand_over_to_running_instance(const context::ApplicationContext&,
                                   const std::vector<std::string>&) {
    return false;
}

}  // namespace yuvo
