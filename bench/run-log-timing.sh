#!/usr/bin/env bash
# Times `veskcfg log --limit 1000` (plain, --json, of one group, of one author) on a SQLite store
# whose history holds LOG_CHANGES recorded changes (1,000,000 by default, made by
# vesk_history_fill), timed by python3: the median and the extremes of RUNS runs (10 by default)
# after one that warms the page cache. The file goes to a fresh folder of TMPDIR, removed at the
# end.
#   usage: bench/run-log-timing.sh    (from the repository's root; BUILD_DIR as for bench/compare)
set -euo pipefail
changes=${LOG_CHANGES:-1000000}
runs=${RUNS:-10}
# shellcheck source=timing-setup.sh
source "$(dirname "$0")/timing-setup.sh" run-log-timing.sh
[ -x "$build/bin/vesk_history_fill" ] || { echo "run-log-timing.sh: no vesk_history_fill in $build; build first" >&2; exit 1; }
store=$folder/store.db
"$build/bin/vesk_history_fill" "$store" "$changes"
[ "$("$veskcfg" --store "$store" log --limit 1000 | wc -l)" -eq 1000 ] || exit 1

python3 - "$runs" "$veskcfg" "$store" <<'PY'
import statistics, subprocess, sys
import veskcfg_timing as timing
runs, veskcfg, store = int(sys.argv[1]), sys.argv[2], sys.argv[3]
user = subprocess.run(["id", "-un"], capture_output=True, text=True, check=True).stdout.strip()
for arguments in (["log", "--limit", "1000"], ["log", "--limit", "1000", "--json"],
                  ["log", "net", "--limit", "1000"], ["log", "g5", "--limit", "1000"],
                  ["log", "--author", user, "--limit", "1000"]):
    runs_of = timing.timed_runs([veskcfg, "--store", store] + arguments, runs)
    times = [seconds for seconds, _ in runs_of]
    name = " ".join(arguments)
    print(f"{name:34s} median {statistics.median(times) * 1000:6.1f} ms  "
          f"min {min(times) * 1000:6.1f}  max {max(times) * 1000:6.1f}  ({runs} runs)")
PY
