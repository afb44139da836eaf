// The late-answer rounds again while another process keeps every CPU busy.
import { test } from "node:test";
import { lateAnswerRounds, rounds, startCpuLoad } from "./lib/late-answer.mjs";

test(`${rounds} rounds of an answer at the limit under CPU load`, async () => {
  const stopLoad = startCpuLoad();
  try {
    await lateAnswerRounds();
  } finally {
    stopLoad();
  }
});
