# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in a real Chromium over a real pass: rows update live, Go and Pause, a set's details,
a password question for an encrypted ZIP answered in the page, the set ends Done."""

import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import quilletweb  # noqa: E402

BINARY = FIXTURE = None
PASSWORD = "sesame-\u00d6ffne"
SETS = {"alpha.sfv", "beta.sfv", "holiday.par2", "secret.zip"}


class Page(unittest.TestCase):
    def setUp(self):
        self.program = quilletweb.Program(BINARY)
        self.addCleanup(self.program.close)
        self.driver, profile = browser.start()
        self.addCleanup(shutil.rmtree, profile, True)
        self.addCleanup(self.driver.quit)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, what, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        self.fail(f"timed out waiting for {what}\npage status: {self.text('status')}\n"
                  f"rows: {self.rows()}\noutput:\n{self.program.output()}")

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def rows(self):
        return self.js("""return [...document.querySelectorAll('#sets tbody tr')].map(
            tr => [tr.children[0].textContent, tr.children[1].textContent, tr.dataset.id])""")

    def status_of(self, name):
        return next((status for row, status, _ in self.rows() if row == name), None)

    def click(self, element_id):
        self.driver.find_element("id", element_id).click()

    def test_a_pass_in_the_page(self):
        p, d = self.program, self.driver
        d.get(f"{p.origin}/?token={p.token}")
        self.assertEqual(d.current_url, p.origin + "/", "the token leaves the address")
        # The first pass found an empty directory and counts down to the next one.
        self.wait(lambda: self.text("status").startswith("Restarting in "), "the countdown")
        self.js("window.quilletPageLoad = 1")  # gone if the page were loaded again
        quilletweb.make_fixture(FIXTURE, p.monitor, PASSWORD)
        self.click("stop")
        self.wait(lambda: self.text("go") == "Go" and self.text("status") == "Press Go to Process", "Stop")

        # Go: the rows come in and change as the pass goes, without a reload. The page's own
        # observer notes every status each row shows.
        self.js("""window.seen = {};
            new MutationObserver(() => {
              for (const tr of document.querySelectorAll('#sets tbody tr')) {
                const name = tr.children[0].textContent, status = tr.children[1].textContent;
                (window.seen[name] = window.seen[name] || []).includes(status) || window.seen[name].push(status);
              }
            }).observe(document.querySelector('#sets tbody'), {subtree: true, childList: true, characterData: true});""")
        self.click("go")
        # As the window does, Go asks whether to verify only; No is a full run.
        self.wait(lambda: self.js("return document.getElementById('prompt').open"), "the verify-only question")
        self.assertIn("verify files only", self.text("prompt-text"))
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "prompt-second")
        self.click("prompt-second")
        self.wait(lambda: {n for n, _, _ in self.rows()} == SETS and "Done" in {s for _, s, _ in self.rows()},
                  "the rows of the pass")

        # The ZIP's question is asked in the page; meanwhile Pause and Continue work.
        self.wait(lambda: self.js("return document.getElementById('prompt').open"), "the password question")
        self.assertIn("secret.txt", self.text("prompt-text"))
        self.wait(lambda: self.text("go") == "Pause", "the Pause caption")
        self.click("go")
        self.wait(lambda: self.text("go") == "Continue" and self.text("status") == "Paused", "Paused")
        self.click("go")
        self.wait(lambda: self.text("go") == "Pause" and self.text("status") == "Processing", "Processing")
        field = d.find_element("id", "prompt-password")
        self.assertEqual(field.get_attribute("type"), "password")
        field.send_keys(PASSWORD)
        self.click("prompt-ok")
        self.wait(lambda: self.status_of("secret.zip") == "Done", "secret.zip Done")
        self.wait(lambda: all(status == "Done" for _, status, _ in self.rows()), "every set Done")
        seen = self.js("return window.seen")
        self.assertEqual(set(seen), SETS)
        self.assertIn("Extracting (1/2)", seen["secret.zip"])
        self.assertEqual(seen["secret.zip"][-1], "Done")
        self.assertFalse(self.js("return document.getElementById('prompt').open"))

        # A set's details, opened with a click on its row.
        row = d.find_element("css selector", '#sets tbody tr[data-id="%s"]' %
                             next(i for n, _, i in self.rows() if n == "secret.zip"))
        row.click()
        self.wait(lambda: "secret.txt" in self.text("details-text"), "the details of secret.zip")
        self.assertEqual(self.text("details-title"), "secret.zip")
        # And with the keyboard: Enter on a focused row.
        other = d.find_element("css selector", '#sets tbody tr[data-id="%s"]' %
                               next(i for n, _, i in self.rows() if n == "alpha.sfv"))
        other.send_keys(Keys.ENTER)
        self.wait(lambda: self.text("details-title") == "alpha.sfv" and "alpha-1.bin" in self.text("details-text"),
                  "the details of alpha.sfv")
        self.assertEqual(self.js("return window.quilletPageLoad"), 1)
        self.assertTrue(os.path.exists(os.path.join(p.monitor, "secret", "secret.txt")))
        for text in (p.output(), p.trace()):
            self.assertNotIn("sesame", text)

        # A phone-sized window: nothing runs off the side.
        d.set_window_size(390, 844)
        self.assertLessEqual(self.js("return document.documentElement.scrollWidth"),
                             self.js("return window.innerWidth"))


if __name__ == "__main__":
    if not browser.find_chromium():
        print("SKIPPED: chromium is not installed (tools/setup.sh installs it)")
        sys.exit(browser.SKIP)
    if not browser.localhost_resolves():
        print("SKIPPED: the name localhost does not resolve here (no /etc/hosts entry), "
              "and chromedriver reaches Chromium by that name")
        sys.exit(browser.SKIP)
    browser.import_selenium()
    from selenium.webdriver.common.keys import Keys
    BINARY, FIXTURE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
