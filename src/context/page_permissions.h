// Which framework operations the pages may call besides the client's own commands: the 92
// operations of the basic core set, from the three windows and only from their own pages.
// Nothing of the start-at-login, dialog, child-process or updater page APIs is open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace yuvo::context {

struct AllowedPageOperation {
    std::string id;  // "plugin:<module>|<operation>"
    bool local_only = true;
    std::vector<std::string> windows;
};

struct PagePermissions {
    std::vector<AllowedPageOperation> allowed;
};

PagePermissions build_page_permissions();

// The gate for one framework operation called by a page. The refusal names the operation.
Result<void> check_page_operation(const PagePermissions& permissions, std::string_view op,
                                  std::string_view window_label, bool own_page);

}  // namespace yuvo::context
