#!/usr/bin/env bash
# Runs every benchmark against a build directory (default: build-test) and prints medians and
# p99s. Not a test: nothing here fails on a slow figure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-${YUVO_BUILD_DIR:-build-test}}" && pwd)
"$build/bench/yuvo_serve_bench"
"$build/bench/yuvo_bench_daemon"
"$build/bench/yuvo_update_bench"
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/gui_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/message_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/serving_gaps.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/memory.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/main_idle_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/chat_view_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/long_answer_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/chat_list_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/live_memory.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/visual_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/voice_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/voice_speech_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/voice_idle_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" YUVO_XVFB_SCREEN=1920x1080 tests/gui/run-under-xvfb.sh node bench/screen_bench.mjs 2>/dev/null
YUVO_BUILD_DIR="$build" tests/gui/run-under-xvfb.sh node bench/call_page_bench.mjs 2>/dev/null
