// The first formatted answer of a session would otherwise load, within its first frames, the
// font face of each text style it uses and run the card's drawing code for the first time. On
// a busy machine those were the longest frames of a long answer. While the transcript waits for
// text, a sample card is laid out here, out of sight, a part at a time, so that this is paid
// before the answer comes.
import { collaborators } from "./page-utils.js";

// Every face and size the message styles use, each in both scripts an answer is written in: a
// face is loaded and its glyphs are shaped per script, not per style.
export const WARM_PARTS = [
  "Текст answer 0123, **жирный bold**, *курсив italic*, ***оба both***, ~~зачёркнуто strike~~, " +
    "`код code` и [ссылка link](https://example.com/).",
  "# Заголовок Heading\n\n## Заголовок Heading\n\n### Заголовок Heading\n\n#### Заголовок Heading",
  "- пункт item\n- [x] готово done\n\n1. первый first\n2. второй second\n\n> цитата quote",
  "| Столбец column |\n|---|\n| Ячейка cell |",
  "```js\nconst ответ = \"answer\";\n```",
];
const FIRST_DELAY_MS = 100;
const STEP_MS = 30;

// `list` holds the sample while it is laid out; `build(text)` makes a card as the transcript
// draws one; `writing()` tells whether an answer's text is arriving (it then loads what it uses
// itself, and a part laid out beside it would only lengthen its frames); `laidOut(node)` lays
// the node out and tells whether it has a box (a hidden transcript lays nothing out).
export function installMessageWarmup(given) {
  const { list, build, writing, timers, laidOut } = collaborators("installMessageWarmup", given, {
    required: ["list", "build", "writing"],
    optional: { timers: globalThis, laidOut: (node) => node.getClientRects().length > 0 },
  });
  let next = 0;
  let timer = null;

  function step() {
    timer = null;
    if (next >= WARM_PARTS.length || writing()) return;
    const holder = list.ownerDocument.createElement("div");
    holder.className = "warm-sample";
    holder.setAttribute("aria-hidden", "true");
    holder.append(build(WARM_PARTS[next]));
    list.append(holder);
    let shown = false;
    try {
      shown = laidOut(holder);
    } finally {
      // Taken away in the same task: the sample is never painted.
      holder.remove();
    }
    if (!shown) return;
    next += 1;
    if (next < WARM_PARTS.length) timer = timers.setTimeout(step, STEP_MS);
  }

  // Called after each drawing of the transcript; the parts left are laid out from the next idle
  // moment on.
  function schedule() {
    if (timer === null && next < WARM_PARTS.length) timer = timers.setTimeout(step, FIRST_DELAY_MS);
  }

  return { schedule };
}
