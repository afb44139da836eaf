// The MCP servers pane of the settings. It lists nothing until the integrations feature
// replaces this module.

export function setupMcpSettings() {
  return {
    async refresh() {},
  };
}
