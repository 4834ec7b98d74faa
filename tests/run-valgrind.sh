#!/usr/bin/env bash
# Runs every unit test program of a build under valgrind's memcheck, each program once as a whole,
# and fails on any memory error or any definite, indirect or possible leak.
#
# usage: tests/run-valgrind.sh BUILD_DIR      (a plain build: release or debug, no sanitizers)
#
# The programs are those ctest knows under the label "unit". Two kinds are treated apart:
# - A program that defines its own global operator new (the allocation-failure tests) runs with
#   --soname-synonyms=somalloc=nouserintercepts, so that its replacement stays in place; without
#   it valgrind substitutes its own allocator and no failure is ever injected. Memcheck then sees
#   those blocks as malloc and free, so it cannot report a mismatched new and delete there.
# - The SQLite fault sweep, which runs the store once per fault point (some thousands), takes
#   every thirteenth point here (VESK_FAULT_SWEEP_STRIDE, 13 unless set): memcheck multiplies the
#   time of each run many times over, and the release and sanitizer builds sweep every point.
# - The "threads" programs are left to the tsan preset. Valgrind runs one thread at a time, which
#   finds no race, multiplies their time, and starves the SQLite store's writers: its lock is
#   polled, and under that schedule a writer can miss it for the whole busy timeout.
set -euo pipefail
build=$(cd "${1:?usage: run-valgrind.sh BUILD_DIR}" && pwd)
jobs=${VESK_VALGRIND_JOBS:-$(nproc)}
export VESK_FAULT_SWEEP_STRIDE=${VESK_FAULT_SWEEP_STRIDE:-13}

programs() {
  local label=$1
  ctest --test-dir "$build" -N -V -L "$label" |
    sed -n 's/^.*Test command: \([^ ]*\).*$/\1/p' | sort -u |
    while read -r program; do
      # Shell scripts among the tests (the export check) are no programs for valgrind.
      if [ "$(head -c 4 "$program" | tr -d '\0')" = "$(printf '\177ELF')" ]; then echo "$program"; fi
    done
}

mapfile -t unit < <(programs unit)
mapfile -t threaded < <(programs threads)
selected=()
for program in "${unit[@]}"; do
  skip=0
  for other in "${threaded[@]}"; do [ "$program" = "$other" ] && skip=1; done
  [ "$skip" -eq 0 ] && selected+=("$program")
done
if [ "${#selected[@]}" -eq 0 ]; then
  echo "no unit test programs in $build"
  exit 1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {
  local program=$1 log=$2
  local options=(--error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible --child-silent-after-fork=yes
    --log-file="$log.valgrind")
  # grep reads all of nm's output: with -q it would stop early, and pipefail would see nm's SIGPIPE.
  if nm --defined-only "$program" 2>/dev/null | grep -E ' T _Zn[aw]m$' >/dev/null; then
    options+=(--soname-synonyms=somalloc=nouserintercepts)
  fi
  (cd "$build" && valgrind "${options[@]}" "$program") >"$log" 2>&1
}

passed=0
failed=0
pids=()
names=()
for program in "${selected[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  name=$(basename "$program")
  run_one "$program" "$logs/$name" &
  pids+=($!)
  names+=("$name")
done
for index in "${!pids[@]}"; do
  name=${names[$index]}
  if wait "${pids[$index]}"; then
    passed=$((passed + 1))
    echo "valgrind ok: $name"
  else
    failed=$((failed + 1))
    echo "valgrind FAILED: $name"
    grep -E "ERROR SUMMARY|definitely|indirectly|possibly|Invalid|uninitialised" \
      "$logs/$name.valgrind" || true
    tail -20 "$logs/$name"
  fi
done
echo "valgrind: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
