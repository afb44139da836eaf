// Media cards of work transcripts. No transcript draws cards yet, so there is nothing to forget.

export function createWorkMedia() {
  return {
    clear() {},
  };
}
