# shellcheck shell=bash
# What the veskcfg timing scripts share, sourced by each: `source timing-setup.sh NAME` (NAME the
# script's file name, for its messages) checks that python3 and a built veskcfg are there, sets
#   build    the build folder, absolute (BUILD_DIR, else build/release)
#   veskcfg  the program timed (VESKCFG, else the build folder's bin/veskcfg)
#   folder   a fresh folder of TMPDIR for the run's files, removed however the script ends
# and puts veskcfg_timing.py (the documents and the timed runs, in python3) on PYTHONPATH.
timing_name=${1:?source timing-setup.sh NAME}
command -v python3 >/dev/null || { echo "$timing_name needs python3" >&2; exit 1; }
[ -d "${BUILD_DIR:-build/release}" ] || { echo "$timing_name: no build folder ${BUILD_DIR:-build/release}; build first" >&2; exit 1; }
build=$(cd "${BUILD_DIR:-build/release}" && pwd)
veskcfg=${VESKCFG:-$build/bin/veskcfg}
[ -x "$veskcfg" ] || { echo "$timing_name: no veskcfg at $veskcfg; build first" >&2; exit 1; }
folder=$(mktemp -d "${TMPDIR:-/tmp}/vesk-${timing_name%.sh}.XXXXXX")
trap 'rm -rf "$folder"' EXIT
timing_bench=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export PYTHONPATH="$timing_bench${PYTHONPATH:+:$PYTHONPATH}"
