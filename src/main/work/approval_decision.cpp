#include "main/work/approval_decision.h"

#include "common/ids.h"
#include "main/work/work_rules.h"

namespace yuvo {

std::optional<Json> approval_decision(const Call& call) {
    const auto& args = call.args;
    if (!is_valid_id(args.str("taskId")) || !is_valid_id(args.str("operationId")))
        return std::nullopt;
    const auto version = args.i64("expectedVersion");
    const auto& decision = args.str("decision");
    // The version is tested before the text, so 0 or -1 fails whatever the decision says.
    if (version < 1 || (decision != "approve" && decision != "deny")) return std::nullopt;
    const auto& digest = args.str("operationSha256");
    if (!is_hex_digest(digest)) return std::nullopt;
    return Json{
        {"decision", decision}, {"expected_version", version}, {"operation_sha256", digest}};
}

}  // namespace yuvo
