#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes docs/web.png: the web page in headless Chromium during a real pass over the web tests'
small monitor directory, the encrypted ZIP's password question open.

Usage: tools/web-screenshot.py [BUILD_DIR]   (default build/dev; needs its quillet and webfixture)
"""

import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import browser  # noqa: E402
import quilletweb  # noqa: E402


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "dev")
    binary = os.path.join(build, "src", "cli", "quillet")
    fixture = os.path.join(build, "tests", "web", "webfixture")
    if not browser.find_chromium():
        sys.exit("chromium is not installed (tools/setup.sh installs it)")
    browser.import_selenium()
    home = tempfile.mkdtemp(prefix="quillet-home-")
    program = quilletweb.Program(binary, monitor=os.path.join(home, "Downloads"),
                                 prepare=lambda monitor: quilletweb.make_fixture(fixture, monitor, "pw"))
    driver, profile = browser.start(900, 620)
    try:
        driver.get(f"{program.origin}/?token={program.token}")
        deadline = time.monotonic() + 30
        while not driver.execute_script("return document.getElementById('prompt').open"):
            if time.monotonic() > deadline:
                sys.exit("the password question did not come:\n" + program.output())
            time.sleep(0.05)
        # The first finished row's details, as a click shows them.
        driver.execute_script("arguments[0].click()", driver.find_element("css selector", "#sets tbody tr"))
        time.sleep(0.5)
        driver.execute_script("document.activeElement.blur()")
        out = os.path.join(ROOT, "docs", "web.png")
        driver.save_screenshot(out)
        print("wrote", out)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        program.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
