#!/usr/bin/env bash
# Runs the web console's browser tests: a real `veskcfg serve` of the given build on a free
# loopback port, driven in headless Chromium through chromedriver with Debian's python3-selenium.
# Screenshots of the main views go to BUILD_DIR/console-screens/.
#   usage: run-browser-tests.sh BUILD_DIR    (a built tree, e.g. build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-browser-tests.sh BUILD_DIR}" && pwd)
for tool in chromium chromedriver; do
  command -v "$tool" >/dev/null || { echo "run-browser-tests.sh needs $tool" >&2; exit 1; }
done
# Debian's interpreter, which holds python3-selenium, whatever python3 comes first on PATH.
python=/usr/bin/python3
"$python" -c 'import selenium' 2>/dev/null || { echo "run-browser-tests.sh needs python3-selenium" >&2; exit 1; }
rm -rf "$build/console-screens"
cd "$here"
"$python" console_browser_test.py "$build/bin/veskcfg" "$build/console-screens"
echo "screenshots: $build/console-screens/"
