// Workspaces and what each allows: the switches, browser origins and MCP servers. A change
// of what a project allows needs the back end's confirmation again, so it clears the
// project's qualification.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "http/strict_body.h"
#include "routes/address_rules.h"
#include "routes/local_routes.h"
#include "routes/work_routes.h"

namespace standin {

namespace {

// Finds the workspace named by the first path segment and runs `body` on it with the world's lock
// held throughout, so the reference stays good until `body` returns. An unknown id is answered
// with 404 and `body` never runs. Unlike with_task, it does not advance the runs.
template <class F>
Routed with_workspace(Service& service, const Call& call, F&& body) {
    World& world = service.world;
    Lock lock(world.mutex);
    Workspace* workspace = world.find_workspace(call.params.at(0));
    if (!workspace) return answer(failure(404, "workspace_not_found: " + call.params.at(0)));
    return body(world, *workspace);
}

// Clears both flags together; workspace_qualify sets them again. `registered` is left alone, so
// the workspace stays in the list meanwhile.
void needs_qualifying(Workspace& workspace) {
    workspace.qualified = false;
    workspace.release_admitted = false;
}

// The answer shared by the integration handlers, so a client sees the whole new state after each
// change. A server's tools are only counted here; mcp_server_test gives the tools themselves.
Json integrations_record(const Workspace& workspace) {
    Json servers = Json::array();
    for (const auto& s : workspace.servers) {
        Json row = {
            {"server_id", s.id}, {"transport", s.transport}, {"tool_count", s.tools.size()}};
        // The transport decides which fields a row has. The handlers below store just "http" and
        // "stdio", so the other branch is a stdio server with its program and arguments.
        if (s.transport == "http") {
            row["url"] = s.url;
            row["allow_local"] = s.allow_local;
        } else {
            row["program"] = s.program;
            row["args"] = s.args;
        }
        servers.push_back(std::move(row));
    }
    return Json{{"workspace_id", workspace.id},
                {"browser", workspace.browser},
                {"mcp", workspace.mcp},
                {"origins", workspace.origins},
                {"servers", std::move(servers)}};
}

// Extends workspace_record with the two flags, for the handlers that change or restore them.
Json qualification_record(const Workspace& workspace) {
    Json record = workspace_record(workspace);
    record["qualified"] = workspace.qualified;
    record["release_admitted"] = workspace.release_admitted;
    return record;
}

// Gives end() when no server has this id, so callers compare before using it. Adding or erasing a
// server invalidates the iterator.
std::vector<McpServer>::iterator find_server(Workspace& workspace, const std::string& id) {
    return std::find_if(workspace.servers.begin(), workspace.servers.end(),
                        [&](const McpServer& s) { return s.id == id; });
}

// The program a stdio server would start: examined as a file, never followed through a link
// and never run here.
Answer check_program(const std::string& program) {
    struct stat st {};
    if (!program.starts_with('/')) return failure(400, "mcp_program_invalid: not an absolute path");
    // lstat describes a symbolic link itself, not its target, so a link fails the regular-file
    // test below.
    if (::lstat(program.c_str(), &st) != 0) return failure(400, "mcp_program_unavailable");
    // Both tests are needed: a directory can also pass X_OK, where it means permission to search.
    if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)
        return failure(400, "mcp_program_invalid: not an executable regular file");
    // The empty object carries no information; mcp_stdio_add looks at the status alone.
    return ok(Json::object());
}

}  // namespace

// Capabilities are derived from the switches each time, not stored. Reading is always there: with
// `run` and `mcp` on and `browser` off the list is local.read, local.run, local.mcp_call. The git
// mode is reported in its own field, not as a capability.
Json workspace_record(const Workspace& workspace) {
    Json capabilities = Json::array({"local.read"});
    if (workspace.run) capabilities.push_back("local.run");
    if (workspace.browser) capabilities.push_back("local.browser");
    if (workspace.mcp) capabilities.push_back("local.mcp_call");
    return Json{
        {"workspace_id", workspace.id},   {"display_name", workspace.display_name},
        {"path", workspace.path},         {"capabilities", std::move(capabilities)},
        {"git_mode", workspace.git_mode}, {"registration_sha256", workspace.registration_sha256}};
}

Routed workspaces_index(Service& service, const Call&) {
    World& world = service.world;
    Lock lock(world.mutex);
    // Made an array from the start, so that having no workspaces gives [] and not null.
    Json rows = Json::array();
    for (const auto& w : world.workspaces) rows.push_back(workspace_record(w));
    return answer(ok(Json{{"workspaces", std::move(rows)}}));
}

// Registers a folder after checking the body, the pairing, the path and duplicates in that order;
// the first failure decides the answer. It sets `registered` but not the qualification flags,
// which are the work of workspace_qualify.
Routed workspace_add(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"display_name", Field::Text}, {"path", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    const std::string path = (*body)["path"];
    World& world = service.world;
    Lock lock(world.mutex);
    if (!world.device.paired) return answer(failure(409, "local_device_not_paired"));
    if (!path.starts_with('/')) return answer(failure(400, "workspace_path_invalid"));
    std::error_code ec;
    // With an error code, a missing or unreadable path gives false instead of throwing.
    if (!std::filesystem::is_directory(path, ec))
        return answer(failure(400, "workspace_folder_not_found"));
    // Compared as the exact text sent. The check and the insertion share one lock, so two
    // simultaneous requests for the same path cannot both pass.
    for (const auto& w : world.workspaces)
        if (w.path == path) return answer(failure(409, "workspace_already_registered"));
    Workspace workspace;
    workspace.id = world.new_id("ws-");
    workspace.display_name = (*body)["display_name"];
    workspace.path = path;
    // A digest of the path's text, not of the folder's contents: the same path registered again
    // gets the same digest.
    workspace.registration_sha256 = sha256_hex(path);
    workspace.registered = true;
    world.workspaces.push_back(std::move(workspace));
    // Read back from the list because the local `workspace` has been moved from.
    return answer(ok(workspace_record(world.workspaces.back())));
}

// The counterpart of needs_qualifying. The workspace is looked up first, so an unknown id gives
// 404 even while the device is unpaired; a known one then gives 409.
Routed workspace_qualify(Service& service, const Call& call) {
    if (auto body = read_body(call.body, {}); !body) return answer(body_refused(body.error()));
    return with_workspace(service, call, [](World& world, Workspace& w) {
        if (!world.device.paired) return answer(failure(409, "local_device_not_paired"));
        w.registered = w.qualified = w.release_admitted = true;
        return answer(ok(qualification_record(w)));
    });
}

Routed workspace_remove(Service& service, const Call& call) {
    if (auto body = read_body(call.body, {}); !body) return answer(body_refused(body.error()));
    return with_workspace(service, call, [](World& world, Workspace& w) {
        // Copied because the erase below destroys the object `w` refers to, while the comparison
        // and the answer still need the id.
        const std::string id = w.id;
        // Drops the selection if it names this workspace, so that it does not point at one that is
        // gone.
        if (world.access.workspace_id == id) world.access.workspace_id.clear();
        // From here on `w` must not be used.
        std::erase_if(world.workspaces, [&](const Workspace& x) { return x.id == id; });
        return answer(ok(Json{{"ok", true}, {"workspace_id", id}}));
    });
}

// Switches local.run on or off. The qualification is cleared even when the value sent equals the
// current one.
Routed workspace_execution(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"enabled", Field::Bool}});
    if (!body) return answer(body_refused(body.error()));
    return with_workspace(service, call, [&](World&, Workspace& w) {
        w.run = (*body)["enabled"];
        needs_qualifying(w);
        return answer(ok(qualification_record(w)));
    });
}

Routed workspace_git(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"mode", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    const std::string mode = (*body)["mode"];
    // Only these exact lower-case words pass. The test comes before the lookup, so a wrong mode
    // gives 400 even for an unknown workspace.
    if (mode != "off" && mode != "read" && mode != "commit" && mode != "pull_request")
        return answer(failure(400, "git_mode_invalid: " + mode));
    return with_workspace(service, call, [&](World&, Workspace& w) {
        w.git_mode = mode;
        needs_qualifying(w);
        return answer(ok(qualification_record(w)));
    });
}

Routed integrations_read(Service& service, const Call& call) {
    return with_workspace(service, call,
                          [](World&, Workspace& w) { return answer(ok(integrations_record(w))); });
}

// Writes both switches from one body. The stored origins and servers are not touched, so switching
// a feature off and on again keeps its list.
Routed integrations_set(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"browser", Field::Bool}, {"mcp", Field::Bool}});
    if (!body) return answer(body_refused(body.error()));
    return with_workspace(service, call, [&](World&, Workspace& w) {
        w.browser = (*body)["browser"];
        w.mcp = (*body)["mcp"];
        needs_qualifying(w);
        return answer(ok(integrations_record(w)));
    });
}

Routed origin_add(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"allow_loopback", Field::Bool}, {"origin", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    // `allow_loopback` only steers this check and is not stored with the origin. What goes into
    // the list is the normal form, never the text as typed.
    auto origin = normalize_origin((*body)["origin"].get<std::string>(), (*body)["allow_loopback"]);
    if (!origin) return answer(failure(400, origin.error()));
    return with_workspace(service, call, [&](World&, Workspace& w) {
        // Adding an origin twice is not an error: the list stays as it was and the answer is the
        // usual record.
        if (std::find(w.origins.begin(), w.origins.end(), *origin) == w.origins.end())
            w.origins.push_back(*origin);
        return answer(ok(integrations_record(w)));
    });
}

Routed origin_remove(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"origin", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    const std::string given = (*body)["origin"];
    // Either spelling finds it: the list shows the normal form, a user may type another.
    const auto normal = normalize_origin(given, true);
    return with_workspace(service, call, [&](World&, Workspace& w) {
        const auto before = w.origins.size();
        // When the given text cannot be normalised, `normal` holds no value and only the exact
        // text is compared. Loopback is allowed in that normalisation so that a loopback origin
        // can be removed as well.
        std::erase_if(w.origins,
                      [&](const std::string& o) { return o == given || (normal && o == *normal); });
        // An unchanged size means that nothing matched.
        if (w.origins.size() == before) return answer(failure(404, "browser_origin_not_found"));
        return answer(ok(integrations_record(w)));
    });
}

Routed mcp_http_add(Service& service, const Call& call) {
    auto body =
        read_body(call.body,
                  {{"allow_local", Field::Bool}, {"server_id", Field::Text}, {"url", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    // Checked before the lock is taken; the URL stored is the one the check returns, not the one
    // sent.
    auto url = check_mcp_url((*body)["url"].get<std::string>(), (*body)["allow_local"]);
    if (!url) return answer(failure(400, url.error()));
    return with_workspace(service, call, [&](World&, Workspace& w) {
        const std::string id = (*body)["server_id"];
        // Ids are unique across both transports, since http and stdio servers share one list: a
        // stdio server "a" makes an http server "a" answer 409.
        if (find_server(w, id) != w.servers.end())
            return answer(failure(409, "mcp_server_exists: " + id));
        // The last two fields, program and arguments, stay empty for an http server.
        w.servers.push_back(McpServer{id, "http", *url, (*body)["allow_local"], "", {}});
        return answer(ok(integrations_record(w)));
    });
}

Routed mcp_stdio_add(Service& service, const Call& call) {
    auto body = read_body(
        call.body,
        {{"args", Field::TextList}, {"program", Field::Text}, {"server_id", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    const std::string program = (*body)["program"];
    // The file system is examined before the world's lock is taken, so a slow disk does not hold
    // up other requests. The program is looked at only when it is added.
    if (Answer checked = check_program(program); checked.status != 200) return answer(checked);
    return with_workspace(service, call, [&](World&, Workspace& w) {
        const std::string id = (*body)["server_id"];
        if (find_server(w, id) != w.servers.end())
            return answer(failure(409, "mcp_server_exists: " + id));
        // The mirror image of the http entry: the URL is empty and `allow_local` is false.
        w.servers.push_back(McpServer{id, "stdio", "", false, program,
                                      (*body)["args"].get<std::vector<std::string>>()});
        return answer(ok(integrations_record(w)));
    });
}

// Answers from the tools stored with the server; it starts no program and opens no connection.
Routed mcp_server_test(Service& service, const Call& call) {
    if (auto body = read_body(call.body, {}); !body) return answer(body_refused(body.error()));
    return with_workspace(service, call, [&](World&, Workspace& w) {
        // The second path segment is the server's id; the first was used up by with_workspace.
        auto server = find_server(w, call.params.at(1));
        if (server == w.servers.end())
            return answer(failure(404, "mcp_server_not_found: " + call.params.at(1)));
        return answer(ok(Json{{"server_id", server->id}, {"tools", server->tools}}));
    });
}

Routed mcp_server_remove(Service& service, const Call& call) {
    if (auto body = read_body(call.body, {}); !body) return answer(body_refused(body.error()));
    return with_workspace(service, call, [&](World&, Workspace& w) {
        auto server = find_server(w, call.params.at(1));
        if (server == w.servers.end())
            return answer(failure(404, "mcp_server_not_found: " + call.params.at(1)));
        // Erased before the record is built, so the answer no longer shows the server. The `mcp`
        // switch keeps its value even when the last server goes.
        w.servers.erase(server);
        return answer(ok(integrations_record(w)));
    });
}

}  // namespace standin
