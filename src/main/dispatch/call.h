// What a command body receives and answers; bodies include this, not the table.
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/daemon/request_limit.h"
#include "main/dispatch/args.h"

namespace yuvo {

struct Call {
    // Label of the invoking window; empty unless the command's row declares that it takes
    // the window, so a body cannot come to depend on a caller it did not ask for.
    std::string window;
    Args args;
    // The time-limit class of the command's row: what forward_* and read_* send with.
    Limit limit = Limit::Standard;
};

using Body = Result<Json> (*)(App& app, const Call& call);

}  // namespace yuvo
