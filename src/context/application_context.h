// The build-time record of the client: identity, the configured window, the security
// settings of the pages, icons, the sidecar, the updater settings, the page permissions and
// the embedded page files. Built once at start-up and only read afterwards.
#pragma once

#include <string>
#include <vector>

#include "context/asset_serving.h"
#include "context/asset_table.h"
#include "context/page_permissions.h"

namespace yuvo::context {

struct PackageIdentity {
    std::string name;
    int version_major = 0;
    int version_minor = 0;
    int version_patch = 0;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowSettings {
    std::string label;
    std::string page;  // a key of the embedded pages, without the leading "/"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool create_at_start = true;
    bool visible = true;
    bool focus = true;
    bool centered = false;
};

struct UpdaterSettings {
    std::string public_key;  // Base64 of a minisign public key file, 152 characters
    bool signed_version_required = true;
};

struct ApplicationContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageIdentity package;
    WindowSettings main_window;
    std::string content_security_policy;
    // A page's own policy in place of content_security_policy, by the page's key.
    PagePolicies page_policies;
    std::vector<std::string> bundle_icons;
    std::vector<std::string> external_programs;
    UpdaterSettings updater;
    std::string default_window_icon_png;  // empty when it could not be loaded
    const EmbeddedAssetTable* assets = nullptr;
    PagePermissions permissions;
    // The page API: scripts run in every own page before its own scripts; they build the
    // page global DesktopBridge (core, event and the four refused plugin APIs).
    std::vector<std::string> page_api_scripts;
    std::string backend_base_url;
};

ApplicationContext build_application_context(const EmbeddedAssetTable& assets);

}  // namespace yuvo::context
