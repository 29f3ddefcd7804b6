# Fixtures of the panel's tests: simulated instruments (`bertkit sim` processes, each on
# a loopback address of its own), the panel (`bertkit serve`) and a headless Chromium.
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import time

import pytest

BERTKIT = os.environ.get("BERTKIT_CLI", "bertkit")
ARTEFACTS = os.environ.get("PANEL_ARTEFACTS", os.path.join(os.getcwd(), "panel-artefacts"))


def wait_for(condition, timeout, what, step=0.05):
    """Polls `condition` until it returns a true value; fails the test with `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(step)


def free_loopback_address():
    """A 127.x.y.z address whose instrument port nobody listens on (tests run in parallel)."""
    rng = random.SystemRandom()
    for _ in range(64):
        address = "127.%d.%d.%d" % (rng.randint(1, 254), rng.randint(1, 254), rng.randint(2, 254))
        with socket.socket() as s:
            try:
                s.bind((address, 6653))
                return address
            except OSError:
                continue
    raise RuntimeError("no free loopback address")


def port_open(address, port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex((address, port)) == 0


class Simulator:
    """`bertkit sim` on one loopback address: every channel powers up on pattern 3."""

    def __init__(self, options):
        self.address = free_loopback_address()
        self.options = list(options)
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen([BERTKIT, "sim", "--listen", self.address, "--quiet"] + self.options,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for(lambda: port_open(self.address, 6653) or self.process.poll() is not None, 10,
                 "the simulator on " + self.address)
        assert self.process.poll() is None, self.process.stderr.read().decode()

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(5)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Panel:
    """`bertkit serve` with the given options; its start line read as JSON."""

    def __init__(self, options):
        self.process = subprocess.Popen([BERTKIT, "serve", "--json"] + list(options),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("bertkit serve did not start: " + self.process.stderr.read())
        self.start = json.loads(line)
        self.url = self.start["url"]
        self.port = self.start["port"]

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("bertkit serve did not stop within 10 s of the signal")
        return code, self.process.stderr.read()

    def cpu_seconds(self):
        """CPU time of the process so far, every thread's (the scheduler's nanoseconds;
        threads that ended are counted in /proc/PID/stat only, in clock ticks)."""
        total = 0
        task = "/proc/%d/task" % self.process.pid
        for tid in os.listdir(task):
            try:
                with open(os.path.join(task, tid, "schedstat")) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
        return total / 1e9


def chromium_paths():
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return chromium, driver


@pytest.fixture(scope="session")
def artefacts():
    os.makedirs(ARTEFACTS, exist_ok=True)
    return ARTEFACTS


@pytest.fixture(scope="session")
def browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        pytest.skip("python3-selenium is not installed (./run.sh installs it): no browser test")
    chromium, driver = chromium_paths()
    if not (os.access(chromium, os.X_OK) and os.access(driver, os.X_OK)):
        pytest.skip("chromium and chromium-driver are not installed (./run.sh installs them): no browser test")
    options = Options()
    options.binary_location = chromium
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1280,1600", "--no-first-run", "--no-default-browser-check",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--disable-extensions", "--disable-features=Translate,OptimizationHints,MediaRouter",
              "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        d = webdriver.Chrome(service=Service(driver), options=options)
    except Exception as e:  # the browser cannot start here
        pytest.skip("headless Chromium cannot start: %s" % str(e).splitlines()[0])
    d.set_page_load_timeout(20)
    yield d
    d.quit()
