/*
 * Reads the channel's manifest, then downloads and stages the package it names unless the slot
 * already holds that very one. The slot in the app's state is shared with the install step, so it
 * is touched only under its lock, while the network and staging work runs outside. That splits the
 * check into two locked steps: the first keeps or empties the slot, the second fills it. Since
 * preferences may change in between, the second reads the channel again.
 */
#include "main/update/check.h"

#include <unistd.h>

#include "common/clock.h"
#include "main/daemon/shutdown_request.h"
#include "main/settings/preferences.h"
#include "main/update/endpoint.h"
#include "main/update/https_fetch.h"
#include "main/update/manifest.h"
#include "main/update/package_download.h"
#include "main/update/update_settings.h"
#include "staged_update/staging.h"

namespace yuvo {

namespace {

Json status_answer(const std::string& channel, const std::string& current_version,
                   const std::string* candidate) {
    // Keys in ascending order, as every object the client builds.
    Json answer = Json::object();
    if (candidate) answer["candidate_version"] = *candidate;
    answer["channel"] = channel;
    answer["configured"] = true;
    answer["current_version"] = current_version;
    answer["update_available"] = candidate != nullptr;
    return answer;
}

// The signature counts as well as the version, so a package published again under the same number
// with a new signature is fetched anew. The channel counts too: after a switch, the same release
// is staged again.
bool same_update(const StagedUpdate& staged, const std::string& channel,
                 const UpdateRecord& found) {
    return staged.channel == channel && staged.update.version == found.version &&
           staged.update.signature == found.signature;
}

Result<std::optional<UpdateRecord>> fetch_manifest(const App& app, const UpdateSettings& settings,
                                                   const std::string& channel) {
    auto endpoint = update_endpoint(settings.base_url, channel);
    if (!endpoint) return fail(endpoint.error());
    auto address = fill_endpoint(*endpoint, kUpdateTarget, update_arch(), app.context.version);
    if (!address) return fail(address.error());
    HttpsGet get;
    get.url = *address;
    get.accept = "application/json";
    get.time_limit = settings.manifest_limit;
    get.max_bytes = kManifestMaxBytes;
    get.extra_ca_file = settings.extra_ca_file;
    auto answer = https_get(get);
    if (!answer) {
        // Only a handle that could not be set up gets its own code; an oversized answer and a
        // failed transfer both become the general one.
        return fail(answer.error() == kFetchClientFailed ? "desktop_updater_build_failed"
                                                         : "desktop_update_check_failed");
    }
    // The fetch succeeds whatever the HTTP status, so the status goes along for the manifest
    // reader to judge.
    return read_manifest(answer->status, answer->body, app.context.version);
}

}  // namespace

Result<Json> check_for_update(App& app) {
    auto prefs = load_preferences(app);
    if (!prefs) return fail(prefs.error());
    const std::string channel = prefs->update_channel;
    const UpdateSettings settings = update_settings(app);

    auto manifest = fetch_manifest(app, settings, channel);
    if (!manifest) return fail(manifest.error());
    auto& pending = app.state.pending_update;

    // An empty manifest result means there is nothing to offer. The slot is emptied as well, so a
    // candidate staged earlier cannot be installed after this answer.
    if (!*manifest) {
        if (!pending.with([](std::optional<StagedUpdate>& slot) {
                slot.reset();
                return true;
            }))
            return fail("desktop_update_state_poisoned");
        return status_answer(channel, app.context.version, nullptr);
    }

    UpdateRecord found = std::move(**manifest);
    found.download_limit = kPackageTimeLimit;
    found.before_exit = &shutdown_daemon_blocking;
    // A discarded package is dropped outside the lock: closing its file may take a moment.
    std::optional<StagedUpdate> discarded;
    auto kept = pending.with([&](std::optional<StagedUpdate>& slot) {
        if (slot && same_update(*slot, channel, found)) return true;
        // Moving from an optional leaves it engaged with a moved-from value, hence the explicit
        // reset. Until the second locked step the slot stays empty, and an install asked for
        // meanwhile is answered "desktop_update_not_checked". If the download or the staging
        // fails, the old package is gone all the same.
        discarded = std::move(slot);
        slot.reset();
        return false;
    });
    if (!kept) return fail("desktop_update_state_poisoned");
    if (*kept) return status_answer(channel, found.current_version, &found.version);
    discarded.reset();

    auto bytes = download_package(found, settings);
    if (!bytes) return fail(bytes.error());
    StagingPlace place{update_temp_folder(), static_cast<std::uint64_t>(::getpid()), unix_time_ms(),
                       &update_file_counter()};
    auto file = stage_package(place, *bytes);
    bytes = fail("");  // the staged file holds the package from here on: free the memory
    if (!file) return fail(file.error());

    // Copied here because `found` is moved into the staged record on the way to the slot, and the
    // answer still needs both texts.
    const std::string candidate = found.version;
    const std::string current = found.current_version;
    StagedUpdate staged{std::move(found), channel, std::move(*file)};
    // Declared outside the lambda so that a package another check stored meanwhile is destroyed on
    // return, after the lock is released.
    std::optional<StagedUpdate> replaced;
    std::optional<std::string> refusal;
    auto stored = pending.with([&](std::optional<StagedUpdate>& slot) {
        // Read under the lock so that a channel switch cannot slip between read and store.
        auto now = load_preferences(app);
        if (!now) {
            refusal = now.error();
        } else if (now->update_channel != channel) {
            // On a refusal `staged` is never moved into the slot, so the new package goes away
            // with this call and the slot keeps what it had.
            refusal = "desktop_update_channel_changed";
        } else {
            replaced = std::move(slot);
            slot = std::move(staged);
        }
        return true;
    });
    if (!stored) return fail("desktop_update_state_poisoned");
    if (refusal) return fail(*refusal);
    return status_answer(channel, current, &candidate);
}

Result<Json> desktop_update_status(App& app, const Call&) {
    return check_for_update(app);
}

}  // namespace yuvo
