#!/usr/bin/env bash
# Builds the release client and starts it; the stand-in local service lies beside it and is
# started by the client when the first page request needs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${YUVO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYUVO_TEST_HOOKS=OFF
cmake --build "$build" -j"$(nproc)"
"$build/yuvoai-desktop-daemon" --print-sign-in || true
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): the client runs on a virtual X" >&2
  echo "server (Xvfb) where nobody sees its window. Start it from a desktop session to use it;" >&2
  echo "Ctrl+C stops it." >&2
  exec xvfb-run -a "$build/yuvoai-desktop" "$@"
fi
exec "$build/yuvoai-desktop" "$@"
