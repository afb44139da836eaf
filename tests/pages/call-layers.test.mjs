// The call window's modules import one way, as the native side's includes do: from a higher
// layer down to a lower one or within one room, never in a circle, and no feature of the call
// leans on another beside it. The graph is read from the modules' own import lines, from
// call.js down.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { posix } from "node:path";

const uiDir = new URL("../../desktop-ui/", import.meta.url);
const IMPORT = /^\s*(?:import|export)\s[^;]*?\sfrom\s+"(\.{1,2}\/[^"]+)"/gm;

// Lowest first; each layer holds rooms, a room its modules (a name ending in "/" holds a folder).
// The rooms of the features layer stand side by side: none imports another.
const LAYERS = [
  { ground: ["page-utils.js", "ui-locale.js", "build-config.js"] },
  { rules: ["call-phases.js", "call-errors.js", "call-devices.js", "screen-source.js", "dictation-wav.js"] },
  { audio: ["call/live-voice.js", "call/web-audio.js", "call/native-audio.js", "call/duplex-transport.js"] },
  { session: ["call/duplex-session.js"] },
  { reply: ["call/duplex-playback.js"] },
  { turns: ["call/duplex-turns.js"], capture: ["call/duplex-capture.js"] },
  {
    conversation: ["call/duplex-voice.js"],
    visual: ["call/live-visual.js", "call/scene-change.js", "call/frame-thumbnail.js"],
    settings: ["call/audio-settings.js"],
    web: ["call/web-status.js"],
    trainer: ["call/trainer.js"],
    screen: ["call/call-screen.js"],
    avatar: ["avatar/"],
  },
  { page: ["call.js"] },
];
const SIDE_BY_SIDE = new Set([5, 6]);

function place(module, layers) {
  for (const [rank, rooms] of layers.entries()) {
    for (const [room, members] of Object.entries(rooms)) {
      if (members.some((m) => (m.endsWith("/") ? module.startsWith(m) : module === m))) return { rank, room };
    }
  }
  return null;
}

// The static import graph from `entry`: module -> the modules it imports, paths from desktop-ui/.
// The build generates `build-config.js`; the page tests' fixture stands in for it.
const source = (name) =>
  readFileSync(name === "build-config.js" ? new URL("./build-config.fixture.js", import.meta.url) : new URL(name, uiDir), "utf8");

export function importGraph(entry, read = source) {
  const graph = new Map();
  const visit = (name) => {
    if (graph.has(name)) return;
    const targets = [...read(name).matchAll(IMPORT)].map((m) => posix.normalize(posix.join(posix.dirname(name), m[1])));
    graph.set(name, targets);
    targets.forEach(visit);
  };
  visit(entry);
  return graph;
}

// Every import that runs up a layer, sideways between two rooms, out of every layer or round
// a circle.
export function layerProblems(graph, layers = LAYERS, sideBySide = SIDE_BY_SIDE) {
  const problems = [];
  for (const [from, targets] of graph) {
    const here = place(from, layers);
    if (!here) problems.push(`${from}: in no layer`);
    for (const to of targets) {
      const there = place(to, layers);
      if (!here || !there) {
        if (here && !there) problems.push(`${from} imports ${to}, which is in no layer`);
        continue;
      }
      if (there.room === here.room) continue;
      if (there.rank > here.rank) problems.push(`${from} (layer ${here.rank}) imports ${to} (layer ${there.rank})`);
      else if (there.rank === here.rank && sideBySide.has(here.rank)) {
        problems.push(`${from} (${here.room}) imports ${to} (${there.room}) beside it`);
      }
    }
  }
  const state = new Map();
  const walk = (name, path) => {
    if (state.get(name) === "done") return;
    if (state.get(name) === "open") {
      problems.push(`circle: ${[...path.slice(path.indexOf(name)), name].join(" -> ")}`);
      return;
    }
    state.set(name, "open");
    for (const to of graph.get(name) ?? []) walk(to, [...path, name]);
    state.set(name, "done");
  };
  for (const name of graph.keys()) walk(name, []);
  return problems;
}

test("the call page's modules import down the layers, in no circle", () => {
  const graph = importGraph("call.js");
  for (const name of ["call/duplex-session.js", "call/duplex-playback.js", "call/duplex-turns.js", "call/duplex-capture.js",
    "call/call-screen.js", "dictation-wav.js"]) {
    assert.ok(graph.has(name), `${name} is read`);
  }
  assert.deepEqual(layerProblems(graph), []);
  // No page module grows past a size a reader can hold.
  for (const name of graph.keys()) {
    const lines = source(name).split("\n").length;
    assert.ok(lines <= 800, `${name}: ${lines} lines`);
  }
});

test("the check finds an import that runs up, one between features, and a circle", () => {
  const real = importGraph("call.js");
  const planted = (from, to) => new Map([...real].map(([name, targets]) => [name, name === from ? [...targets, to] : targets]));
  const cases = [
    ["call/duplex-session.js", "call/duplex-voice.js", [
      "call/duplex-session.js (layer 3) imports call/duplex-voice.js (layer 6)",
      "circle: call/duplex-voice.js -> call/duplex-session.js -> call/duplex-voice.js",
    ]],
    ["call/trainer.js", "call/call-screen.js", ["call/trainer.js (trainer) imports call/call-screen.js (screen) beside it"]],
    ["call/duplex-voice.js", "call.js", [
      "call/duplex-voice.js (layer 6) imports call.js (layer 7)",
      "circle: call.js -> call/duplex-voice.js -> call.js",
    ]],
    ["call/live-voice.js", "chat-view.js", ["call/live-voice.js imports chat-view.js, which is in no layer"]],
  ];
  for (const [from, to, expected] of cases) assert.deepEqual(layerProblems(planted(from, to)), expected, `${from} -> ${to}`);
});
