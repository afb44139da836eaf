#!/usr/bin/env bash
# Runs a command on its own X server and session bus, with a quiet accessibility bridge.
set -euo pipefail
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
export WEBKIT_DISABLE_COMPOSITING_MODE=1
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1200x24" "$@"
