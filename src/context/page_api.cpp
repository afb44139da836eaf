// Interim: replaced by the page bridge scripts.
#include "context/page_api.h"

namespace yuvo::context {
std::vector<std::string> page_api_scripts() { return {}; }
}  // namespace yuvo::context
