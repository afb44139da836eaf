// The control file's lists of scripts ("run_scripts", "duplex_scripts"): an array whose every
// item `parse` reads, an item's error naming its place in the list.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace standin {

template <class Script, class Parse>
yuvo::Result<std::shared_ptr<const std::vector<Script>>> parse_script_list(const yuvo::Json& value,
                                                                           const std::string& name,
                                                                           Parse parse) {
    if (!value.is_array()) return yuvo::fail(name + " must be an array");
    auto scripts = std::make_shared<std::vector<Script>>();
    for (size_t i = 0; i < value.size(); ++i) {
        yuvo::Result<Script> script = parse(value[i], name + "[" + std::to_string(i) + "]");
        if (!script) return yuvo::fail(script.error());
        scripts->push_back(std::move(*script));
    }
    return std::shared_ptr<const std::vector<Script>>(std::move(scripts));
}

}  // namespace standin
