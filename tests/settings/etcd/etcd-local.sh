# Sourced by the scripts that run etcd members on loopback for one run (the backend's tests, the
# benchmark). It makes the run's state folder ($state, exported as VESK_ETCD_TEST_STATE for
# etcd-member.sh), arranges that every member is stopped and the folder removed however the
# script ends, and defines:
#   free_port                      sets port to a free loopback port not handed out yet, below
#                                  the kernel's ephemeral range
#   define NAME CLIENT_URL ENDPOINT ARGS...   describes a member for etcd-member.sh
#   wait_healthy ETCDCTL_ARGS...   waits (30 s at most) until etcdctl finds the cluster healthy
#   start_single NAME ARGS...      starts a one-member cluster on plain HTTP on free ports, with
#                                  the member's ARGS, waits until it is healthy and sets client to
#                                  its client port
# and $member, the path of etcd-member.sh. Usage: source etcd-local.sh NAME (NAME goes into the
# state folder's name).
member=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/etcd-member.sh
state=$(mktemp -d "${TMPDIR:-/tmp}/${1:-vesk-etcd}.XXXXXX")
export VESK_ETCD_TEST_STATE=$state
etcd_local_cleanup() {
  "$member" stop-all || true
  rm -rf "$state"
}
trap etcd_local_cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Ports are taken below the kernel's ephemeral range, which its outgoing connections use: a port
# that a closing client connection still holds there could not be bound by a member.
etcd_local_taken=" "
read -r etcd_local_ephemeral _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || etcd_local_ephemeral=32768
etcd_local_low=$((etcd_local_ephemeral > 12000 ? 10000 : 1024))
free_port() {
  while :; do
    port=$((etcd_local_low + RANDOM % (etcd_local_ephemeral - etcd_local_low)))
    [[ $etcd_local_taken == *" $port "* ]] && continue
    etcd_local_taken+="$port "
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || return 0
  done
}

define() {
  local name=$1 client=$2 endpoint=$3
  shift 3
  printf '%s\n' --name "$name" --data-dir "$state/$name.data" \
    --listen-client-urls "$client" --advertise-client-urls "$client" \
    --logger zap --log-outputs stderr "$@" >"$state/$name.args"
  echo "$endpoint" >"$state/$name.endpoint"
}

wait_healthy() {
  for ((i = 0; i < 150; i++)); do
    etcdctl "$@" endpoint health >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "etcd did not become healthy: $*" >&2
  tail -n 20 "$state"/*.log >&2
  return 1
}

start_single() {
  local name=$1
  shift
  free_port
  client=$port
  free_port
  define "$name" "http://127.0.0.1:$client" "127.0.0.1:$client" \
    --listen-peer-urls "http://127.0.0.1:$port" --initial-advertise-peer-urls "http://127.0.0.1:$port" \
    --initial-cluster "$name=http://127.0.0.1:$port" --initial-cluster-state new "$@"
  "$member" start "$name"
  wait_healthy --endpoints "127.0.0.1:$client"
}
