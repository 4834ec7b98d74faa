"""The web console's two goals, measured in headless Chromium against a real `veskcfg serve`:

  first view: from navigation to the page usable (the root's groups listed in the tree and the
    root group shown) on a SQLite store of 100,000 parameters (100 groups of 1,000), fresh
    loads; and the time to show one group of 1,000 parameters (its first 500 rows) once clicked.
  change: from the start of a `veskcfg set` in another process to the new value shown on the
    open page, without a reload (each time including that process's start and commit).

    usage: console_bench.py VESKCFG [--changes 20] [--loads 5]
Prints one line per figure; nothing is judged."""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "veskcfg", "console"))
from selenium.webdriver.common.by import By  # noqa: E402

from console_support import TOKEN, Console, browser, wait_for  # noqa: E402

GROUPS = 100
PER_GROUP = 1000

# Records when the page says it is usable, and when a watched cell shows a given text.
PROBE = """
window.__probe = {readyAt: null, seen: {}};
new MutationObserver(() => {
  if (document.body && document.body.dataset.ready === 'true' && window.__probe.readyAt === null)
    window.__probe.readyAt = performance.now();
  const want = window.__probe.want;
  if (want) {
    for (const cell of document.querySelectorAll('#params-body .value')) {
      if (cell.textContent === want && !(want in window.__probe.seen)) window.__probe.seen[want] = Date.now();
    }
  }
}).observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
"""


def build_store(console):
    document = {"group": "/vesk/", "groups": {}}
    for g in range(GROUPS):
        document["groups"]["g%03d" % g] = {
            "params": {"p%04d" % p: "value-%d-%d" % (g, p) for p in range(PER_GROUP)}}
    path = os.path.join(console.folder, "store.json")
    with open(path, "w") as out:
        json.dump(document, out)
    started = time.monotonic()
    console.veskcfg("import", path)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("veskcfg")
    parser.add_argument("--changes", type=int, default=20)
    parser.add_argument("--loads", type=int, default=5)
    arguments = parser.parse_args()
    console = Console(os.path.abspath(arguments.veskcfg), writable=False)
    driver = None
    try:
        imported = build_store(console)
        print("store: %d parameters imported in %.1f s" % (GROUPS * PER_GROUP, imported))
        console.start()
        driver = browser()
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PROBE})
        driver.get(console.url)
        wait_for(lambda: driver.find_element(By.ID, "login").is_displayed(), what="sign-in")
        driver.find_element(By.ID, "token").send_keys(TOKEN)
        driver.find_element(By.ID, "login-button").click()
        wait_for(lambda: driver.execute_script("return window.__probe.readyAt"), what="ready")

        loads = []
        for _ in range(arguments.loads):
            driver.get(console.url)
            loads.append(wait_for(lambda: driver.execute_script("return window.__probe.readyAt"),
                                  what="the first view"))
        print("first view, %d loads: median %.0f ms, max %.0f ms" %
              (len(loads), statistics.median(loads), max(loads)))

        label = [e for e in driver.find_elements(By.CSS_SELECTOR, "#tree .group-name")
                 if e.text == "g000"][0]
        started = driver.execute_script("return performance.now()")
        label.click()
        wait_for(lambda: len(driver.find_elements(By.CSS_SELECTOR, "#params-body tr")) == 500,
                 what="the group's rows")
        shown = driver.execute_script("return performance.now()") - started
        print("a group of %d parameters shown (500 rows): %.0f ms" % (PER_GROUP, shown))
        wait_for(lambda: driver.find_element(By.ID, "live").text == "live", what="live")

        latencies = []
        for i in range(arguments.changes):
            want = "live-%d" % i
            driver.execute_script("window.__probe.want = arguments[0]", want)
            started = time.time() * 1000
            console.veskcfg("set", "g000", "p0000", want)
            seen = wait_for(lambda: driver.execute_script(
                "return window.__probe.seen[arguments[0]]", want), what="change %d" % i)
            latencies.append(seen - started)
            time.sleep(0.1)
        print("change to the open page, %d changes: median %.0f ms, max %.0f ms" %
              (len(latencies), statistics.median(latencies), max(latencies)))
    finally:
        if driver:
            driver.quit()
        console.close()


if __name__ == "__main__":
    main()
