// What the account button and the account card show for a signed-in user.

function text(value) {
  return typeof value === "string" && value !== "" ? value : "";
}

// `fallbackName` is the already translated "My account": the initials follow the language.
export function accountDisplay(user, fallbackName) {
  const record = user && typeof user === "object" ? user : {};
  const name = text(record.name);
  const login = text(record.login);
  const displayName = name || login || fallbackName;
  const initials = String(displayName)
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? "")
    .join("")
    .toUpperCase();
  return {
    name: displayName,
    // The login is worth a line of its own only when the name is what the heading shows.
    login: name ? login : "",
    initials: initials || "Y",
  };
}
