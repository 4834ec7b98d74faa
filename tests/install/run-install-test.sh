#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a temporary prefix, then builds and runs a consumer project
# outside the tree three times: through the installed CMake package, through the build tree's
# package, and through pkg-config.
set -euo pipefail
build=$(cd "${1:?usage: run-install-test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for library in configurator setting interface orb; do
  test -L "$work/prefix/lib/libvesk_$library.so.1" || { echo "missing libvesk_$library.so.1"; exit 1; }
done
# The etcd backend's headers come with the backend and only with it.
if grep -qx 'VESK_WITH_ETCD:BOOL=ON' "$build/CMakeCache.txt"; then
  test -f "$work/prefix/include/vesk/EtcdBackend.h" || { echo "missing EtcdBackend.h"; exit 1; }
elif [ -n "$(find "$work/prefix/include" -name 'Etcd*.h')" ]; then
  echo "etcd headers installed without the etcd backend"; exit 1
fi

echo "-- the installed veskcfg runs from bin/ and finds the installed libraries by itself"
(cd "$work" && env -u LD_LIBRARY_PATH "$work/prefix/bin/veskcfg" --store "$work/installed.db" \
  set net port 443 && test "$("$work/prefix/bin/veskcfg" --store "$work/installed.db" get net port)" = 443)

echo "-- the manual page and the shell completions come with veskcfg"
man1="$work/prefix/share/man/man1/veskcfg.1"
head -1 "$man1" | grep -q '^\.TH VESKCFG 1' || { echo "missing or wrong $man1"; exit 1; }
if command -v man >/dev/null && man -l "$man1" 2>&1 >/dev/null | grep -q .; then
  echo "man reports problems in $man1"; exit 1
fi
bash -n "$work/prefix/share/bash-completion/completions/veskcfg"
bash -c "source '$work/prefix/share/bash-completion/completions/veskcfg' && complete -p veskcfg" \
  >/dev/null
grep -q '^#compdef veskcfg' "$work/prefix/share/zsh/site-functions/_veskcfg"
if command -v zsh >/dev/null; then zsh -n "$work/prefix/share/zsh/site-functions/_veskcfg"; fi

echo "-- consumer through find_package(VeskConfigurator)"
cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
(cd "$work" && LD_LIBRARY_PATH="$work/prefix/lib" "$work/cmake/consumer")

echo "-- consumer through find_package(VeskConfigurator) on the build tree"
cmake -S "$here/consumer" -B "$work/tree" -DVeskConfigurator_DIR="$build" >/dev/null
cmake --build "$work/tree" >/dev/null
(cd "$work" && env -u LD_LIBRARY_PATH "$work/tree/consumer")

echo "-- consumer through pkg-config"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/pkg-consumer" "$here/consumer/Consumer.cc" \
  $(pkg-config --cflags --libs vesk-configurator) -Wl,-rpath,"$work/prefix/lib"
(cd "$work" && "$work/pkg-consumer")
echo "install test: ok"
