"""Headless Chromium driven by Selenium, for the HTML pages' tests and bench/html_sweep.py.

The browser is $ORVELT_CHROMIUM or the first of chromium, chromium-browser, google-chrome on
PATH; its driver $ORVELT_CHROMEDRIVER or chromedriver on PATH (Debian: chromium,
chromium-driver, python3-selenium). missing() says what is not there, for a skip.
"""

import os
import shutil
import tempfile

BROWSERS = ("chromium", "chromium-browser", "google-chrome")


def _browser():
    named = os.environ.get("ORVELT_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else None
    return next((p for p in map(shutil.which, BROWSERS) if p), None)


def _driver():
    named = os.environ.get("ORVELT_CHROMEDRIVER")
    if named:
        return named if os.access(named, os.X_OK) else None
    return shutil.which("chromedriver")


def missing():
    """Why no browser test can run here ("" when one can)."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "needs Selenium (Debian: python3-selenium; scripts/install-deps.sh installs it)"
    if _browser() is None:
        return ("needs Chromium (Debian: chromium; or ORVELT_CHROMIUM naming a browser; "
                "scripts/install-deps.sh installs it)")
    if _driver() is None:
        return ("needs ChromeDriver (Debian: chromium-driver; or ORVELT_CHROMEDRIVER; "
                "scripts/install-deps.sh installs it)")
    return ""


class Browser:
    """One headless browser with a fresh profile, its console and network logged; close() it
    (or use with)."""

    def __init__(self, width=1400, height=1000):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="orvelt-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = _browser()
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={self.profile}",
                     f"--window-size={width},{height}"):
            options.add_argument(flag)
        if os.geteuid() == 0:  # Chromium's sandbox refuses root; users are not root
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service(_driver()), options=options)
        self.driver.set_page_load_timeout(60)
        self.driver.set_script_timeout(60)
        self.driver.get("about:blank")  # what the browser's own start page asked is not ours
        self.console()
        self.requests()

    def open(self, path):
        """Opens a page file; drops the logs of what came before."""
        self.console()
        self.requests()
        self.driver.get("file://" + os.path.abspath(path))

    def console(self):
        """The console's entries since the last call: [(level, message)]."""
        return [(e["level"], e["message"]) for e in self.driver.get_log("browser")]

    def requests(self):
        """The URLs the page asked for since the last call (from the network log)."""
        import json

        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        return urls

    def run(self, script, *args):
        return self.driver.execute_script(script, *args)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
