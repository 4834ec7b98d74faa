"""What the veskcfg timing scripts (bench/run-*-timing.sh) share: the documents they import and
the timed runs of a veskcfg command."""

import json
import os
import subprocess
import sys
import time


def grouped_params(params, per_group=1000):
    """A tree of params parameters in groups of per_group: gNNN/pNNNN = value-NNN-NNNN."""
    groups = max(1, params // per_group)
    return {f"g{g:03d}": {"params": {f"p{p:04d}": f"value-{g:03d}-{p:04d}"
                                     for p in range(params // groups)}}
            for g in range(groups)}


def write_document(path, groups, group="/vesk/"):
    """Writes the document of veskcfg import that makes groups below group."""
    with open(path, "w") as out:
        json.dump({"group": group, "groups": groups}, out)


def run_once(command):
    """Runs command with its output thrown away: (seconds, largest resident size in KiB, exit
    status)."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def timed_runs(command, runs, expected=0):
    """Runs command once to warm the page cache, then runs times: a (seconds, largest resident
    size in KiB) pair for each counted run. Ends the script when a run exits other than
    expected."""
    results = []
    for run in range(runs + 1):
        seconds, rss, status = run_once(command)
        if status != expected:
            sys.exit(f"{' '.join(command[1:])} exited {status}")
        if run > 0:
            results.append((seconds, rss))
    return results
