// The user's MCP connections. Tokens stay in this process's memory and are never answered:
// a record says only whether it has one. Refusals carry the codes the MCP pane recognises.
#include <algorithm>

#include "http/strict_body.h"
#include "routes/address_rules.h"
#include "routes/local_routes.h"

namespace standin {

namespace {

// Checked only when a connection is added, so with 32 stored the existing ones can still be
// edited.
constexpr size_t kMaxConnections = 32;
constexpr size_t kMaxTokenBytes = 4096;

Json connection_record(const McpConnection& c) {
    return Json{{"id", c.id},
                {"name", c.name},
                {"url", c.url},
                {"enabled", c.enabled},
                {"allow_local", c.allow_local},
                {"has_token", c.token.has_value()}};
}

// A bearer token goes into a header: visible ASCII only.
bool token_valid(const std::string& token) {
    // A token of exactly 4096 bytes passes. Both character bounds are exclusive, so space and DEL
    // are refused, as are the bytes of non-ASCII text. An empty token would pass, but
    // connection_save takes that as no token.
    return token.size() <= kMaxTokenBytes &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Finds the connection and runs body on it while the lock is held, so the iterator stays valid for
// the whole call. The body may change or erase the entry but must not take world.mutex itself.
template <class F>
Routed with_connection(Service& service, const std::string& id, F&& body) {
    World& world = service.world;
    Lock lock(world.mutex);
    auto it = std::find_if(world.connections.begin(), world.connections.end(),
                           [&](const McpConnection& c) { return c.id == id; });
    if (it == world.connections.end())
        return answer(failure(404, "mcp_connection_not_found: " + id));
    return body(world, it);
}

}  // namespace

Routed connections_index(Service& service, const Call&) {
    World& world = service.world;
    Lock lock(world.mutex);
    Json rows = Json::array();
    for (const auto& c : world.connections) rows.push_back(connection_record(c));
    return answer(ok(Json{{"servers", std::move(rows)}}));
}

// Creates a connection when server_id is empty, otherwise overwrites the one it names. The form is
// checked before the lock and the record is touched only after the last refusal, so a refused save
// changes nothing.
Routed connection_save(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"server_id", Field::Text},
                                      {"name", Field::Text},
                                      {"url", Field::Text},
                                      {"token", Field::TextOrNull},
                                      {"clear_token", Field::Bool},
                                      {"enabled", Field::Bool},
                                      {"allow_local", Field::Bool}});
    if (!body) return answer(body_refused(body.error()));
    const Json& b = *body;
    const std::string name = b["name"];
    if (name.empty()) return answer(failure(400, "mcp_connection_name_required"));
    auto url = check_mcp_url(b["url"].get<std::string>(), b["allow_local"]);
    if (!url) return answer(failure(400, url.error()));
    std::optional<std::string> token;
    // Null and an empty text both mean that no new token was given, which by itself keeps the
    // stored one.
    if (b["token"].is_string() && !b["token"].get<std::string>().empty()) token = b["token"];
    if (token && !token_valid(*token)) return answer(failure(400, "desktop_mcp_token_invalid"));

    World& world = service.world;
    Lock lock(world.mutex);
    const std::string id = b["server_id"];
    McpConnection* c = nullptr;
    if (id.empty()) {
        if (world.connections.size() >= kMaxConnections)
            return answer(failure(409, "desktop_mcp_connection_limit"));
        // Only the id is set here and the rest is filled in below. The lock hides the half-filled
        // entry, and nothing is added afterwards that could move it away from the pointer c.
        world.connections.push_back(McpConnection{world.new_id("mcp-")});
        c = &world.connections.back();
    } else {
        for (auto& x : world.connections)
            if (x.id == id) c = &x;
        if (!c) return answer(failure(404, "mcp_connection_not_found: " + id));
    }
    // A token belongs to the address it was given for.
    if (c->url != *url || b["clear_token"].get<bool>()) c->token.reset();
    // Set after the reset, so a new token sent along with a new address, or even with clear_token,
    // is the one that remains.
    if (token) c->token = token;
    c->name = name;
    // This is the form check_mcp_url returned, the same one the token rule above compares with, so
    // an unchanged address does not drop the token.
    c->url = *url;
    c->enabled = b["enabled"];
    c->allow_local = b["allow_local"];
    return answer(ok(connection_record(*c)));
}

// Contacts no server: it answers the tools already held in the record. An unknown id gets 404
// before the enabled flag is looked at.
Routed connection_test(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"server_id", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    return with_connection(service, (*body)["server_id"], [](World&, auto it) {
        if (!it->enabled) return answer(failure(409, "desktop_mcp_disabled"));
        return answer(ok(Json{{"server_id", it->id}, {"tools", it->tools}}));
    });
}

Routed connection_remove(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"server_id", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    return with_connection(service, (*body)["server_id"], [](World& world, auto it) {
        // Copied first, because erasing invalidates the iterator and the answer still needs the
        // id.
        const std::string id = it->id;
        world.connections.erase(it);
        return answer(ok(Json{{"ok", true}, {"server_id", id}}));
    });
}

Routed connection_enabled(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"server_id", Field::Text}, {"enabled", Field::Bool}});
    if (!body) return answer(body_refused(body.error()));
    return with_connection(service, (*body)["server_id"], [&](World&, auto it) {
        // Only the flag changes; the token and tools stay for when the connection is enabled
        // again. Capturing body by reference works because with_connection runs the lambda before
        // it returns.
        it->enabled = (*body)["enabled"];
        return answer(ok(connection_record(*it)));
    });
}

}  // namespace standin
