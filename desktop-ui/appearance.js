// Colour theme of the main and call windows. A classic script in <head>, before the style
// sheets, so the first paint already has the chosen palette and a dark start never flashes
// light.
"use strict";

(() => {
  const STORAGE_KEY = "yuvoai.appearance.v1";
  const CHOICES = ["light", "dark", "system"];
  const root = document.documentElement;

  let preference = "dark";
  try {
    const stored = window.localStorage.getItem(STORAGE_KEY);
    if (CHOICES.includes(stored)) preference = stored;
  } catch {
    // Unreadable storage keeps the default.
  }

  let systemScheme = null;
  try {
    systemScheme = window.matchMedia("(prefers-color-scheme: dark)");
  } catch {
    // Without the media query "system" reads as light.
  }

  function resolvedTheme() {
    if (preference !== "system") return preference;
    return systemScheme && systemScheme.matches ? "dark" : "light";
  }

  function apply() {
    const theme = resolvedTheme();
    root.setAttribute("data-theme", theme);
    root.style.colorScheme = theme;
    document.dispatchEvent(new CustomEvent("appearance-change", { detail: preference }));
  }

  function get() {
    return preference;
  }

  function set(value) {
    if (!CHOICES.includes(value)) return;
    preference = value;
    try {
      window.localStorage.setItem(STORAGE_KEY, value);
    } catch {
      // The choice still applies to this page.
    }
    apply();
  }

  window.YuvoAppearance = Object.freeze({ get, set });

  if (systemScheme && typeof systemScheme.addEventListener === "function") {
    systemScheme.addEventListener("change", () => {
      if (preference === "system") apply();
    });
  }

  apply();
})();
