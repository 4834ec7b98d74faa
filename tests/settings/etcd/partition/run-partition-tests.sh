#!/usr/bin/env bash
# Partition tests of the etcd backend: a three-member cluster whose members each run on a host of
# their own (a network namespace), with two more hosts for clients, all joined by a bridge in a
# hub namespace that reaches nothing outside. Writers, batchers and a reader run on several hosts
# through different members while nftables rules cut links:
#   leader-cut-off    the leader m1 loses its links to the other members (clients still reach it)
#   minority-cut-off  the host of m3 loses every link
# each healed before the next. Afterwards the verifier holds the store to every client's journal
# (see PartitionVerify.cc). Then a write's answer is lost: m1 applies a write of c1 and its answer
# is dropped on the way back, while c2 writes the same key through m2; the lost write must not be
# sent again, so the key holds c2's value, written once by each, and c1 hears that its write may
# or may not have been applied. Every namespace, process and file of the run is removed however it
# ends. Where network namespaces or nftables rules cannot be made (not root, no CAP_NET_ADMIN, no
# nft), it prints one line saying it skipped and why, and exits 0.
#   usage: run-partition-tests.sh BUILD_DIR    (a built tree, e.g. build/release)
set -euo pipefail
build=$(cd "${1:?usage: run-partition-tests.sh BUILD_DIR}" && pwd)
client=$build/bin/partition_client
[ -x "$client" ] || { echo "run-partition-tests.sh: $client is not built" >&2; exit 1; }
for tool in etcd etcdctl; do
  command -v "$tool" >/dev/null || { echo "run-partition-tests.sh needs $tool" >&2; exit 1; }
done

skip() {
  echo "partition tests: SKIPPED: $*"
  exit 0
}
command -v ip >/dev/null || skip "no ip command (iproute2) to make network namespaces"
command -v nft >/dev/null || skip "no nft command (nftables) to cut links"

prefix=vpt-$$-
state=$(mktemp -d "${TMPDIR:-/tmp}/vesk-partition.XXXXXX")
namespaces=() pids=()
# Whether the process id is a live process of this run: its arguments name the state folder, so
# an id that was reused by another process is never touched.
ours() { tr '\0' '\n' 2>/dev/null <"/proc/$1/cmdline" | grep -qF -- "$state"; }
cleanup() {
  local pid ns
  for pid in "${pids[@]}"; do ! ours "$pid" || kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 50; i++)); do ours "$pid" || break; sleep 0.1; done
    ! ours "$pid" || kill -KILL "$pid" 2>/dev/null || true
  done
  for ns in "${namespaces[@]}"; do
    # Whatever still runs in a namespace of this run was started by it.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns delete "$ns" 2>/dev/null || true
  done
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The probe: a namespace with a bridge and an nftables table in it, which the run then uses as
# its hub.
hub=${prefix}hub
probe=$(ip netns add "$hub" 2>&1) ||
  skip "cannot make a network namespace (needs root or CAP_NET_ADMIN): ${probe//$'\n'/ }"
namespaces+=("$hub")
probe=$(ip -n "$hub" link add br0 type bridge 2>&1) ||
  skip "cannot make a bridge in a network namespace: ${probe//$'\n'/ }"
probe=$(ip netns exec "$hub" nft add table inet vpt 2>&1) ||
  skip "nft cannot make rules in a network namespace: ${probe//$'\n'/ }"
ip -n "$hub" link set br0 up

# host NAME ADDRESS: a namespace joined to the hub's bridge with ADDRESS on 10.77.0.0/24.
declare -A address
host() {
  local ns=$prefix$1
  ip netns add "$ns"
  namespaces+=("$ns")
  ip -n "$hub" link add "v-$1" type veth peer name eth0 netns "$ns"
  ip -n "$hub" link set "v-$1" master br0 up
  ip -n "$ns" addr add "$2/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up
  address[$1]=$2
}
host m1 10.77.0.11
host m2 10.77.0.12
host m3 10.77.0.13
host c1 10.77.0.21
host c2 10.77.0.22
on() { local ns=$prefix$1; shift; ip netns exec "$ns" "$@"; }
endpoint() { echo "${address[$1]}:2379"; }
location() { local list=() m; for m in "$@"; do list+=("$(endpoint "$m")"); done; (IFS=,; echo "etcd://${list[*]}"); }
all_endpoints=$(endpoint m1),$(endpoint m2),$(endpoint m3)
ctl() { on c1 etcdctl --endpoints "$all_endpoints" --dial-timeout 1s --command-timeout 3s "$@"; }

echo "== starting three members on hosts of their own (default limits)"
initial=m1=http://${address[m1]}:2380,m2=http://${address[m2]}:2380,m3=http://${address[m3]}:2380
for m in m1 m2 m3; do
  on "$m" etcd --name "$m" --data-dir "$state/$m.data" \
    --listen-client-urls "http://$(endpoint "$m")" --advertise-client-urls "http://$(endpoint "$m")" \
    --listen-peer-urls "http://${address[$m]}:2380" --initial-advertise-peer-urls "http://${address[$m]}:2380" \
    --initial-cluster "$initial" --initial-cluster-state new --initial-cluster-token vesk-partition \
    --logger zap --log-outputs stderr </dev/null >"$state/$m.log" 2>&1 &
  pids+=($!)
done
wait_healthy() {
  for ((i = 0; i < 100; i++)); do
    ctl endpoint health >/dev/null 2>&1 && return 0
    sleep 0.3
  done
  echo "the cluster did not become healthy" >&2
  tail -n 20 "$state"/m?.log >&2
  return 1
}
wait_healthy
# The first cut takes the leader away: m1 is made the leader.
m1_id=$(on c1 etcdctl --endpoints "$(endpoint m1)" endpoint status -w simple | cut -d, -f2 | tr -d ' ')
leader=$(ctl endpoint status -w simple | awk -F', ' '$5 == "true" { print $1 }')
[ "$leader" = "$(endpoint m1)" ] || on c1 etcdctl --endpoints "$leader" move-leader "$m1_id" >/dev/null
wait_healthy
leader=$(ctl endpoint status -w simple | awk -F', ' '$5 == "true" { print $1 }')
[ "$leader" = "$(endpoint m1)" ] || { echo "m1 did not become the leader ($leader leads)" >&2; exit 1; }
echo "== m1 leads"

# Short bounds, so that a cut shows within seconds; the verifier derives the bound of a failed
# call from them.
export VESK_ETCD_TIMEOUT_MS=1500 VESK_ETCD_CONNECT_TIMEOUT_MS=500
stop=$state/stop
journals=()
# worker HOST NAME ROLE LOCATION ARGS...: runs a worker of the test program on HOST.
worker() {
  local at=$1 name=$2 role=$3 where=$4
  shift 4
  on "$at" "$client" "$role" "$where" "$name" "$state/$name.journal" "$stop" "$@" \
    </dev/null >"$state/$name.log" 2>&1 &
  pids+=($!)
  workers+=("$!:$name")
  journals+=("$state/$name.journal")
}
workers=()
echo "== writers on m1's host, m3's host and c1, batchers on m1's host, c1 and c2, a reader on c2"
worker m1 w-h1 writer "$(location m1 m2 m3)"
worker m3 w-h3 writer "$(location m3 m1 m2)"
worker c1 w-c1 writer "$(location m1 m2 m3)"
# Batches of 20 parameters, and of 150: more operations than one transaction takes by default.
worker m1 b-h1 batcher "$(location m1 m2 m3)" 20 150
worker c1 b-c1 batcher "$(location m1 m2 m3)" 20 150
worker c2 b-c2 batcher "$(location m3 m1 m2)" 20 150
worker c2 r-c2 reader "$(location m2 m1 m3)" b-h1 b-c1 b-c2
sleep 3

# cut NAME SECONDS HOST ADDRESSES ISOLATED SERVED: drops all traffic between HOST and ADDRESSES
# for SECONDS, then heals and notes the cut in the timeline for the verifier.
timeline=$state/timeline
cut() {
  local name=$1 seconds=$2 at=$3 addresses=$4 isolated=$5 served=$6 start end
  echo "== $name: $at cut from $addresses for $seconds s"
  on "$at" nft -f - <<RULES
table inet vpt {
  chain in { type filter hook input priority 0; ip saddr { $addresses } drop; }
  chain out { type filter hook output priority 0; ip daddr { $addresses } drop; }
}
RULES
  start=$(date +%s%3N)
  sleep "$seconds"
  end=$(date +%s%3N)
  on "$at" nft delete table inet vpt
  echo "cut $name $start $end $isolated $served" >>"$timeline"
  echo "== healed; waiting until the cluster is healthy"
  wait_healthy
  sleep 3
}
cut leader-cut-off 12 m1 "${address[m2]}, ${address[m3]}" w-h1,b-h1 w-c1,b-c1,w-h3,b-c2
cut minority-cut-off 12 m3 "${address[m1]}, ${address[m2]}, ${address[c1]}, ${address[c2]}" \
  w-h3 w-h1,b-h1,w-c1,b-c1,b-c2

touch "$stop"
failed=0
for entry in "${workers[@]}"; do
  if ! wait "${entry%%:*}"; then
    echo "worker ${entry#*:} failed; the end of its log:" >&2
    tail -n 20 "$state/${entry#*:}.log" >&2
    failed=1
  fi
done
cat "$state/r-c2.log"
echo "== verify"
on c1 "$client" verify "$(location m1 m2 m3)" "$timeline" "${journals[@]}" || failed=1

echo "== answer-lost: m1 applies a write of c1 and its answer never arrives; c2 writes after it"
once=/vesk/once/x
# The key exists first, so that the lost write is one that applies at once.
on c2 "$client" once "$(location m2 m1 m3)" "$once" 0 </dev/null >"$state/once-0.out" 2>&1 || failed=1
on c1 "$client" once "$(location m1 m2 m3)" "$once" A "$state/once.ready" "$state/once.go" \
  </dev/null >"$state/once-a.out" 2>&1 &
once_a=$!
pids+=("$once_a")
for ((i = 0; i < 100; i++)); do [ -e "$state/once.ready" ] && break; sleep 0.1; done
# The writer's first read left it a connection to m1, which its next read takes again; a write
# goes over a connection of its own. From m1's client port, every segment to c1 larger than a bare
# TCP one (so a connection is still made) is dropped, except on the connection of the reads.
kept=$(on c1 ss -Htn state established dst "${address[m1]}:2379" |
  awk '{ sub(/.*:/, "", $3); print $3; exit }')
[ -n "$kept" ] || { echo "answer-lost: the writer holds no connection to m1" >&2; failed=1; }
on c1 nft -f - <<RULES
table inet vpt-once {
  chain in { type filter hook input priority 0; ip saddr ${address[m1]} tcp sport 2379 tcp dport != ${kept:-1} ip length > 100 drop; }
}
RULES
touch "$state/once.go"
sleep 0.5
on c2 "$client" once "$(location m2 m1 m3)" "$once" B </dev/null >"$state/once-b.out" 2>&1 ||
  failed=1
wait "$once_a" || failed=1
on c1 nft delete table inet vpt-once
stored=$(ctl get "$once" -w json)
echo "c1's write: $(cat "$state/once-a.out")"
echo "c2's write: $(cat "$state/once-b.out")"
echo "stored: $stored"
if ! grep -q "^15	.*may or may not have been applied" "$state/once-a.out"; then
  echo "answer-lost: c1's write did not answer that it timed out and may or may not be applied" >&2
  failed=1
fi
grep -q "^0	" "$state/once-b.out" || { echo "answer-lost: c2's write failed" >&2; failed=1; }
# "B" is "Qg==" in base64; the key was written three times: made, then by c1 once and by c2 once.
if ! grep -q '"value":"Qg=="' <<<"$stored" || ! grep -q '"version":3[,}]' <<<"$stored"; then
  echo "answer-lost: the key does not hold c2's value, written three times in all" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "partition tests: passed"
[ "$failed" -eq 0 ]
