#!/usr/bin/python3
"""The acceptor daemon's pages as a browser shows them: headless chromium
driven through WebDriver. Usage: http_browser.py HTTP_PORT VERB_PORT.
Exits 0 when every check holds; prints what failed otherwise."""
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

http_port, verb_port = sys.argv[1], sys.argv[2]
base = "http://127.0.0.1:%s" % http_port
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


profile = tempfile.mkdtemp(prefix="rvqbrowser.")
opts = Options()
opts.binary_location = "/usr/bin/chromium"
for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
            "--user-data-dir=" + profile):
    opts.add_argument(arg)
opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
driver.set_page_load_timeout(60)
try:
    # The root leads to the backup-archive client's page.
    driver.get(base + "/")
    check(driver.current_url == base + "/BACLIENT", "/ went to " + driver.current_url)

    # The applet page: its scripts run without an error and its parameters
    # carry the verb port and empty credentials.
    driver.get(base + "/ADMIN/someone/token/BACLIENT")
    # Only the page's own scripts count: a missing favicon is not its error.
    errors = [e for e in driver.get_log("browser")
              if e["level"] == "SEVERE" and e.get("source") != "network"]
    check(not errors, "script errors on the applet page: %r" % errors)
    params = driver.find_elements(By.CSS_SELECTOR, "param")
    values = {}
    for p in params:
        values.setdefault(p.get_attribute("name"), []).append(p.get_attribute("value"))
    check(values.get("tcpp") and set(values["tcpp"]) == {verb_port},
          "tcpp parameters %r, verb port %s" % (values.get("tcpp"), verb_port))
    # Which of the page's tags the browser makes elements of is its own
    # choice (the others stay text); every one it made is checked.
    check(values.get("loginID") and set(values["loginID"]) == {""}, "loginID %r" % values.get("loginID"))
    check(values.get("sec_token") and set(values["sec_token"]) == {""},
          "sec_token %r" % values.get("sec_token"))
    check("someone" not in driver.page_source, "the login id reached the page")

    # The hub: the client link, the HSM line and the banner image.
    driver.get(base + "/MAIN")
    body = driver.find_element(By.TAG_NAME, "body").text
    check("Quelm Stovarn Backup/Archive client" in body, "no client link on /MAIN: " + body)
    check("Quelm Stovarn HSM client - Not installed" in body, "no HSM line on /MAIN: " + body)
    link = driver.find_element(By.LINK_TEXT, "Quelm Stovarn Backup/Archive client")
    check(link.get_attribute("href") == base + "/BACLIENT", "link to " + link.get_attribute("href"))
    img = driver.find_element(By.TAG_NAME, "img")
    check(driver.execute_script("return arguments[0].complete && arguments[0].naturalWidth", img) == 1,
          "the banner image did not load")
    check(driver.title != "", "the hub has no title")

    # A help page from the help library.
    driver.get(base + "/BACLIENT/WCHELP/en_US/index.htm")
    check(driver.find_element(By.TAG_NAME, "h1").text == "Help index", "the help page did not render")
finally:
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
