#!/usr/bin/env bash
# Makes the Debian packages of the build in BUILD_DIR, installs them with apt-get as a fresh
# machine would, then runs the installed veskcfg and builds and runs the consumer project through
# the installed CMake package and through pkg-config; removes the packages again on the way out.
# Needs root or sudo, since it installs into /usr.
set -euo pipefail
build=$(cd "${1:?usage: run-package-test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
packages=(veskcfg libvesk-dev libvesk1)
cleanup() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "${packages[@]}" \
    >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "$package is installed already; this test installs and removes it"; exit 1
  fi
done

rm -rf "$build/packages"
(cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
debs=("$build"/packages/*.deb)
[ "${#debs[@]}" -eq 3 ] || { echo "expected 3 packages, found: ${debs[*]}"; exit 1; }
for deb in "${debs[@]}"; do
  echo "-- $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version): depends on $(dpkg-deb -f "$deb" Depends)"
done
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >/dev/null

echo "-- the installed veskcfg runs from /usr/bin"
test "$(command -v veskcfg)" = /usr/bin/veskcfg
(cd "$work" && env -u LD_LIBRARY_PATH /usr/bin/veskcfg --store "$work/packaged.db" set net port 443 &&
  test "$(/usr/bin/veskcfg --store "$work/packaged.db" get net port)" = 443)

echo "-- consumer through the installed find_package(VeskConfigurator)"
cmake -S "$here/consumer" -B "$work/cmake" >/dev/null
cmake --build "$work/cmake" >/dev/null
(cd "$work" && env -u LD_LIBRARY_PATH "$work/cmake/consumer")

echo "-- consumer through the installed pkg-config file"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/pkg-consumer" "$here/consumer/Consumer.cc" \
  $(pkg-config --cflags --libs vesk-configurator)
(cd "$work" && env -u LD_LIBRARY_PATH "$work/pkg-consumer")
echo "package test: ok"
