// The application handle that start-up builds and every hook and command body receives:
// the host, the build-time context, the runtime, the managed records and the launch facts.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context/application_context.h"
#include "host/host.h"
#include "main/runtime.h"
#include "main/state/call_registry.h"
#include "main/state/language_menu.h"
#include "main/state/pending_selections.h"
#include "staged_update/staged_update.h"

namespace yuvo {

struct ManagedState {
    PendingDesktopUpdate pending_update;
    PendingChatAttachments pending_attachments;
    PendingMcpPrograms pending_mcp_programs;
    // Registered by the set-up hook; read and retitled on the main thread only.
    std::optional<NativeLanguageMenu> language_menu;
    // Set by one atomic swap; whoever swaps it from false runs the shutdown. Applying an
    // update sets it too and puts it back when installing fails.
    std::atomic<bool> exit_requested{false};
    // Every call window's state, from the open until the sweep after its close.
    CallRegistry call_registry;
    // Serialises applying a call's settings with the sweep after a close; a task holds it
    // across its requests to the service and lets it go on every way out. The runtime's
    // tasks are threads, so a waiting task parks one worker and holds back nothing else.
    std::mutex call_settings_lock;
};

struct App {
    host::Host& host;
    const context::ApplicationContext& context;
    Runtime& runtime;
    ManagedState& state;
    std::vector<std::string> argv;  // the process's arguments, program path first
    std::string resource_dir;       // folder of the executable (resources, sidecar)
};

}  // namespace yuvo
