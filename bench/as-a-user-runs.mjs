// Imported first by every benchmark that times what the page draws: the client is measured
// as it runs for a user, composited. The GUI tests' own harness turns compositing off for
// steady snapshots, a mode the client never runs in otherwise, and one that paints every
// change on the page's main thread.
delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
