#!/usr/bin/env bash
# Times veskcfg's larger answers against plain `veskcfg tree` of the same store: `tree --json`,
# `export` and `export --compact` of a store of LISTING_PARAMS parameters (200,000 by default) in
# groups of 1,000, and `params`, `params --json`, `tree --json` and `export` of a store whose one
# group holds them all. Each line gives the median and the extremes of RUNS runs (5 by default)
# and the largest resident size of one run; then how soon `export | head -c 100` answers. Timed
# by python3; files go to a fresh folder of TMPDIR, removed at the end.
#   usage: bench/run-listing-timing.sh    (from the repository's root; BUILD_DIR as for
#   bench/compare, or VESKCFG naming the program itself; LISTING_PARAMS and RUNS as above)
set -euo pipefail
params=${LISTING_PARAMS:-200000}
runs=${RUNS:-5}
# shellcheck source=timing-setup.sh
source "$(dirname "$0")/timing-setup.sh" run-listing-timing.sh

python3 - "$params" "$folder" <<'PY'
import sys
import veskcfg_timing as timing
params, folder = int(sys.argv[1]), sys.argv[2]
timing.write_document(f"{folder}/groups.json", timing.grouped_params(params))
one = {"big": {"params": {f"p{p:06d}": f"value-{p:06d}" for p in range(params)}}}
timing.write_document(f"{folder}/one.json", one)
PY
"$veskcfg" --store "$folder/groups.db" import "$folder/groups.json" 2>/dev/null
"$veskcfg" --store "$folder/one.db" import "$folder/one.json" 2>/dev/null

python3 - "$runs" "$veskcfg" "$folder" <<'PY'
import statistics, subprocess, sys, time
import veskcfg_timing as timing
runs, veskcfg, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]

for label, store, commands in (
        ("groups of 1,000", f"{folder}/groups.db",
         (["tree"], ["tree", "--json"], ["export"], ["export", "--compact"])),
        ("one group", f"{folder}/one.db",
         (["tree"], ["params", "big"], ["params", "big", "--json"], ["tree", "--json"],
          ["export"]))):
    print(f"-- {label}")
    reference = None
    for arguments in commands:
        results = timing.timed_runs([veskcfg, "--store", store] + arguments, runs)
        times = [seconds for seconds, _ in results]
        median = statistics.median(times)
        if reference is None:
            reference = median
        name = " ".join(arguments)
        print(f"{name:22s} median {median * 1000:8.1f} ms  min {min(times) * 1000:8.1f}  "
              f"max {max(times) * 1000:8.1f}  {median / reference:5.2f}x tree  "
              f"max RSS {max(r for _, r in results) // 1024} MB  ({runs} runs)")

# How soon the first bytes of an export reach a reader that wants only them.
start = time.perf_counter()
pipeline = subprocess.run(f'"{veskcfg}" --store "{folder}/groups.db" export | head -c 100',
                          shell=True, stdout=subprocess.DEVNULL, executable="/bin/bash")
print(f"export | head -c 100   {(time.perf_counter() - start) * 1000:8.1f} ms")
PY
