#!/usr/bin/env bash
# Builds the parent project of this folder, which adds the source tree with add_subdirectory, in a
# temporary folder, and checks what the project must be as a subproject: it builds no test,
# benchmark or fuzz program and no ctest test of its own, puts nothing in a bin/ folder of its own
# but its programs where the parent asks, installs nothing unless asked, and the parent's host
# runs on Vesk::configurator. Then, with the install rules asked for, it installs no etcd header
# when the etcd backend is left out, and a platform build's pkg-config file names no settings
# library of ours.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

configure() {
  local build=$1
  shift
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "$@" \
    >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
}
build() {
  cmake --build "$1" >>"$1.log" 2>&1 || { tail -40 "$1.log"; exit 1; }
}

# The ELF programs built under a folder, shared libraries and CMake's own probes left out.
programs() {
  find "$1" -name CMakeFiles -prune -o -type f -perm -u+x ! -name '*.so*' -print |
    while read -r file; do
      if [ "$(head -c 4 "$file" | tr -d '\0')" = "$(printf '\177ELF')" ]; then basename "$file"; fi
    done | sort | tr '\n' ' '
}

echo "-- a parent project builds the configurator as a subproject"
configure "$work/parent"
build "$work/parent"

built=$(programs "$work/parent")
if [ "$built" != "host veskcfg " ]; then
  echo "programs built: $built(expected only host and veskcfg)"
  exit 1
fi
tests=$(ctest --test-dir "$work/parent" -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 1 ] || { echo "ctest knows $tests tests, expected the parent's one"; exit 1; }
[ ! -e "$work/parent/vesk/bin" ] || { echo "the subproject made a bin/ folder of its own"; exit 1; }
[ -x "$work/parent/programs/veskcfg" ] || { echo "veskcfg is not where the parent puts programs"; exit 1; }

echo "-- the parent's host runs"
(cd "$work" && env -u LD_LIBRARY_PATH "$work/parent/programs/host")
ctest --test-dir "$work/parent" --output-on-failure >/dev/null

echo "-- nothing is installed unless asked"
cmake --install "$work/parent" --prefix "$work/unasked" >/dev/null
if [ -e "$work/unasked" ]; then
  echo "installed without VESK_INSTALL:"
  find "$work/unasked" -type f | head -5
  exit 1
fi

echo "-- asked to install, without the etcd backend: no etcd header"
configure "$work/installing" -DVESK_INSTALL=ON -DVESK_WITH_ETCD=OFF
build "$work/installing"
cmake --install "$work/installing" --prefix "$work/prefix" >/dev/null
for file in include/vesk/Setting.h include/vesk/SystemConfiguratorImpl.h lib/libvesk_setting.so.1 \
  lib/cmake/VeskConfigurator/VeskConfiguratorConfig.cmake; do
  [ -e "$work/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
etcd_headers=$(find "$work/prefix/include" -name 'Etcd*.h')
[ -z "$etcd_headers" ] || { echo "etcd headers installed without the backend: $etcd_headers"; exit 1; }
grep -q '^Libs:.* -lvesk_setting ' "$work/prefix/lib/pkgconfig/vesk-configurator.pc" ||
  { echo "the pkg-config file does not link our settings library"; exit 1; }

echo "-- a platform build's pkg-config file names no settings library of ours"
configure "$work/platform" -DVESK_INSTALL=ON \
  -DVESK_PLATFORM_SETTING_LIBRARY="$(find "$work/installing" -name libvesk_setting.so | head -1)" \
  -DVESK_PLATFORM_SETTING_INCLUDE_DIR="$source_dir/settings/include"
pc="$work/platform/vesk/package/vesk-configurator.pc"
grep -q '^Libs: .*-lvesk_configurator' "$pc" || { echo "no Libs line in $pc"; exit 1; }
if grep -q 'vesk_setting' "$pc"; then
  echo "the platform build's pkg-config file names our settings library:"
  grep '^Libs' "$pc"
  exit 1
fi
echo "subproject test: ok"
