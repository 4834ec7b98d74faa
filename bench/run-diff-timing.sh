#!/usr/bin/env bash
# Times `veskcfg diff FILE` of a document of DIFF_PARAMS parameters (100,000 by default: 100
# groups of 1,000, values of about 16 bytes) against a SQLite store holding the same number, the
# document differing from the store in three parameters (one changed, one removed, one added),
# timed by python3 (the median and the extremes of RUNS runs, 10 by default); beside it `veskcfg tree` and `veskcfg export` of the same store, which read the
# same parameters, as the reference. Files go to a fresh folder of TMPDIR, removed at the end.
#   usage: bench/run-diff-timing.sh    (from the repository's root; BUILD_DIR as for
#   bench/compare; DIFF_PARAMS and RUNS as above)
set -euo pipefail
build=${BUILD_DIR:-build/release}
veskcfg=$(cd "$build" && pwd)/bin/veskcfg
params=${DIFF_PARAMS:-100000}
runs=${RUNS:-10}
command -v python3 >/dev/null || { echo "run-diff-timing.sh needs python3" >&2; exit 1; }
[ -x "$veskcfg" ] || { echo "run-diff-timing.sh: no veskcfg in $build; build first" >&2; exit 1; }
folder=$(mktemp -d "${TMPDIR:-/tmp}/vesk-diff-timing.XXXXXX")
trap 'rm -rf "$folder"' EXIT

python3 - "$params" "$folder" <<'PY'
import json, sys
params, folder = int(sys.argv[1]), sys.argv[2]
groups = max(1, params // 1000)
tree = {f"g{g:03d}": {"params": {f"p{p:04d}": f"value-{g:03d}-{p:04d}"
                                 for p in range(params // groups)}}
        for g in range(groups)}
json.dump({"group": "/vesk/", "groups": tree}, open(f"{folder}/store.json", "w"))
tree["g000"]["params"]["p0001"] = "changed"
del tree["g000"]["params"]["p0002"]
tree["g000"]["params"]["added"] = "new"
json.dump({"group": "/vesk/", "groups": tree}, open(f"{folder}/document.json", "w"))
PY
store=$folder/store.db
"$veskcfg" --store "$store" import "$folder/store.json"
status=0
"$veskcfg" --store "$store" diff "$folder/document.json" >"$folder/diff.txt" || status=$?
cat "$folder/diff.txt"
[ "$status" -eq 1 ] && [ "$(grep -c '^[-+~] ' "$folder/diff.txt")" -eq 3 ] || exit 1

# diff exits 1 when the two differ, as they do here; the others exit 0.
python3 - "$runs" "$veskcfg" "$store" "$folder/document.json" <<'PY'
import statistics, subprocess, sys, time
runs, veskcfg, store, document = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
for name, arguments, expected in (("diff FILE", ["diff", document], 1), ("tree", ["tree"], 0),
                                  ("export", ["export"], 0)):
    times = []
    for _ in range(runs + 1):  # the first run warms the page cache and is not counted
        start = time.perf_counter()
        done = subprocess.run([veskcfg, "--store", store] + arguments, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
        if done.returncode != expected:
            sys.exit(f"{name} exited {done.returncode}")
    times = times[1:]
    print(f"{name:10s} median {statistics.median(times) * 1000:7.1f} ms  "
          f"min {min(times) * 1000:7.1f}  max {max(times) * 1000:7.1f}  ({runs} runs)")
PY
