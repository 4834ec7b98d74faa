#!/usr/bin/env bash
# Times history reads on an etcd store that holds a large history: vesk_etcd_history_bench against
# a one-member cluster that it starts on free loopback ports (data in a fresh folder of TMPDIR,
# a 8 GiB quota for the history's keys) and stops however the run ends.
#   usage: bench/run-etcd-history-bench.sh [WRITES [RECORDS [ROUNDS]]]   (from the repository's
#   root; BUILD_DIR as for bench/compare; 10,000 writes through the store and 1,000,000 change
#   sets by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build/release}
program=$(cd "$build" && pwd)/bin/vesk_etcd_history_bench
for tool in etcd etcdctl; do
  command -v "$tool" >/dev/null || { echo "run-etcd-history-bench.sh needs $tool" >&2; exit 1; }
done
[ -x "$program" ] || { echo "run-etcd-history-bench.sh: no vesk_etcd_history_bench in $build" >&2; exit 1; }
# shellcheck source=../tests/settings/etcd/etcd-local.sh
source "$root/tests/settings/etcd/etcd-local.sh" vesk-etcd-history

start_single h1 --quota-backend-bytes 8589934592

"$program" "127.0.0.1:$client" "${1:-10000}" "${2:-1000000}" "${3:-20}"
du -sh "$state" | sed 's/^/member data: /'
