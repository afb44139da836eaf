// The "/v1/" interface of the stand-in, free of HTTP plumbing so that it reads as a table.
#pragma once

#include "routes/call.h"

namespace standin {

Routed route(Service& service, const Call& call);

}  // namespace standin
