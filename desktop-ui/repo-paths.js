// Paths inside a task's repository as the repository pane builds them: "/"-separated,
// relative, "." for the top folder.

// An entry's name is one path segment; a slash in it must not reach another folder.
export function repoJoin(base, name) {
  const segment = String(name ?? "").replaceAll("/", "");
  return base === "." ? segment : `${base}/${segment}`;
}

export function repoParent(path) {
  const parts = String(path ?? "").split("/").filter((part) => part !== "");
  if (path === "." || parts.length <= 1) return ".";
  return parts.slice(0, -1).join("/");
}
