#!/usr/bin/env bash
# Runs a command on its own X server and session bus, with a quiet accessibility bridge.
set -euo pipefail
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
export WEBKIT_DISABLE_COMPOSITING_MODE=1
if [[ "${1:-}" != "--on-bus" ]]; then exec dbus-run-session -- "$0" --on-bus "$@"; fi
shift

# Xvfb takes the first free display number itself and reports it (-displayfd), so servers
# started side by side never race for one the way a number chosen beforehand would.
dir=$(mktemp -d)
xvfb=
cleanup() {
  if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
number=
read -r number <"$dir/display" || true
if [[ -z "$number" ]]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
