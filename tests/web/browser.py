# SPDX-License-Identifier: GPL-3.0-or-later
"""Debian's Chromium under chromium-driver and Selenium, headless, with a fresh profile."""

import os
import shutil
import socket
import sys
import tempfile

SKIP = 77


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def localhost_resolves():
    """chromedriver reaches its own service and Chromium's DevTools at "localhost"."""
    try:
        return bool(socket.getaddrinfo("localhost", None))
    except OSError:
        return False


def import_selenium():
    """Selenium from Debian's python3-selenium, also when another python3 comes first on PATH."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        system = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system):
            os.execv(system, [system, *sys.argv])
        raise


def start(width=1100, height=800):
    """(driver, profile directory); the caller quits the driver and removes the directory."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="quillet-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = find_chromium()
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, f"--window-size={width},{height}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    return driver, profile
