"""The web console in a real headless Chromium: signing in, the tree, search, values of odd bytes
shown as text, an edit read back with veskcfg, a change made elsewhere appearing without a
reload, the history of a change, removing a group, and the refusal without the token.

    usage: console_browser_test.py VESKCFG SCREENSHOT_FOLDER
Screenshots of the main views go to SCREENSHOT_FOLDER, for a person to look at."""

import os
import sys
import unittest

from selenium.webdriver.common.by import By

from console_support import TOKEN, Console, browser, wait_for

PROGRAM = None
SHOTS = None

ODD_NAME = "<img src=x onerror=window.__pwned=1>"
ODD_VALUE = b"a\xffb\x1bc\n<b>bold</b>"


class ConsoleInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Console(PROGRAM)
        c = cls.console
        c.veskcfg("set", "net", "port", "443")
        c.veskcfg("set", "net/tls", "cert", "/etc/net.pem")
        c.veskcfg("set", "db", "host", "db1.example")
        c.veskcfg("set", "odd", ODD_NAME.encode(), ODD_VALUE)
        c.veskcfg("set", "odd", "long", "x" * 1000)
        c.veskcfg("set", "tmp/inner", "p", "1")
        c.start()
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.console.close()

    # Helpers --------------------------------------------------------------------------------

    def sign_in(self):
        d = self.driver
        d.get(self.console.url)
        wait_for(lambda: not d.find_element(By.ID, "login").get_attribute("hidden")
                 or d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"), what="the page")
        if d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") != "true":
            d.find_element(By.ID, "token").send_keys(TOKEN)
            d.find_element(By.ID, "login-button").click()
        wait_for(lambda: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "true",
                 what="the signed-in page")
        wait_for(lambda: d.find_element(By.ID, "live").text == "live", what="the live stream")

    def node(self, name):
        for label in self.driver.find_elements(By.CSS_SELECTOR, "#tree .group-name"):
            if label.text == name:
                return label.find_element(By.XPATH, "./..")
        return None

    def open_group(self, *names):
        """Expands the tree down to names[-1] and shows that group."""
        for i, name in enumerate(names):
            node = wait_for(lambda: self.node(name), what="group " + name)
            if i + 1 < len(names):
                toggle = node.find_element(By.CSS_SELECTOR, ".toggle")
                if toggle.text == "▸":
                    toggle.click()
        wait_for(lambda: self.node(names[-1]), what="group " + names[-1]).find_element(
            By.CSS_SELECTOR, ".group-name").click()
        title = "/vesk/" + "".join(n + "/" for n in names)
        wait_for(lambda: self.driver.find_element(By.ID, "group-title").text == title,
                 what="the group " + title)

    def row(self, name):
        for row in self.driver.find_elements(By.CSS_SELECTOR, "#params-body tr"):
            if row.find_element(By.CSS_SELECTOR, ".name").text == name:
                return row
        return None

    def value_of(self, name):
        row = self.row(name)
        return row.find_element(By.CSS_SELECTOR, ".value").text if row else None

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(SHOTS, name + ".png"))

    def fetch_status(self, path):
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then((r) => done(r.status), () => done(-1));", path)

    # Tests ----------------------------------------------------------------------------------

    def test_refused_without_the_token(self):
        d = self.driver
        d.delete_all_cookies()
        d.get(self.console.url)
        wait_for(lambda: d.find_element(By.ID, "login").is_displayed(), what="the sign-in form")
        self.assertFalse(d.find_element(By.ID, "console").is_displayed())
        self.assertEqual(self.fetch_status("/api/v1/group"), 401)
        self.assertEqual(self.fetch_status("/api/v1/events"), 401)
        d.find_element(By.ID, "token").send_keys("not-the-token-at-all")
        d.find_element(By.ID, "login-button").click()
        wait_for(lambda: "not a token" in d.find_element(By.ID, "login-error").text,
                 what="the refusal")
        self.assertFalse(d.find_element(By.ID, "console").is_displayed())
        self.shot("sign-in")
        self.sign_in()
        self.assertEqual(self.fetch_status("/api/v1/group"), 200)

    def test_expand_the_tree_and_show_a_group(self):
        self.sign_in()
        self.open_group("net", "tls")
        self.assertEqual(self.value_of("cert"), "/etc/net.pem")
        self.open_group("net")
        self.assertEqual(self.value_of("port") is not None, True)
        self.shot("tree-and-group")

    def test_odd_bytes_and_markup_show_as_text(self):
        self.sign_in()
        self.open_group("odd")
        row = wait_for(lambda: self.row(ODD_NAME), what="the parameter named like markup")
        value = row.find_element(By.CSS_SELECTOR, ".value")
        self.assertEqual(value.text, "a\\xffb\\x1bc\\n<b>bold</b>")
        escapes = [e.text for e in value.find_elements(By.CSS_SELECTOR, ".esc")]
        self.assertEqual(escapes, ["\\xff", "\\x1b", "\\n"])
        self.assertEqual(value.find_elements(By.TAG_NAME, "b"), [])
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#params img"), [])
        self.assertIsNone(self.driver.execute_script("return window.__pwned"))
        # A long value is folded until asked for.
        folded = self.row("long").find_element(By.CSS_SELECTOR, ".value")
        self.assertIn("(1000 bytes) show all", folded.text)
        self.assertLess(len(folded.text), 400)
        folded.find_element(By.CSS_SELECTOR, "button.fold").click()
        self.assertEqual(self.row("long").find_element(By.CSS_SELECTOR, ".value").text, "x" * 1000)
        self.shot("odd-bytes")

    def test_search_paths_and_values(self):
        self.sign_in()
        box = self.driver.find_element(By.ID, "search")
        box.clear()
        box.send_keys("DB1\n")
        results = wait_for(lambda: [r.text for r in self.driver.find_elements(By.CSS_SELECTOR, "#results-list li")],
                           what="the search results")
        self.assertEqual(len(results), 1)
        self.assertIn("/vesk/db/host", results[0])
        self.assertIn("db1.example", results[0])
        self.shot("search")
        self.driver.find_element(By.CSS_SELECTOR, "#results-list li").click()
        wait_for(lambda: self.driver.find_element(By.ID, "group-title").text == "/vesk/db/",
                 what="the group of the match")

    def test_edit_read_back_and_history(self):
        self.sign_in()
        self.open_group("net")
        row = wait_for(lambda: self.row("port"), what="the port")
        before = self.value_of("port")
        row.find_element(By.XPATH, ".//button[text()='Edit']").click()
        box = wait_for(lambda: self.row("port").find_element(By.TAG_NAME, "textarea"), what="the editor")
        box.clear()
        box.send_keys("8443")
        self.row("port").find_element(By.XPATH, ".//button[text()='Save']").click()
        wait_for(lambda: self.value_of("port") == "8443", what="the saved value")
        self.assertEqual(self.console.veskcfg("get", "net", "port").stdout, b"8443\n")
        # The history of the group: the change, with who made it for whom; undoing its change
        # set, after asking, puts the value back.
        history = self.driver.find_element(By.ID, "history")
        wait_for(lambda: "8443" in history.text, what="the change in the history")
        self.assertIn("/vesk/net/port", history.text)
        self.assertIn("operator (as ", history.text)
        self.shot("edit-and-history")
        # The history is drawn again as changes come, so each use finds the newest item afresh.
        newest = lambda: history.find_element(By.CSS_SELECTOR, ".changeset-item")
        wait_for(lambda: "8443" in newest().text, what="the edit as the newest change set")
        click = lambda label: newest().find_element(By.XPATH, ".//button[text()='%s']" % label).click() or True
        wait_for(lambda: click("Diff"), what="the Diff button")
        diff = self.driver.find_element(By.ID, "changeset-body")
        wait_for(lambda: "8443" in diff.text, what="the diff of the change set")
        self.assertIn(before, diff.text)
        wait_for(lambda: click("Undo"), what="the Undo button")
        wait_for(lambda: self.driver.switch_to.alert, what="the question").accept()
        wait_for(lambda: self.value_of("port") == before, what="the value put back")
        self.assertEqual(self.console.veskcfg("get", "net", "port").stdout,
                         before.encode() + b"\n")
        # An edit over a change made meanwhile elsewhere is refused, and says so. The undo's own
        # change may still redraw the table, so the Edit button is found as the others are.
        edit = lambda: self.row("port").find_element(By.XPATH, ".//button[text()='Edit']").click() or True
        wait_for(edit, what="the Edit button")
        box = wait_for(lambda: self.row("port").find_element(By.TAG_NAME, "textarea"), what="the editor")
        self.console.veskcfg("set", "net", "port", "7000")
        box.clear()
        box.send_keys("7001")
        save = lambda: self.row("port").find_element(By.XPATH, ".//button[text()='Save']").click() or True
        wait_for(save, what="the Save button")
        wait_for(lambda: "changed this parameter" in self.driver.find_element(By.ID, "message").text,
                 what="the refusal of the edit")
        wait_for(lambda: self.value_of("port") == "7000", what="the value that won")
        self.assertEqual(self.console.veskcfg("get", "net", "port").stdout, b"7000\n")

    def test_a_change_made_elsewhere_appears_without_reload(self):
        self.sign_in()
        self.open_group("net")
        wait_for(lambda: self.row("port"), what="the port")
        self.driver.execute_script("window.__samePage = true")
        self.console.veskcfg("set", "net", "port", "9999")
        wait_for(lambda: self.value_of("port") == "9999", timeout=10, what="the live change")
        self.console.veskcfg("set", "net", "added", "new")
        wait_for(lambda: self.value_of("added") == "new", timeout=10, what="the live addition")
        toggle = self.node("net").find_element(By.CSS_SELECTOR, ".toggle")
        if toggle.text == "▸":
            toggle.click()
        wait_for(lambda: self.node("tls"), what="the sub-groups of net")
        self.console.veskcfg("set", "net/fresh", "p", "1")
        wait_for(lambda: self.node("fresh"), timeout=10, what="the new group in the tree")
        self.console.veskcfg("unset", "net", "added")
        wait_for(lambda: self.row("added") is None, timeout=10, what="the live removal")
        self.assertTrue(self.driver.execute_script("return window.__samePage === true"))

    def test_add_a_parameter_and_remove_a_group_after_asking(self):
        self.sign_in()
        self.open_group("tmp", "inner")
        self.driver.find_element(By.ID, "add-name").send_keys("added")
        self.driver.find_element(By.ID, "add-value").send_keys("v 1")
        self.driver.find_element(By.CSS_SELECTOR, "#add-form button").click()
        wait_for(lambda: self.value_of("added") == "v 1", what="the added parameter")
        self.assertEqual(self.console.veskcfg("get", "tmp/inner", "added").stdout, b"v 1\n")
        self.open_group("tmp")
        # Declining the question removes nothing.
        self.driver.find_element(By.ID, "remove-group").click()
        alert = wait_for(lambda: self.driver.switch_to.alert, what="the question")
        self.assertIn("/vesk/tmp/", alert.text)
        alert.dismiss()
        self.assertEqual(self.console.veskcfg("get", "tmp/inner", "p").stdout, b"1\n")
        self.driver.find_element(By.ID, "remove-group").click()
        wait_for(lambda: self.driver.switch_to.alert, what="the question").accept()
        wait_for(lambda: self.driver.find_element(By.ID, "group-title").text == "/vesk/",
                 what="the root after the removal")
        wait_for(lambda: self.node("tmp") is None, what="the group gone from the tree")
        self.assertNotIn(b"tmp", self.console.veskcfg("groups").stdout)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PROGRAM = os.path.abspath(sys.argv[1])
    SHOTS = os.path.abspath(sys.argv[2])
    os.makedirs(SHOTS, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
