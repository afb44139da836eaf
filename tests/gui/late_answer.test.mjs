// A page call answered at the request limit, round after round, never takes the client down.
import { test } from "node:test";
import { lateAnswerRounds, rounds } from "./lib/late-answer.mjs";

test(`${rounds} rounds of an answer at the limit and a quick call`, async () => {
  await lateAnswerRounds();
});
