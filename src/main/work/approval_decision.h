// The decision on a held-back operation, shared by manual patches and integration
// approvals: the same checks in the same order, the same body.
#pragma once

#include <optional>

#include "common/json.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Checks taskId, then operationId (id rule), then expectedVersion ≥ 1 together with the
// decision ("approve" or "deny", exact), then operationSha256 (64 hex digits, either case);
// the body {"decision","expected_version","operation_sha256"}, or nullopt on the first
// failure (each command answers its own code).
std::optional<Json> approval_decision(const Call& call);

}  // namespace yuvo
