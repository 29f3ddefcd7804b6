#!/usr/bin/python3
"""The panel's cost: CPU of the `bertkit serve` process per instrument at one reading a
second, with one event stream open (as one page), for 1, 4 and 8 simulated instruments.
A measurement, not a test: run it by hand,
    BERTKIT_CLI=build/tools/bertkit tests/panel/measure_panel.py [SECONDS]
and it prints one JSON line per instrument count."""
import http.client
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conftest import Panel, Simulator, wait_for  # noqa: E402


def stream(port, stop, counter):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request("GET", "/api/events")
    r = c.getresponse()
    while not stop.is_set():
        line = r.fp.readline()
        if not line:
            break
        if line.startswith(b"event: instrument"):
            counter[0] += 1
    c.close()


def measure(count, seconds):
    sims = [Simulator([]) for _ in range(count)]
    args = []
    for s in sims:
        args += ["--host", s.address]
    panel = Panel(args + ["--listen", "127.0.0.1:0", "--interval", "1"])
    try:
        def all_live():
            c = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=5)
            c.request("GET", "/api/instruments")
            d = json.loads(c.getresponse().read())
            return all(i["state"] == "live" and i["readings"] >= 1 for i in d["instruments"])
        wait_for(all_live, 30, "every instrument live")
        stop, counter = threading.Event(), [0]
        t = threading.Thread(target=stream, args=(panel.port, stop, counter), daemon=True)
        t.start()
        time.sleep(1)
        cpu0, t0 = panel.cpu_seconds(), time.monotonic()
        time.sleep(seconds)
        cpu1, t1 = panel.cpu_seconds(), time.monotonic()
        stop.set()
        elapsed = t1 - t0
        return {"instruments": count, "seconds": round(elapsed, 1),
                "cpu_percent": round(100 * (cpu1 - cpu0) / elapsed, 2),
                "cpu_ms_per_instrument_second": round(1000 * (cpu1 - cpu0) / elapsed / count, 2),
                "events_per_second": round(counter[0] / (elapsed + 1), 2)}
    finally:
        panel.stop()
        for s in sims:
            s.stop()


if __name__ == "__main__":
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    for n in (1, 4, 8):
        print(json.dumps(measure(n, seconds)), flush=True)
