// Files of chat messages: previews for cards and the preview dialog, and saving to a path the
// client chose. Stored artifacts (the embedded fixtures, uploads) are served as they are; a
// file that a seeded message only lists gets bytes made up from its record, so every card
// has something to show.
#pragma once

#include "routes/call.h"

namespace standin {

// The record a message lists and an upload answers.
yuvo::Json artifact_record(const Artifact& artifact);

// The media type a file of this name is served as.
std::string mime_for_name(const std::string& name);

// The embedded fixture files as artifacts of the seeded chats.
void seed_artifacts(World& world);

Routed artifact_preview(Service&, const Call&);
Routed artifact_save(Service&, const Call&);

}  // namespace standin
