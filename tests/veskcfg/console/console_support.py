"""Support for the console's browser tests and benchmark: a store made with veskcfg, a real
`veskcfg serve` on a free loopback port, and headless Chromium driven through chromedriver."""

import os
import re
import shutil
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

TOKEN = "tok-0123456789abcdef-console"


class Console:
    """A `veskcfg serve` of a fresh SQLite store, stopped and removed on close."""

    def __init__(self, program, writable=True, store=None):
        self.program = program
        self.folder = tempfile.mkdtemp(prefix="vesk-console-")
        self.store = store or os.path.join(self.folder, "settings.db")
        self.token_file = os.path.join(self.folder, "tokens")
        with open(self.token_file, "w") as tokens:
            tokens.write("operator " + TOKEN + "\n")
        os.chmod(self.token_file, 0o600)
        self.process = None
        self.writable = writable
        self.url = None

    def veskcfg(self, *arguments, check=True, stdin=None):
        return subprocess.run([self.program, "--store", self.store, *arguments], input=stdin,
                              capture_output=True, check=check)

    def start(self):
        command = [self.program, "--store", self.store, "serve", "--listen", "127.0.0.1:0",
                   "--token-file", self.token_file]
        if self.writable:
            command.append("--writable")
        self.log = open(os.path.join(self.folder, "serve.log"), "w+b")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.log)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            self.log.seek(0)
            found = re.search(rb"serving (http://[^ ]+/)", self.log.read())
            if found:
                self.url = found.group(1).decode()
                return self
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("veskcfg serve did not start")

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def browser(window=(1280, 900)):
    """Headless Chromium with a profile of its own, never reaching out of the machine; its quit()
    also removes the profile."""
    profile = tempfile.mkdtemp(prefix="vesk-chromium-")
    options = Options()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for argument in ["--headless", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--disable-dev-shm-usage", "--user-data-dir=" + profile,
                     "--window-size=%d,%d" % window]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox cannot run as root
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    try:
        chrome = webdriver.Chrome(service=Service(driver), options=options)
    except Exception:
        shutil.rmtree(profile, ignore_errors=True)
        raise
    quit_browser = chrome.quit

    def quit_and_clean():
        try:
            quit_browser()
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    chrome.quit = quit_and_clean
    return chrome


def wait_for(condition, timeout=10.0, what="the page"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # the element may be replaced while it is read
            last = error
        time.sleep(0.02)
    raise AssertionError("timed out waiting for %s (%s)" % (what, last))
