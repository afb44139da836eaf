// Message rendering in the real web view (run through bench/run.sh, never as a test): the
// fixed 300-message corpus (bench/message-corpus.json) through renderMessage, beside the bare
// stock lexer and the lexer with the guarded rules; one 16 KB answer, the size a live reply
// re-renders on every stream event; and 4, 16 and 64 KB of prose, which should grow linearly.
// Then the shapes the engine once lexed in quadratic time (message-shapes.mjs) at 6.4 and 64 KB,
// the two sizes sampled in turn, rendered in the page beside the stock lexer in node on the same
// text: node's engine lexes most of them in linear time, so its figure is the floor of the same
// work. Where the page lexes
// a shape whole, the time it takes to draw the tokens alone is the floor of rendering them.
// The page clock ticks in whole milliseconds, so work is timed in batches.
import "./as-a-user-runs.mjs";
import { readFileSync } from "node:fs";
import { startClient } from "../tests/gui/lib/client.mjs";
import { Lexer } from "../node_modules/marked/lib/marked.esm.js";
import { HOSTILE_SHAPES } from "./message-shapes.mjs";

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];

const corpus = JSON.parse(readFileSync(new URL("./message-corpus.json", import.meta.url), "utf8"));

// Runs one measurement in the page (each its own evaluation, so none nears the control
// channel's time limit).
async function inPage(step) {
  const { renderMessage, appendMessageTokens } = await import("/message-presentation.js");
  const { lexMarkdown, lexWithin, messageBudget, LEXER_OPTIONS } = await import("/markdown-lexer.js");
  const { Lexer } = await import("/vendor/marked.js");
  const corpus = window.__benchCorpus;
  const chars = corpus.reduce((sum, text) => sum + text.length, 0);
  const sink = document.createElement("div");
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  // Runs `work` over the corpus `rounds` times per sample; answers the median ms per round.
  const timeCorpus = (work, rounds, samples) => {
    for (const text of corpus) work(text);
    const out = [];
    for (let s = 0; s < samples; s++) {
      const start = performance.now();
      for (let r = 0; r < rounds; r++) for (const text of corpus) work(text);
      out.push((performance.now() - start) / rounds);
    }
    return median(out);
  };
  const timeOne = (text, batch, samples) => {
    renderMessage(text);
    const out = [];
    for (let s = 0; s < samples; s++) {
      const start = performance.now();
      for (let b = 0; b < batch; b++) sink.replaceChildren(renderMessage(text));
      out.push((performance.now() - start) / batch);
    }
    return median(out);
  };
  if (step === "render") {
    const ms = timeCorpus((text) => sink.replaceChildren(renderMessage(text)), 2, 7);
    return { messages: corpus.length, chars, ms, charsPerMs: chars / ms, msPerMessage: ms / corpus.length };
  }
  if (step === "stock") {
    // One pass per evaluation: on a loaded machine a few passes of the stock lexer would
    // outlast the control channel's time limit.
    const start = performance.now();
    for (const text of corpus) new Lexer({ ...LEXER_OPTIONS }).lex(text);
    return { ms: performance.now() - start };
  }
  if (step === "quick") {
    const ms = timeCorpus((text) => lexMarkdown(text), 2, 7);
    return { ms, charsPerMs: chars / ms };
  }
  let answer = "";
  for (const text of corpus) {
    if (answer.length >= 16384) break;
    answer += (answer ? "\n\n" : "") + text;
  }
  if (step === "answer") return { chars: answer.length, msMedian: timeOne(answer, 5, 21) };
  if (step === "shape") {
    // The shape at both sizes, sampled in turn, so that the growth compares the two in the same
    // state of the engine and under the same load: a size timed after the other carries what
    // the renders before it left to the engine. The smaller renders in a few ticks of the clock:
    // timed ten at a time, so that the growth compares times rather than ticks.
    const texts = [window.__benchShapeSmall, window.__benchShape];
    const batches = texts.map((text) => (text.length < 16384 ? 10 : 1));
    // The first render of a text, what a user waits for, is printed apart from the samples
    // after it.
    const first = texts.map((text) => {
      const begun = performance.now();
      sink.replaceChildren(renderMessage(text));
      return performance.now() - begun;
    });
    const samples = texts.map(() => []);
    const plain = texts.map(() => 0);
    for (let s = 0; s < 5; s++) {
      texts.forEach((text, i) => {
        const start = performance.now();
        let root;
        for (let b = 0; b < batches[i]; b++) {
          root = renderMessage(text);
          sink.replaceChildren(root);
        }
        samples[i].push((performance.now() - start) / batches[i]);
        plain[i] = root.querySelector(":scope > .markdown-fallback")?.textContent.length ?? 0;
      });
    }
    return texts.map((text, i) => {
      // Where the text lexes whole, the time to draw its tokens alone: the floor of rendering it.
      let draw = null;
      const { tokens, rest } = lexWithin(text, { budget: messageBudget(text.length) });
      if (!rest) {
        const draws = [];
        for (let s = 0; s < 5; s++) {
          const start = performance.now();
          for (let b = 0; b < batches[i]; b++) {
            const root = document.createElement("div");
            appendMessageTokens(tokens, root);
            sink.replaceChildren(root);
          }
          draws.push((performance.now() - start) / batches[i]);
        }
        draw = median(draws);
      }
      return { chars: text.length, ms: median(samples[i]), max: Math.max(...samples[i]), first: first[i], plain: plain[i], draw };
    });
  }
  const paragraph = "Модель читает файлы проекта, сверяет результат с тестами и пишет короткий отчёт о том, что изменилось. ";
  const prose = (size) => {
    let text = "";
    while (text.length < size) text += paragraph.repeat(6) + "\n\n";
    return text.slice(0, size);
  };
  const size = Number(step);
  const text = prose(size);
  const ms = timeOne(text, size > 20000 ? 2 : 5, 9);
  const lexSamples = [];
  for (let s = 0; s < 9; s++) {
    const start = performance.now();
    for (let b = 0; b < 5; b++) lexMarkdown(text);
    lexSamples.push((performance.now() - start) / 5);
  }
  return { chars: size, ms, charsPerMs: size / ms, lexMs: median(lexSamples) };
}

const client = await startClient();
try {
  await client.eval("main", "(window.__benchCorpus = [], true)");
  for (let i = 0; i < corpus.length; i += 50) {
    await client.eval("main", `(window.__benchCorpus.push(...${JSON.stringify(corpus.slice(i, i + 50))}), true)`);
  }
  const run = (step) => client.eval("main", `(${inPage})(${JSON.stringify(step)})`);

  const stockLexer = async () => {
    await run("stock");
    const passes = [await run("stock"), await run("stock"), await run("stock")].map((p) => p.ms).sort((a, b) => a - b);
    return { ms: passes[1], charsPerMs: corpus.reduce((sum, text) => sum + text.length, 0) / passes[1] };
  };
  // YUVO_MESSAGE_SHAPES="name,name" times only those shapes (a quick look at one of them).
  const only = process.env.YUVO_MESSAGE_SHAPES ? process.env.YUVO_MESSAGE_SHAPES.split(",") : null;
  const r = only ? { render: {}, stockLexer: {}, quickLexer: {}, answer16k: {}, prose: [] } : {
    render: await run("render"),
    stockLexer: await stockLexer(),
    quickLexer: await run("quick"),
    answer16k: await run("answer"),
    prose: [await run("4096"), await run("16384"), await run("65536")],
  };
  r.messages = r.render.messages;
  r.chars = r.render.chars;
  // A figure the page's coarse clock could not time (nothing measurable, or a rate of it) is "n/a".
  const f = (n) => (typeof n === "number" && Number.isFinite(n) ? n.toFixed(2) : "n/a");
  if (!only) {
  console.log(`message rendering, ${r.messages} messages, ${r.chars} chars:`);
  console.log(`  renderMessage: ${f(r.render.charsPerMs)} chars/ms, ${f(r.render.msPerMessage)} ms/message (corpus ${f(r.render.ms)} ms)`);
  console.log(`  stock lexer: ${f(r.stockLexer.charsPerMs)} chars/ms; lexer with the guarded rules: ${f(r.quickLexer.charsPerMs)} chars/ms`);
  console.log(`  16 KB answer (${r.answer16k.chars} chars): median ${f(r.answer16k.msMedian)} ms per render`);
  for (const p of r.prose) {
    console.log(`  prose ${p.chars} chars: ${f(p.ms)} ms (${f(p.charsPerMs)} chars/ms), of which lexing ${f(p.lexMs)} ms`);
  }
  }
  console.log("  shapes (renderMessage in the page, median of 5 / slowest after a first render / the first render; " +
    "stock lexer in node; chars left as plain text):");
  for (const [name, make] of Object.entries(HOSTILE_SHAPES)) {
    if (only && !only.includes(name)) continue;
    const texts = [make(6554), make(65536)];
    await client.setPageText("__benchShapeSmall", texts[0]);
    await client.setPageText("__benchShape", texts[1]);
    const pair = await run("shape");
    let nodeQuadratic = false;
    let smaller = null;
    for (const [i, p] of pair.entries()) {
      const text = texts[i];
      // Where node's engine too is quadratic, the larger size would take minutes: not timed.
      let node = "not timed (slow in node too)";
      if (!nodeQuadratic) {
        const start = performance.now();
        try {
          new Lexer({ gfm: true, breaks: true }).lex(text);
          const ms = performance.now() - start;
          node = `${f(ms)} ms (${(text.length / ms).toFixed(0)} chars/ms)`;
          // Past 10 ms at 16 KB the stock lexer may take minutes at 160 KB (a link title of
          // escaped quotes took 275 s): the floor at 16 KB is printed, the larger is not timed.
          nodeQuadratic = ms > 10;
        } catch (error) {
          node = `fails: ${error.constructor.name}`;
        }
      }
      const rate = p.ms > 0 ? (p.chars / p.ms).toFixed(0) : "inf";
      const draw = p.draw === null ? "" : `, drawing its tokens alone ${f(p.draw)} ms`;
      const growth = smaller && smaller.ms > 0 ? `, ${(p.ms / smaller.ms).toFixed(1)}x the time of ${smaller.chars} chars (target <= 15)` : "";
      const target = smaller ? " (target <= 100 at load <= 4)" : "";
      console.log(`    ${JSON.stringify(name).padEnd(30)} ${String(p.chars).padStart(7)} chars: page ${f(p.ms)} ms${target} / ${f(p.max)} ms / first ${f(p.first)} ms ` +
        `(${rate} chars/ms${growth}), plain ${p.plain}${draw}; node stock ${node}; load average ${loadAverage()}`);
      smaller = p;
    }
  }
} finally {
  await client.stop();
}
