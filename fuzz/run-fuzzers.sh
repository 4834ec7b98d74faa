#!/usr/bin/env bash
# Fuzzes every target for a bounded time, all at once, each on a copy of its seed corpus, and fails
# when one of them crashes, leaks, breaks an invariant or stops early. The committed corpus is left
# as it is; a failing input is kept and its path printed.
#
# usage: fuzz/run-fuzzers.sh [SECONDS]    (per target, default 60)
# The targets come from the fuzz preset's build (build/fuzz), or from VESK_FUZZ_BUILD_DIR.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
build=${VESK_FUZZ_BUILD_DIR:-$here/../build/fuzz}
targets=(path_fuzzer listing_name_fuzzer sequence_fuzzer)

for target in "${targets[@]}"; do
  if [ ! -x "$build/bin/$target" ]; then
    echo "no $build/bin/$target: build the fuzz preset first (cmake --workflow --preset fuzz)"
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/found"
  cp "$here/corpus/$target/"* "$work/$target/corpus/"
  # -timeout: one input that runs longer than this counts as a hang.
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$target/found/" "$work/$target/corpus" >"$work/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for index in "${!targets[@]}"; do
  target=${targets[$index]}
  if wait "${pids[$index]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    corpus=$(find "$work/$target/corpus" -type f | wc -l)
    echo "$target: ${runs:-?} executions in $seconds s, corpus $corpus inputs, no failure"
  else
    failed=1
    echo "$target: FAILED"
    grep -E "invariant broken|ERROR|SUMMARY|Test unit written" "$work/$target.log" || tail -40 "$work/$target.log"
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "logs and failing inputs kept in $work"
  exit 1
fi
rm -rf "$work"
echo "fuzzing: ${#targets[@]} passed, 0 failed"
