// The paths of this computer's side of the service: workspaces with their integrations
// ("/v1/workspaces..."), the local device ("/v1/local-device..."), access preferences
// ("/v1/access...") and the user's MCP connections ("/v1/mcp/connections...").
#pragma once

#include "routes/call.h"

namespace standin {

Routed workspaces_index(Service&, const Call&);
Routed workspace_add(Service&, const Call&);
Routed workspace_qualify(Service&, const Call&);
Routed workspace_remove(Service&, const Call&);
Routed workspace_execution(Service&, const Call&);
Routed workspace_git(Service&, const Call&);
Routed integrations_read(Service&, const Call&);
Routed integrations_set(Service&, const Call&);
Routed origin_add(Service&, const Call&);
Routed origin_remove(Service&, const Call&);
Routed mcp_http_add(Service&, const Call&);
Routed mcp_stdio_add(Service&, const Call&);
Routed mcp_server_test(Service&, const Call&);
Routed mcp_server_remove(Service&, const Call&);

Routed device_status(Service&, const Call&);
Routed device_pairing(Service&, const Call&);
Routed device_pair(Service&, const Call&);
Routed device_unpair(Service&, const Call&);
Routed device_start(Service&, const Call&);
Routed device_stop(Service&, const Call&);
Routed device_restart(Service&, const Call&);
Routed access_read(Service&, const Call&);
Routed access_patch(Service&, const Call&);
Routed access_computer(Service&, const Call&);

Routed connections_index(Service&, const Call&);
Routed connection_save(Service&, const Call&);
Routed connection_test(Service&, const Call&);
Routed connection_remove(Service&, const Call&);
Routed connection_enabled(Service&, const Call&);

// Records as the pages read them.
yuvo::Json workspace_record(const Workspace& workspace);
yuvo::Json device_record(const World& world);

}  // namespace standin
