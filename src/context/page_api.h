// The page API scripts, run in every own page before its own scripts.
#pragma once

#include <string>
#include <vector>

namespace yuvo::context {

std::vector<std::string> page_api_scripts();

}  // namespace yuvo::context
