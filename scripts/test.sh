#!/usr/bin/env bash
# Builds the test build (test-control channel compiled in) and runs every test: native unit
# tests, page tests and the real client under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
build=${YUVO_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DYUVO_TEST_HOOKS=ON -DYUVO_BUILD_TESTS=ON -DYUVO_BUILD_BENCHMARKS=ON
cmake --build "$build" -j"$(nproc)"
cmake --build "$build" --target format-check
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
