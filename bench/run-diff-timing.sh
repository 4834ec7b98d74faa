#!/usr/bin/env bash
# Times `veskcfg diff FILE` of a document of DIFF_PARAMS parameters (100,000 by default: 100
# groups of 1,000, values of about 16 bytes) against a SQLite store holding the same number, the
# document differing from the store in three parameters (one changed, one removed, one added),
# timed by python3 (the median and the extremes of RUNS runs, 10 by default); beside it `veskcfg tree` and `veskcfg export` of the same store, which read the
# same parameters, as the reference. Files go to a fresh folder of TMPDIR, removed at the end.
#   usage: bench/run-diff-timing.sh    (from the repository's root; BUILD_DIR as for
#   bench/compare; DIFF_PARAMS and RUNS as above)
set -euo pipefail
params=${DIFF_PARAMS:-100000}
runs=${RUNS:-10}
# shellcheck source=timing-setup.sh
source "$(dirname "$0")/timing-setup.sh" run-diff-timing.sh

python3 - "$params" "$folder" <<'PY'
import sys
import veskcfg_timing as timing
params, folder = int(sys.argv[1]), sys.argv[2]
tree = timing.grouped_params(params)
timing.write_document(f"{folder}/store.json", tree)
tree["g000"]["params"]["p0001"] = "changed"
del tree["g000"]["params"]["p0002"]
tree["g000"]["params"]["added"] = "new"
timing.write_document(f"{folder}/document.json", tree)
PY
store=$folder/store.db
"$veskcfg" --store "$store" import "$folder/store.json"
status=0
"$veskcfg" --store "$store" diff "$folder/document.json" >"$folder/diff.txt" || status=$?
cat "$folder/diff.txt"
[ "$status" -eq 1 ] && [ "$(grep -c '^[-+~] ' "$folder/diff.txt")" -eq 3 ] || exit 1

# diff exits 1 when the two differ, as they do here; the others exit 0.
python3 - "$runs" "$veskcfg" "$store" "$folder/document.json" <<'PY'
import statistics, sys
import veskcfg_timing as timing
runs, veskcfg, store, document = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
for name, arguments, expected in (("diff FILE", ["diff", document], 1), ("tree", ["tree"], 0),
                                  ("export", ["export"], 0)):
    runs_of = timing.timed_runs([veskcfg, "--store", store] + arguments, runs, expected)
    times = [seconds for seconds, _ in runs_of]
    print(f"{name:10s} median {statistics.median(times) * 1000:7.1f} ms  "
          f"min {min(times) * 1000:7.1f}  max {max(times) * 1000:7.1f}  ({runs} runs)")
PY
