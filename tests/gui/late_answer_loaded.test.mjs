// The late-answer rounds again while another process keeps every CPU of the client busy.
import { test } from "node:test";
import { lateAnswerRounds, pinToProcessors, rounds, startCpuLoad } from "./lib/late-answer.mjs";

// The test, the client it starts and the load share two processors, one busy thread for each:
// the client is starved as on a machine whose every processor is busy, and the other tests
// keep the rest of the machine.
test(`${rounds} rounds of an answer at the limit under CPU load`, async () => {
  pinToProcessors(2);
  const stopLoad = startCpuLoad();
  try {
    await lateAnswerRounds();
  } finally {
    stopLoad();
  }
});
