#!/usr/bin/env bash
# Starts, kills and stops the etcd members of one test run. The run's state folder
# ($VESK_ETCD_TEST_STATE) describes each member NAME: NAME.args holds etcd's arguments, one per
# line, and NAME.endpoint its client HOST:PORT. A started member's process id goes to NAME.pid.
#   etcd-member.sh start NAME   start it; wait (20 s at most) until its client port takes connections
#   etcd-member.sh kill NAME    kill it at once (SIGKILL), as a crash would
#   etcd-member.sh stop-all     stop every member still running (SIGTERM, then SIGKILL)
#   etcd-member.sh wipe NAME    kill it and remove its data, so that it starts again empty
#   etcd-member.sh restore NAME FILE [TOKEN]   kill it and replace its data by the snapshot FILE
#                               (made by etcdctl snapshot save), for a one-member cluster; with
#                               TOKEN, as a cluster of that token, whose id is another
set -euo pipefail
state=${VESK_ETCD_TEST_STATE:?the state folder of the test run}
action=${1:?start, kill or stop-all}
name=${2:-}

# Whether the process id is a live (not zombie) member of this run: its arguments name the
# state folder, so an id that was reused by another process is never touched.
is_member() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ] || return 1
  tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "$state"
}

takes_connections() { (exec 3<>"/dev/tcp/${1%:*}/${1##*:}") 2>/dev/null; }

pid_of() { cat "$state/$1.pid" 2>/dev/null || echo 0; }

wait_gone() {
  local pid=$1 tenths=$2
  for ((i = 0; i < tenths; i++)); do
    is_member "$pid" || return 0
    sleep 0.1
  done
  return 1
}

case $action in
  start)
    [ -f "$state/$name.args" ] || { echo "no member $name" >&2; exit 1; }
    if is_member "$(pid_of "$name")"; then exit 0; fi
    mapfile -t args <"$state/$name.args"
    etcd "${args[@]}" </dev/null >>"$state/$name.log" 2>&1 &
    pid=$!
    echo "$pid" >"$state/$name.pid"
    endpoint=$(cat "$state/$name.endpoint")
    for ((i = 0; i < 200; i++)); do
      takes_connections "$endpoint" && exit 0
      is_member "$pid" || break
      sleep 0.1
    done
    echo "etcd member $name did not start; the end of its log:" >&2
    tail -n 20 "$state/$name.log" >&2
    exit 1
    ;;
  kill)
    pid=$(pid_of "$name")
    if is_member "$pid"; then kill -KILL "$pid"; fi
    wait_gone "$pid" 100
    ;;
  wipe)
    "$0" kill "$name"
    rm -rf "$state/$name.data"
    ;;
  restore)
    snapshot=${3:?restore NAME FILE [TOKEN]}
    token=${4:-}
    # The member's own peer address and cluster, as its arguments name them.
    mapfile -t args <"$state/$name.args"
    restore_args=()
    for ((i = 0; i + 1 < ${#args[@]}; i++)); do
      case ${args[i]} in
        --initial-cluster | --initial-advertise-peer-urls)
          restore_args+=("${args[i]}" "${args[i + 1]}") ;;
        --initial-cluster-token)
          [ -n "$token" ] || restore_args+=("${args[i]}" "${args[i + 1]}") ;;
      esac
    done
    [ -z "$token" ] || restore_args+=(--initial-cluster-token "$token")
    "$0" kill "$name"
    rm -rf "$state/$name.data"
    ETCDCTL_API=3 etcdctl snapshot restore "$snapshot" --name "$name" \
      --data-dir "$state/$name.data" "${restore_args[@]}" >>"$state/$name.log" 2>&1
    ;;
  stop-all)
    pids=()
    for file in "$state"/*.pid; do
      [ -e "$file" ] || continue
      pid=$(cat "$file")
      if is_member "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        pids+=("$pid")
      fi
    done
    for pid in "${pids[@]}"; do
      wait_gone "$pid" 100 || kill -KILL "$pid" 2>/dev/null || true
    done
    ;;
  *)
    echo "unknown action $action" >&2
    exit 2
    ;;
esac
