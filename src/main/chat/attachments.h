// Files the user picked for a chat message and has not uploaded yet: the clean-up of the
// pending map and the examination of one picked file, apart from the commands that use
// them so that tests can hand them a clock and a map of their own.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/json.h"
#include "main/state/pending_selections.h"

namespace yuvo {

using PendingAttachmentMap = std::unordered_map<std::string, PendingAttachment, SeededHash>;

inline constexpr std::uint64_t kPendingAttachmentMaxAgeMs = 900000;
inline constexpr std::size_t kPendingAttachmentCap = 64;
inline constexpr std::size_t kAttachmentBatchMax = 16;
inline constexpr std::uint64_t kAttachmentMaxBytes = 536870912;

// Drops the entries older than 900,000 ms at `now_ms` (none while `now_ms` is below that),
// then, oldest first, all but the 64 newest. The caller holds the map's lock.
void purge_pending_attachments(PendingAttachmentMap& map, std::uint64_t now_ms);

// Examines one picked local path and answers its pick item: an accepted file is stored
// under a new selection id for `chat_id`; a refused one gets its Russian reason. The path
// must be text, since the local service is sent it as JSON: a name that is not UTF-8 is
// refused rather than sent with replacement characters that could name another file.
Json pick_attachment(PendingAttachmentMap& map, const std::string& chat_id, const std::string& path,
                     std::uint64_t now_ms);

}  // namespace yuvo
