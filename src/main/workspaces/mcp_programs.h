// The MCP program picker and the command that redeems its selection, with the clock as a
// parameter so that tests can age selections without waiting. The page never names the
// program: it gets an opaque selection id for one workspace, usable once for five minutes.
#pragma once

#include <cstdint>
#include <functional>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

using NowMs = std::function<std::uint64_t()>;

Result<Json> pick_mcp_executable(App& app, const Call& call, const NowMs& now);
Result<Json> add_mcp_stdio(App& app, const Call& call, const NowMs& now);

}  // namespace yuvo
