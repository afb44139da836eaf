// One JSON type for the whole client. The ordered variant keeps members in the order they
// were written, so records we build (and answers we pass on) keep their documented order.
#pragma once

#include <nlohmann/json.hpp>

namespace yuvo {
using Json = nlohmann::ordered_json;
}
