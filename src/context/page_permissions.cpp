/*
 * Builds the list of framework operations open to pages and decides single calls against it.
 * build_page_permissions turns the static module table into full ids, each tied to the same three
 * windows and to the client's own pages. check_page_operation looks a requested id up in that list
 * and refuses what it does not find, so an operation stays closed until the table names it. The
 * caller keeps the built list and passes it to each check.
 */
#include "context/page_permissions.h"

#include <algorithm>
#include <array>
#include <string>

namespace yuvo::context {

namespace {

// Holds views, not text: the names point at string literals, and the initializer_list points at an
// array it does not own. Copying a Module does not copy that array, so a copy must not outlive the
// table it came from.
struct Module {
    std::string_view name;
    std::initializer_list<std::string_view> operations;
};

// The basic core set: what a page may query or do without reaching outside its window.
const std::array<Module, 9>& core_bundle() {
    // Static, so the arrays behind the operation lists live as long as the table. A tenth module
    // compiles only once the 9 is raised here and in the return type.
    static const std::array<Module, 9> modules = {{
        {"app",
         {"version", "name", "framework_version", "identifier", "bundle_type",
          "supports_multiple_windows", "register_listener", "remove_listener"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "set_as_window_menu_of_app",
          "set_as_help_menu_of_app",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "is_checked",
          "set_checked",
          "set_icon"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
          "set_show_menu_on_left_click"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}},
        {"window", {"get_all_windows",
                    "scale_factor",
                    "inner_position",
                    "outer_position",
                    "inner_size",
                    "outer_size",
                    "is_fullscreen",
                    "is_minimized",
                    "is_maximized",
                    "is_focused",
                    "is_decorated",
                    "is_resizable",
                    "is_maximizable",
                    "is_minimizable",
                    "is_closable",
                    "is_visible",
                    "is_enabled",
                    "is_always_on_top",
                    "title",
                    "current_monitor",
                    "primary_monitor",
                    "monitor_from_point",
                    "available_monitors",
                    "cursor_position",
                    "theme",
                    "activity_name",
                    "scene_identifier",
                    "toggle_maximize"}},
    }};
    return modules;
}

}  // namespace

PagePermissions build_page_permissions() {
    PagePermissions p;
    // Module "path" with operation "join", for example, becomes the id "plugin:path|join".
    for (const auto& module : core_bundle())
        for (auto op : module.operations)
            p.allowed.push_back({"plugin:" + std::string(module.name) + "|" + std::string(op),
                                 true,
                                 {"call", "main", "screen-stop"}});
    return p;
}

Result<void> check_page_operation(const PagePermissions& permissions, std::string_view op,
                                  std::string_view window_label, bool own_page) {
    // The id is compared whole and case-sensitively, with no wildcard or prefix match. The first
    // entry with that id decides: if its window or page rule fails, the call is refused without
    // looking at later entries.
    for (const auto& entry : permissions.allowed) {
        if (entry.id != op) continue;
        bool window_ok = std::find(entry.windows.begin(), entry.windows.end(), window_label) !=
                         entry.windows.end();
        // The window must match in either case; own_page matters just for entries marked
        // local_only.
        if ((own_page || !entry.local_only) && window_ok) return {};
        break;
    }
    return fail(std::string(op) + " not allowed on window \"" + std::string(window_label) +
                "\": the operation is not in the permissions of this page");
}

}  // namespace yuvo::context
