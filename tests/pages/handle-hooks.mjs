// Loader hooks for the handle scan (handles.test.mjs): every installer a page module exports
// records the handle it returns, and a module loaded for a "?planted" copy of the shell gets
// the setter the rule forbids planted into the live answer's handle.
const uiDir = new URL("../../desktop-ui/", import.meta.url).href;
const INSTALLER = /^export function ((?:install|setup|create|start)[A-Z]\w*)\(/gm;
const PLANT = ["    get assistantId() {", '    set assistantId(id) {\n      chatStreamAssistantId = String(id ?? "");\n    },\n    get assistantId() {'];

export async function resolve(specifier, context, next) {
  const resolved = await next(specifier, context);
  if (context.parentURL?.endsWith("?planted") && resolved.url.startsWith(uiDir) && !resolved.url.includes("?")) {
    return { ...resolved, url: `${resolved.url}?planted` };
  }
  return resolved;
}

export async function load(url, context, next) {
  const loaded = await next(url, context);
  if (!url.startsWith(uiDir) || loaded.format !== "module") return loaded;
  let source = String(loaded.source);
  const names = [...source.matchAll(INSTALLER)].map((match) => match[1]);
  source = source.replace(INSTALLER, "function $1__installed(");
  for (const name of names) {
    source += `\nexport function ${name}(...args) {\n  const handle = ${name}__installed(...args);\n` +
      `  globalThis.installedHandles?.push([${JSON.stringify(name)}, handle]);\n  return handle;\n}\n`;
  }
  if (url.endsWith("/chat-run.js?planted")) source = source.replace(PLANT[0], PLANT[1]);
  return { ...loaded, source };
}
