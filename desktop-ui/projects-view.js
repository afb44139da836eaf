// The projects and connections panes and the sidebar's project list, as far as the shell drives
// them. Until the workspace feature replaces this module they stay empty.

export function installProjectsView() {
  return {
    async refreshProjects() {},
    async refreshIntegrations() {},
    renderEndpoint() {},
  };
}
