// The pseudo-random numbers of the generated test cases: a fixed seed gives the same cases on
// every run, so that a failure can be reproduced. `next()` is in [0, 1); `pick(list)` one of it.
export function seededRandom(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const pick = (list) => list[Math.floor(next() * list.length)];
  return { next, pick };
}
