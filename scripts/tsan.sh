#!/usr/bin/env bash
# ThreadSanitizer over the native tests that run work on several threads: the worker pool and
# the way onto the main thread, the dispatcher's asynchronous bodies, the pending-selection
# maps, and the start and probe of the local service. GTK is not instrumented, so only unit
# and service tests run here.
#   scripts/tsan.sh [EXTRA CTEST ARGUMENTS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${YUVO_TSAN_BUILD_DIR:-build-tsan}
scripts/deps.sh --test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYUVO_SANITIZE=thread \
  -DYUVO_TEST_HOOKS=ON -DYUVO_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)" --target yuvo_unit_tests yuvo_service_tests \
  yuvoai-desktop-daemon yuvo-netns-exec

reports="$(realpath -m "$build")/tsan-reports"
rm -rf "$reports" && mkdir -p "$reports"
export TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=1:second_deadlock_stack=1"
status=0
(cd "$build" && ctest --output-on-failure -j"$(nproc)" -L '^(unit|service)$' \
  -R '^(ElasticPool|RunOnMain|MainThread|Dispatch|PendingSelections|Ids|DaemonStart|DaemonRequest|Shutdown|OddDescriptor)\.' "$@") ||
  status=1
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "--- $report"
    head -60 "$report"
  done
  status=1
fi
exit "$status"
