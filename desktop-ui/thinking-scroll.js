// The reasoning panel is rebuilt on every stream event, so its reading position lives in the
// thinking record: a reader who scrolled up keeps their place, one at the end keeps following.
const TAIL_DISTANCE = 24;

export function followThinking(body, section, record, frame = (step) => globalThis.requestAnimationFrame(step)) {
  if (!body || !section || !record) return;
  const usable = () => body.isConnected && section.open === true;

  function restore() {
    if (!usable()) return;
    body.scrollTop = record.followTail === false ? Number(record.scrollTop) || 0 : body.scrollHeight;
  }

  body.addEventListener("scroll", () => {
    if (!usable() || !(body.clientHeight > 0)) return;
    record.scrollTop = body.scrollTop;
    record.followTail = body.scrollHeight - body.scrollTop - body.clientHeight < TAIL_DISTANCE;
  });
  section.addEventListener("toggle", restore);
  frame(restore);
}
