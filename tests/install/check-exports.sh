#!/usr/bin/env bash
# Fails unless every defined dynamic symbol of the given library belongs to
# Veskcommon::SystemConfiguratorImpl: its members, its type information and its vtable.
set -euo pipefail
library=${1:?usage: check-exports.sh LIBRARY}
symbols=$(nm -D --defined-only -C "$library" | cut -d' ' -f3-)
allowed='^(Veskcommon::SystemConfiguratorImpl::|typeinfo for Veskcommon::SystemConfiguratorImpl$|typeinfo name for Veskcommon::SystemConfiguratorImpl$|vtable for Veskcommon::SystemConfiguratorImpl$)'
others=$(grep -Ev "$allowed" <<<"$symbols" || true)
if [ -n "$others" ]; then
  echo "symbols exported beyond the class:"
  echo "$others"
  exit 1
fi
for required in "vtable for Veskcommon::SystemConfiguratorImpl" \
  "typeinfo for Veskcommon::SystemConfiguratorImpl" \
  "Veskcommon::SystemConfiguratorImpl::getSysParam(char const*, char const*, TAO::String_out<char>)"; do
  grep -qxF "$required" <<<"$symbols" || { echo "not exported: $required"; exit 1; }
done
echo "exports: $(wc -l <<<"$symbols") symbols, all of the class"
