// The portrait's stable entry point: reads avatar.json and hands over to the renderer it names,
// loaded only when a portrait is wanted.

const RENDERER = "portrait-v1";

export async function createAvatar(host, player, options = {}) {
  const {
    fetchRef = (url) => globalThis.fetch(url),
    baseUrl = new URL(".", import.meta.url),
    loadRenderer = () => import("./portrait-renderer.js"),
    ...portraitOptions
  } = options;
  let config;
  try {
    const answer = await fetchRef(new URL("avatar.json", baseUrl).href);
    if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
    config = await answer.json();
  } catch {
    throw new Error("avatar_config");
  }
  if (!config || config.renderer !== RENDERER) throw new Error("avatar_renderer");
  const { createPortrait } = await loadRenderer();
  return createPortrait(host, player, config, { baseUrl, ...portraitOptions });
}
