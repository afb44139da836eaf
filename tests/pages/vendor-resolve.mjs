// Resolve hook (see vendor-hook.mjs): files the client serves from outside desktop-ui/ (the
// lexer from node_modules, the configuration generated into the build) resolve to their
// sources, or to a fixture, for page tests.
const served = (path) => new URL(`../../desktop-ui/${path}`, import.meta.url).href;
const MAP = new Map([
  [served("vendor/marked.js"), new URL("../../node_modules/marked/lib/marked.esm.js", import.meta.url).href],
  [served("build-config.js"), new URL("./build-config.fixture.js", import.meta.url).href],
]);

export async function resolve(specifier, context, next) {
  if (context.parentURL && (specifier.endsWith("/marked.js") || specifier.endsWith("/build-config.js"))) {
    const target = MAP.get(new URL(specifier, context.parentURL).href);
    if (target) return { url: target, shortCircuit: true };
  }
  return next(specifier, context);
}
