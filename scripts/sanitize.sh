#!/usr/bin/env bash
# The native tests under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target
# for a short while. One clang build serves both: the core is compiled once, with the
# sanitizers and the fuzzers' coverage feedback. GTK is not instrumented, so the GUI tests
# stay with the normal suite.
#   scripts/sanitize.sh [FUZZ_SECONDS]   (default 20; 0 replays the seed corpora only)
# Any sanitizer report fails the run, also one from a process the tests start (the stand-in
# service, whose own output goes nowhere): every report is written under the build folder
# and their presence is checked at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${YUVO_SANITIZE_BUILD_DIR:-build-sanitize}
scripts/deps.sh --test

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DYUVO_FUZZ=ON -DYUVO_SANITIZE=address,undefined -DYUVO_TEST_HOOKS=ON -DYUVO_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)" --target yuvo_unit_tests yuvo_service_tests \
  yuvo_standin_tests yuvoai-desktop-daemon yuvo-netns-exec yuvo_fuzz_targets

reports="$(realpath -m "$build")/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"

status=0
(cd "$build" && ctest --output-on-failure -j"$(nproc)" -L '^(unit|service|standin|fuzz)$') || status=1
if ((seconds > 0)); then
  YUVO_FUZZ_BUILD_DIR="$build" scripts/fuzz.sh "$seconds" || status=1
fi
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports:"
  for report in "$reports"/*; do
    echo "--- $report"
    head -40 "$report"
  done
  status=1
fi
exit "$status"
