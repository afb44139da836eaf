// The call page's level bars and nothing else: the same 13 bars with the same styles, so that
// what the engine spends animating them alone stands beside the whole call.
const wave = document.getElementById("wave");
for (let i = 0; i < 13; i += 1) {
  const peak = 12 + Math.sin((i / 12) * Math.PI) * 43;
  const bar = document.createElement("span");
  bar.className = "bar";
  bar.style.setProperty("--peak", `${peak}px`);
  bar.style.height = `${peak}px`;
  bar.style.animationDelay = `${-0.13 * i}s`;
  wave.append(bar);
}
