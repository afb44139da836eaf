#!/usr/bin/env bash
# Runs a command on its own X server and session bus, with a quiet accessibility bridge.
set -euo pipefail
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
export WEBKIT_DISABLE_COMPOSITING_MODE=1
if [[ "${1:-}" != "--on-bus" ]]; then exec dbus-run-session -- "$0" --on-bus "$@"; fi
shift

# Servers started side by side must not race for one display number, and Xvfb's own choice
# (-displayfd alone) names its compiled keymap after a display it does not know yet, so
# parallel servers overwrite each other's. A random number, and the next try when the server
# finds it taken, avoids both; -displayfd with a number only reports that the server is up.
dir=$(mktemp -d)
xvfb=
cleanup() {
  if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
# A test that needs another screen (a small one, or one read at another scale) names it.
screen="${YUVO_XVFB_SCREEN:-1920x1200x24}"
if [[ ! "$screen" =~ ^[0-9]+x[0-9]+(x[0-9]+)?$ ]]; then
  echo "YUVO_XVFB_SCREEN must read WIDTHxHEIGHT[xDEPTH], not: $screen" >&2
  exit 2
fi
[[ "$screen" =~ ^[0-9]+x[0-9]+$ ]] && screen="${screen}x24"
mkfifo "$dir/display"
# The server lets in only clients that show its cookie, as xvfb-run -a and display managers do:
# whatever the client starts must be handed the authority file along with the display's name.
export XAUTHORITY="$dir/Xauthority"
: >"$XAUTHORITY"
number=
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  candidate=$((100 + RANDOM % 30000))
  xauth -q -f "$XAUTHORITY" add ":$candidate" . "$(mcookie)"
  Xvfb ":$candidate" -displayfd 3 -screen 0 "$screen" -nolisten tcp -auth "$XAUTHORITY" \
    3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  read -r number <"$dir/display" || true
  [[ -n "$number" ]] && break
  wait "$xvfb" 2>/dev/null || true
  xvfb=
done
if [[ -z "$number" ]]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
