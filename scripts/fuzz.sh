#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for SECONDS (default 60), several side by side. Prints per target the
# executions, executions per second, coverage and any finding with its reproducer.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# YUVO_FUZZ_BUILD_DIR (default build-fuzz) and YUVO_FUZZ_JOBS (default: the processors) change
# where it builds and how many targets run at once. New inputs go into the build folder's
# corpus copy, never into the checkout: a reproducer worth keeping is copied into
# tests/fuzz/corpus/TARGET/ by hand, where CTest replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${YUVO_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${YUVO_FUZZ_JOBS:-$(nproc)}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  # A clean checkout has neither clang nor the pinned page packages the configure step checks.
  scripts/deps.sh --test
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYUVO_FUZZ=ON
fi
cmake --build "$build" -j"$(nproc)" --target yuvo_fuzz_targets

targets=("$@")
if ((${#targets[@]} == 0)); then
  for binary in "$build"/fuzz/fuzz_*; do targets+=("${binary##*/fuzz_}"); done
fi

dictionary() {
  case "$1" in
    url | url_host | asset_serving) echo tests/fuzz/dict/url.dict ;;
    update_signature) echo tests/fuzz/dict/minisign.dict ;;
    service_text | workspace_rules) echo "" ;;
    *) echo tests/fuzz/dict/json.dict ;;
  esac
}

run_one() {
  local name=$1 out="$build/fuzz-runs/$1"
  rm -rf "$out" && mkdir -p "$out/corpus" "$out/artifacts"
  local dict rc=0 args=()
  dict=$(dictionary "$name")
  [[ -n "$dict" ]] && args+=("-dict=$dict")
  # One process, no forking: the figures are those of the target alone. A run that hangs
  # for 10 s on one input or grows past 2 GB is a finding too.
  "$build/fuzz/fuzz_$name" "${args[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
    "$out/corpus" "tests/fuzz/corpus/$name" >"$out/log" 2>&1 || rc=$?
  echo "$rc" >"$out/rc"
}

running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
printf '%-20s %14s %10s %8s %8s  %s\n' target executions exec/s cov ft finding
for name in "${targets[@]}"; do
  out="$build/fuzz-runs/$name"
  log="$out/log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  finding="none"
  if [[ "$(cat "$out/rc")" != 0 ]]; then
    failed=1
    artifact=$(ls "$out/artifacts/" 2>/dev/null | head -1)
    finding="FAILED (exit $(cat "$out/rc")) ${artifact:+$out/artifacts/$artifact} log: $log"
  fi
  printf '%-20s %14s %10s %8s %8s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$finding"
done
if ((failed)); then
  for name in "${targets[@]}"; do
    out="$build/fuzz-runs/$name"
    [[ "$(cat "$out/rc")" == 0 ]] && continue
    echo "--- $name"
    grep -E -A30 'ERROR: |runtime error|property broken|==[0-9]+==' "$out/log" | head -60
  done
fi
exit "$failed"
