// Page modules import the Markdown lexer as ./vendor/marked.js and the generated configuration
// as ./build-config.js, paths only the client serves; vendor-resolve.mjs maps them for node.
import { register } from "node:module";

register("./vendor-resolve.mjs", import.meta.url);
