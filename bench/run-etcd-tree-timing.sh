#!/usr/bin/env bash
# Times `veskcfg tree` and `veskcfg export` of a whole configuration kept in etcd against
# `etcdctl get --prefix` of the same parameter keys, and against one range request of them
# through the member's JSON gateway, with hyperfine, and prints the ratios of the two veskcfg
# commands' means to the gateway's and to etcdctl's, on a one-member cluster that it starts on free loopback ports (data in
# a fresh folder of TMPDIR) and stops however the run ends. The configuration is TREE_GROUPS
# groups of TREE_PER_GROUP parameters each (100 and 100 by default: 10,000 parameters) with
# values of 16 bytes, written by one `veskcfg import`.
#   usage: bench/run-etcd-tree-timing.sh [HYPERFINE FLAGS...]    (from the repository's root;
#   BUILD_DIR as for bench/compare; TREE_GROUPS, TREE_PER_GROUP as above)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build/release}
veskcfg=$(cd "$build" && pwd)/bin/veskcfg
groups=${TREE_GROUPS:-100}
per_group=${TREE_PER_GROUP:-100}
for tool in etcd etcdctl hyperfine python3 curl; do
  command -v "$tool" >/dev/null || { echo "run-etcd-tree-timing.sh needs $tool (Debian: etcd-server etcd-client hyperfine python3 curl)" >&2; exit 1; }
done
[ -x "$veskcfg" ] || { echo "run-etcd-tree-timing.sh: no veskcfg in $build; build first" >&2; exit 1; }
# shellcheck source=../tests/settings/etcd/etcd-local.sh
source "$root/tests/settings/etcd/etcd-local.sh" vesk-etcd-tree

# etcd's default limits: the import is one batch, staged across transactions.
start_single t1

store=etcd://127.0.0.1:$client
python3 - "$groups" "$per_group" >"$state/tree.json" <<'PY'
import json, sys
groups, per_group = int(sys.argv[1]), int(sys.argv[2])
tree = {f"g{g:04d}": {"params": {f"p{p:05d}": f"value-{g:04d}-{p:05d}"[:16].ljust(16, "x")
                                 for p in range(per_group)}}
        for g in range(groups)}
print(json.dumps({"group": "/vesk/tree/", "groups": tree}))
PY
"$veskcfg" --store "$store" import "$state/tree.json"
lines=$("$veskcfg" --store "$store" tree tree | wc -l)
keys=$(etcdctl --endpoints "127.0.0.1:$client" get --prefix /vesk/tree/ --keys-only | grep -c .)
echo "tree lists $lines parameters; etcd holds $keys keys under /vesk/tree/"
[ "$lines" -eq $((groups * per_group)) ] && [ "$keys" -eq "$lines" ] || exit 1

# The fourth command is one range request of the same keys through the member's v3 JSON gateway,
# which the store talks to: the least that any read of them through the gateway costs.
python3 -c 'import base64, json; b = lambda t: base64.b64encode(t.encode()).decode()
print(json.dumps({"key": b("/vesk/tree/"), "range_end": b("/vesk/tree0")}))' >"$state/range.json"
hyperfine --warmup 3 -N --export-json "$state/times.json" "$@" \
  "$veskcfg --store $store tree tree" \
  "$veskcfg --store $store export tree" \
  "etcdctl --endpoints 127.0.0.1:$client get --prefix /vesk/tree/" \
  "curl -s -o /dev/null --data-binary @$state/range.json http://127.0.0.1:$client/v3/kv/range"
python3 - "$state/times.json" <<'PY'
import json, sys
means = [r["mean"] for r in json.load(open(sys.argv[1]))["results"]]
tree, export, etcdctl, gateway = means
for name, mean in (("tree", tree), ("export", export)):
    print(f"{name} / gateway range: {mean / gateway:.2f}   {name} / etcdctl: {mean / etcdctl:.2f}")
PY
