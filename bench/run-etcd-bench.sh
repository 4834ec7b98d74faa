#!/usr/bin/env bash
# Runs the etcd store's benchmarks through bench/compare against a one-member etcd cluster that
# it starts on free loopback ports, with its data in a fresh folder of the temporary directory
# (TMPDIR), and stops however the run ends. Flags are passed to bench/compare, after a filter
# that selects the etcd store's benchmarks.
#   usage: bench/run-etcd-bench.sh [BENCHMARK FLAGS...]    (from the repository's root; BUILD_DIR
#   as for bench/compare)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in etcd etcdctl; do
  command -v "$tool" >/dev/null || { echo "run-etcd-bench.sh needs $tool" >&2; exit 1; }
done
# shellcheck source=../tests/settings/etcd/etcd-local.sh
source "$root/tests/settings/etcd/etcd-local.sh" vesk-etcd-bench

start_single b1

VESK_BENCH_ETCD=etcd://127.0.0.1:$client "$root/bench/compare" --benchmark_filter=/etcd "$@"
