#!/usr/bin/env bash
# Runs the etcd backend's tests against real etcd members on loopback: the contract suites and the
# cluster tests against a three-member cluster, the security tests against one member that takes
# TLS only, checks client certificates and has authentication on (with a CA, certificates and
# passwords made here). Members listen on free loopback ports and keep their data in a temporary
# folder; all of them are stopped, and the folder removed, however the run ends.
#   usage: run-etcd-tests.sh BUILD_DIR    (a built tree, e.g. build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-etcd-tests.sh BUILD_DIR}" && pwd)
for tool in etcd etcdctl openssl; do
  command -v "$tool" >/dev/null || { echo "run-etcd-tests.sh needs $tool" >&2; exit 1; }
done

# shellcheck source=etcd-local.sh
source "$here/etcd-local.sh" vesk-etcd-tests

echo "== starting a three-member cluster"
cluster=() peers=() endpoints=()
for name in m1 m2 m3; do
  free_port
  client=$port
  free_port
  peers+=("$name=http://127.0.0.1:$port")
  endpoints+=("127.0.0.1:$client")
  cluster+=("$name $client $port")
done
initial=$(IFS=,; echo "${peers[*]}")
for entry in "${cluster[@]}"; do
  read -r name client peer <<<"$entry"
  # Raised limits: the contract suite writes a 3 MiB value and creates 20000 groups at once.
  define "$name" "http://127.0.0.1:$client" "127.0.0.1:$client" \
    --listen-peer-urls "http://127.0.0.1:$peer" --initial-advertise-peer-urls "http://127.0.0.1:$peer" \
    --initial-cluster "$initial" --initial-cluster-state new --initial-cluster-token vesk-tests \
    --max-request-bytes 16777216 --max-txn-ops 32768
  "$member" start "$name"
done
plain_endpoints=$(IFS=,; echo "${endpoints[*]}")
wait_healthy --endpoints "$plain_endpoints"

echo "== starting a member with etcd's default request bound and the backend's own on operations"
# 1.5 MiB per request, etcd's default, and 100 operations per transaction, the most the backend
# plans for (etcd's default is 128): the large batches, removals and deep writes are tested
# against the bounds that a cluster set up without thought has, and against the backend's own,
# so that a request one operation beyond it fails.
start_single d1 --max-txn-ops 100
defaults=$client

echo "== starting a one-member cluster that the watch tests wipe and restore"
start_single w1
wipeable=$client

echo "== starting a member with TLS and authentication"
tls=$state/tls
mkdir "$tls"
(
  cd "$tls"
  authority() { openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" -keyout "$1.key" -out "$1.pem"; }
  # sign NAME AUTHORITY SUBJECT EXTENSIONS
  sign() {
    openssl req -newkey rsa:2048 -nodes -subj "$3" -keyout "$1.key" -out "$1.csr"
    printf '%s\n' "$4" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
      -extfile "$1.ext" -out "$1.pem"
  }
  authority ca vesk-test-ca
  authority other-ca vesk-other-ca
  # The member's gateway calls the member with the member's own certificate: it needs both uses.
  sign server ca /CN=vesk-test-member $'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth,clientAuth'
  # The gateway refuses client certificates with a CommonName when auth is on: "named" has one.
  sign client ca /O=vesk-test-client extendedKeyUsage=clientAuth
  sign named ca /CN=writer extendedKeyUsage=clientAuth
  sign rogue other-ca /O=vesk-rogue-client extendedKeyUsage=clientAuth
  for user in root writer reader half wrong; do openssl rand -hex 16 >"$user.password"; done
) >"$state/openssl.log" 2>&1 || { cat "$state/openssl.log" >&2; exit 1; }
free_port
secure=$port
free_port
define s1 "https://127.0.0.1:$secure" "127.0.0.1:$secure" \
  --listen-peer-urls "http://127.0.0.1:$port" --initial-advertise-peer-urls "http://127.0.0.1:$port" \
  --initial-cluster "s1=http://127.0.0.1:$port" --initial-cluster-state new \
  --cert-file "$tls/server.pem" --key-file "$tls/server.key" --trusted-ca-file "$tls/ca.pem" \
  --client-cert-auth --auth-token-ttl 2
"$member" start s1
secure_ctl=(--endpoints "https://127.0.0.1:$secure" --cacert "$tls/ca.pem" --cert "$tls/client.pem"
  --key "$tls/client.key")
wait_healthy "${secure_ctl[@]}"
{
  # Passwords go through standard input, never on a command line.
  etcdctl "${secure_ctl[@]}" user add root --interactive=false <"$tls/root.password"
  etcdctl "${secure_ctl[@]}" user grant-role root root
  for role in vesk-rw vesk-ro vesk-half; do etcdctl "${secure_ctl[@]}" role add "$role"; done
  grant() { etcdctl "${secure_ctl[@]}" role grant-permission "$1" "$2" "$3" --prefix=true; }
  grant vesk-rw readwrite /vesk/
  grant vesk-rw readwrite /vesk-meta/
  grant vesk-ro read /vesk/
  grant vesk-ro read /vesk-meta/
  grant vesk-half readwrite /vesk/
  grant vesk-half read /vesk-meta/
  for pair in writer:vesk-rw reader:vesk-ro half:vesk-half; do
    etcdctl "${secure_ctl[@]}" user add "${pair%%:*}" --interactive=false <"$tls/${pair%%:*}.password"
    etcdctl "${secure_ctl[@]}" user grant-role "${pair%%:*}" "${pair##*:}"
  done
  etcdctl "${secure_ctl[@]}" auth enable
} >"$state/auth.log" 2>&1 || { cat "$state/auth.log" >&2; exit 1; }

export VESK_TEST_ETCD=$plain_endpoints
export VESK_TEST_ETCD_CONTROL=$member
export VESK_TEST_ETCD_DEFAULTS=127.0.0.1:$defaults
export VESK_TEST_ETCD_WIPEABLE=127.0.0.1:$wipeable   # the member w1 of etcd-member.sh
export VESK_TEST_ETCD_SECURE=127.0.0.1:$secure
export VESK_TEST_ETCD_SECURE_FILES=$tls

passed=0 failed=0 skipped=0
# run PROGRAM ARGS...: runs a test program and adds up its cases.
run() {
  local log rc ok bad skip
  log=$state/$(basename "$1").out
  echo "== $(basename "$1") ${*:2}"
  set +e
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  ok=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) test.*/\1/p' "$log")
  bad=$(sed -n 's/^\[  FAILED  \] \([0-9][0-9]*\) test.*/\1/p' "$log")
  skip=$(sed -n 's/^\[  SKIPPED \] \([0-9][0-9]*\) test.*/\1/p' "$log")
  passed=$((passed + ${ok:-0}))
  failed=$((failed + ${bad:-0}))
  skipped=$((skipped + ${skip:-0}))
  # A program that failed without a failed case (a crash, a sanitizer's report) counts as one.
  if [ "$rc" -ne 0 ] && [ "${bad:-0}" -eq 0 ]; then failed=$((failed + 1)); fi
}
run "$build/bin/backend_contract_test" --gtest_filter='*/Etcd'
run "$build/bin/watch_contract_test" --gtest_filter='*/Etcd'
run "$build/bin/history_contract_test" --gtest_filter='*/Etcd'
run "$build/bin/etcd_cluster_test"
run "$build/bin/veskcfg_test" --gtest_filter='VeskcfgOnEtcd.*:VeskcfgWatchOnEtcd.*:VeskcfgRestoreOnEtcd.*'
run "$build/bin/console_api_test" --gtest_filter='ConsoleOnEtcd.*'
echo "etcd: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
