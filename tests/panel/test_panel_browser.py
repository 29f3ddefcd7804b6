# The panel in a real headless Chromium against two simulated instruments: the live BER
# the page shows is the error ratio each simulated channel was given, the eye and the
# bathtub drawn on demand have the opening and the jitter of the simulated link, an
# instrument that dies shows as lost while the other keeps updating, and comes back.
# Each step leaves a screenshot (PNG) in the build tree's panel-artefacts folder.
import json
import math
import os
import signal
import statistics
import subprocess
import time

import pytest

from conftest import BERTKIT, Panel, Simulator, wait_for

# Instrument 0: four channels with their own error ratios (channel 2 counts at the
# signal model's ratio at its sampling point: none); channel 1 has a link of its own.
RATIOS_A = {0: 1e-6, 1: 2e-5, 3: 3e-7}
LINK_A1 = {"rj": 1.2, "dj": 9.0, "noise": 5.0, "amplitude": 300.0}
LINE_RATE = 10.3125
# Instrument 1: 1e-9 on every channel but channel 2, where errors are inserted.
RATIO_B = 1e-9


def tolerance(ratio, bits):
    """How far a BER read from the counters may lie from the ratio the simulator counts at:
    the counters' timer counts whole milliseconds (bits are worked out from it), and the
    error count is whole errors."""
    bits_per_ms = LINE_RATE * 1e6
    return (1.0 + ratio * bits_per_ms) / bits


def sim_a_options():
    # The jitter of channel 1 is compared with the ideal model's RJ and DJ.
    o = ["--ideal"]
    for ch, r in RATIOS_A.items():
        o += ["--error-ratio", "%d=%g" % (ch, r)]
    o += ["--rj", "1=%g" % LINK_A1["rj"], "--dj", "1=%g" % LINK_A1["dj"], "--noise", "1=%g" % LINK_A1["noise"],
          "--amplitude", "1=%g" % LINK_A1["amplitude"]]
    return o


@pytest.fixture(scope="module")
def scene(browser, artefacts, tmp_path_factory):
    profiles = str(tmp_path_factory.mktemp("clk")) + "/"
    sim_a = Simulator(sim_a_options())
    # Instrument 1 writes its clock-profile images for the page's line-rate change.
    sim_b = Simulator(["--error-ratio", "%g" % RATIO_B, "--error-ratio", "2=0", "--write-profiles", profiles])
    panel = Panel(["--host", sim_a.address, "--host", sim_b.address, "--listen", "127.0.0.1:0",
                   "--interval", "0.5", "--profiles", profiles])
    started = time.monotonic()
    cpu_start = panel.cpu_seconds()
    browser.set_window_size(1280, 1600)
    browser.get(panel.url)
    yield {"a": sim_a, "b": sim_b, "panel": panel, "browser": browser, "dir": artefacts,
           "started": started, "cpu_start": cpu_start, "measured": {}}
    for s in (sim_a, sim_b):
        s.stop()
    panel.stop()


def js(scene, script, *args):
    return scene["browser"].execute_script(script, *args)


def card_state(scene, n):
    return js(scene, """
      const c = document.querySelector('[data-instrument="' + arguments[0] + '"]');
      if (!c) return null;
      const rows = {};
      for (const tr of c.querySelectorAll('tbody tr')) {
        const f = {};
        for (const td of tr.querySelectorAll('td')) f[td.dataset.field] = {text: td.textContent, value: td.dataset.value};
        rows[tr.dataset.channel] = f;
      }
      return {state: c.dataset.state, readings: Number(c.dataset.readings || 0), readAt: Number(c.dataset.readAt || 0),
              stateText: c.querySelector('.state').textContent, lost: c.querySelector('.lost').textContent, rows};
    """, n)


def shot(scene, name):
    path = os.path.join(scene["dir"], name)
    scene["browser"].save_screenshot(path)
    return path


def number(v):
    return float(v) if v not in (None, "") else float("nan")


def test_live_ber_equals_the_error_ratio_each_channel_was_given(scene):
    for n in (0, 1):
        wait_for(lambda: (card_state(scene, n) or {}).get("state") == "live" and card_state(scene, n)["readings"] >= 3,
                 20, "instrument %d live with readings" % n)
    first = card_state(scene, 0)["readings"]
    wait_for(lambda: card_state(scene, 0)["readings"] >= first + 2, 5, "two more readings (an update at least once a second)")
    shot(scene, "01-live.png")
    a = card_state(scene, 0)
    for ch in range(4):
        row = a["rows"][str(ch)]
        assert row["locked"]["value"] == "true", "channel %d is not locked" % ch
        bits = number(row["bits"]["value"])
        ber = number(row["ber"]["value"])
        truth = RATIOS_A.get(ch, 0.0)
        assert bits > 1e9
        assert abs(ber - truth) <= tolerance(truth, bits), "channel %d: page %g, simulator %g" % (ch, ber, truth)
        shown = row["ber"]["text"]
        assert shown == "0" if truth == 0 else abs(float(shown) - truth) <= 0.005 * truth, shown
        upper = number(row["ber_upper"]["value"])
        assert upper >= ber and upper > 0
        # A limit of 1e-12 is broken by every channel that counts errors; error-free ones
        # need 3e12 bits to pass.
        assert row["verdict"]["value"] == ("fail" if truth > 0 else "undecided"), (ch, row["verdict"])
        assert row["pattern"]["value"] == "3"
    b = card_state(scene, 1)
    for ch in (0, 1, 3):
        row = b["rows"][str(ch)]
        bits, ber = number(row["bits"]["value"]), number(row["ber"]["value"])
        assert abs(ber - RATIO_B) <= tolerance(RATIO_B, bits), (ch, ber)


def q_inverse(p):
    return statistics.NormalDist().inv_cdf(1.0 - p)


def measure(scene, n, channel, kind, timeout=30):
    js(scene, "document.querySelector('[data-instrument=\"%d\"] tr[data-channel=\"%d\"] button[data-measure=\"%s\"]').click()"
       % (n, channel, kind))
    wait_for(lambda: js(scene, "const s = document.getElementById('measurement'); return s.dataset.kind === arguments[0] && s.dataset.state !== 'running' ? s.dataset.state : null", kind),
             timeout, kind + " drawn")
    state = js(scene, "return document.getElementById('measurement').dataset.state")
    status = js(scene, "return document.getElementById('measurement-status').textContent")
    values = js(scene, "const o = {}; for (const dd of document.querySelectorAll('#measurement-numbers dd[data-key]')) o[dd.dataset.key] = dd.dataset.value; return o;")
    return state, status, values


def test_eye_drawn_on_demand_has_the_opening_of_the_simulated_link(scene):
    state, status, values = measure(scene, 0, 1, "eye")
    assert state == "done", status
    js(scene, "document.getElementById('measurement').scrollIntoView()")
    shot(scene, "02-eye.png")
    ui = 1000.0 / LINE_RATE
    threshold = 1e-3
    width = ui - LINK_A1["dj"] - 2 * LINK_A1["rj"] * q_inverse(threshold)
    height = LINK_A1["amplitude"] - 2 * LINK_A1["noise"] * q_inverse(threshold)
    phase_code, offset_code = ui / 129, 1.5
    canvas = js(scene, "const c = document.getElementById('measurement-plot'); return {w: c.dataset.drawnWidthPs, h: c.dataset.drawnHeightMv}")
    # The rectangle drawn is the opening reported, within a pixel; both are the model's
    # opening within one scan step at each edge.
    assert abs(float(canvas["w"]) - float(values["width_ps"])) < 1.5, (canvas, values)
    assert abs(float(canvas["h"]) - float(values["height_mv"])) < 4.0, (canvas, values)
    assert abs(float(values["width_ps"]) - width) <= 2 * phase_code, (values, width)
    assert abs(float(values["height_mv"]) - height) <= 2 * offset_code, (values, height)
    # A mask well inside the opening passes; one wider than the opening fails.
    cx = float(js(scene, "return document.getElementById('measurement-plot').dataset.centrePs"))
    cy = float(js(scene, "return document.getElementById('measurement-plot').dataset.centreMv"))
    for half_width, verdict in ((0.3 * width, "pass"), (0.6 * width, "fail")):
        w, h = half_width, 0.3 * height
        mask = [cx - w, cx - w / 2, cx + w / 2, cx + w, cx - 0.75 * w, cx + 0.75 * w, cy, cy - h, cy + h,
                cy - 3 * h, cy + 3 * h, cy - h / 2, cy + h / 2]
        js(scene, "document.getElementById('mask').value = arguments[0]", " ".join("%.3f" % v for v in mask))
        state, status, values = measure(scene, 0, 1, "eye")
        assert state == "done", status
        assert values["mask_verdict"] == verdict, (half_width, values)
        assert (int(values["mask_violations"]) == 0) == (verdict == "pass"), values
        if verdict == "fail":
            shot(scene, "02-eye-mask.png")
    js(scene, "document.getElementById('mask').value = ''")
    scene["measured"]["eye"] = {"width_ps": float(values["width_ps"]), "truth_width_ps": width,
                                "height_mv": float(values["height_mv"]), "truth_height_mv": height}


def test_bathtub_drawn_on_demand_has_the_jitter_of_the_simulated_link(scene):
    state, status, values = measure(scene, 0, 1, "bathtub")
    assert state == "done", status
    js(scene, "document.getElementById('measurement').scrollIntoView()")
    shot(scene, "03-bathtub.png")
    assert abs(float(values["rj"]) - LINK_A1["rj"]) <= 0.1 * LINK_A1["rj"], values
    assert abs(float(values["dj"]) - LINK_A1["dj"]) <= 0.1 * LINK_A1["dj"], values
    tj = LINK_A1["dj"] + 2 * q_inverse(1e-12) * LINK_A1["rj"]
    assert abs(float(values["tj"]) - tj) <= 0.05 * tj, values
    scene["measured"]["bathtub"] = {k: float(v) for k, v in values.items() if v not in (None, "")}


def test_a_dead_instrument_shows_as_lost_while_the_other_keeps_updating(scene):
    js(scene, "window.scrollTo(0, 0)")
    scene["a"].kill()
    killed = time.monotonic()
    wait_for(lambda: card_state(scene, 0)["state"] == "lost", 10, "instrument 0 shown as lost")
    scene["measured"]["lost_shown_after_s"] = round(time.monotonic() - killed, 3)
    before = card_state(scene, 1)["readings"]
    wait_for(lambda: card_state(scene, 1)["readings"] >= before + 3, 5, "instrument 1 updating while 0 is lost")
    a = card_state(scene, 0)
    assert a["state"] == "lost" and "lost" in a["stateText"] and a["lost"].startswith("lost:"), a
    assert card_state(scene, 1)["state"] == "live"
    shot(scene, "04-lost.png")


def test_the_restarted_instrument_comes_back(scene):
    scene["a"].start()
    restarted = time.monotonic()
    wait_for(lambda: card_state(scene, 0)["state"] == "live", 15, "instrument 0 back")
    scene["measured"]["back_after_s"] = round(time.monotonic() - restarted, 3)
    r = card_state(scene, 0)["readings"]
    wait_for(lambda: card_state(scene, 0)["readings"] >= r + 2, 5, "instrument 0 updating again")
    a = card_state(scene, 0)
    bits = number(a["rows"]["0"]["bits"]["value"])
    assert abs(number(a["rows"]["0"]["ber"]["value"]) - RATIOS_A[0]) <= tolerance(RATIOS_A[0], bits)
    shot(scene, "05-back.png")


def test_update_latency_from_a_simulator_change_to_the_page(scene):
    """Errors inserted into instrument 1's channel 2 (by another connection, as a second
    program would) appear on the page: the time each took is kept as a measurement."""
    latencies = []
    for _ in range(5):
        before = int(card_state(scene, 1)["rows"]["2"]["errors"]["value"])
        subprocess.run([BERTKIT, "reg", "write", "--host", scene["b"].address, "--target", "2", "--address", "523",
                        "--value", "255"], check=True, stdout=subprocess.DEVNULL)
        inserted = time.monotonic()
        wait_for(lambda: int(card_state(scene, 1)["rows"]["2"]["errors"]["value"]) >= before + 128, 5,
                 "128 inserted errors on the page", step=0.01)
        latencies.append(time.monotonic() - inserted)
    m = scene["measured"]
    m["update_latency_s"] = {"interval_s": 0.5, "samples": [round(v, 3) for v in latencies],
                             "median": round(statistics.median(latencies), 3), "max": round(max(latencies), 3)}


def click(scene, n, action):
    js(scene, "document.querySelector('[data-instrument=\"%d\"] button[data-action=\"%s\"]').click()" % (n, action))


def action_status(scene, n):
    return js(scene, "const s = document.querySelector('[data-instrument=\"%d\"] .action-status'); "
                     "return s.classList.contains('error') ? 'error: ' + s.textContent : s.textContent" % n)


def wait_action(scene, n, done, timeout=20):
    wait_for(lambda: action_status(scene, n) not in ("", "working …"), timeout, "the action's answer")
    status = action_status(scene, n)
    assert status == done, status


def test_the_buttons_act_on_the_instrument(scene):
    """Stop and start counting, clear, set pattern and line rate on instrument 1."""
    bits = lambda: number(card_state(scene, 1)["rows"]["0"]["bits"]["value"])
    click(scene, 1, "stop")
    wait_action(scene, 1, "counting stopped")
    r = card_state(scene, 1)["readings"]
    wait_for(lambda: card_state(scene, 1)["readings"] >= r + 1, 5, "a reading after the stop")
    frozen = bits()
    wait_for(lambda: card_state(scene, 1)["readings"] >= r + 3, 5, "two more readings")
    assert bits() == frozen, "the counters run on after the stop"
    assert card_state(scene, 1)["stateText"] == "live, not counting"
    click(scene, 1, "start")
    wait_action(scene, 1, "counting started")
    wait_for(lambda: bits() < frozen, 5, "the counters restarted from zero")
    assert card_state(scene, 1)["stateText"] == "live, counting"

    js(scene, "const i = document.querySelector('[data-instrument=\"1\"] .pattern-input'); i.value = '7';")
    click(scene, 1, "pattern")
    wait_action(scene, 1, "pattern 7 set on every channel", 30)
    wait_for(lambda: all(row["pattern"]["value"] == "7" and row["locked"]["value"] == "true"
                         for row in card_state(scene, 1)["rows"].values()), 5, "pattern 7, locked, on every channel")

    js(scene, "const i = document.querySelector('[data-instrument=\"1\"] .rate-input'); i.value = '12.16512';")
    click(scene, 1, "rate")
    wait_action(scene, 1, "line rate set to 12.16512 Gbit/s", 30)
    wait_for(lambda: all(abs(number(row["rate"]["value"]) - 12.16512) < 1e-9
                         for row in card_state(scene, 1)["rows"].values()), 5, "12.16512 Gbit/s on every channel")
    # A rate without a clock profile is refused, in the library's words, and nothing changes.
    js(scene, "const i = document.querySelector('[data-instrument=\"1\"] .rate-input'); i.value = '11.1';")
    click(scene, 1, "rate")
    wait_for(lambda: action_status(scene, 1).startswith("error: "), 20, "the refusal")
    assert "11.1" in action_status(scene, 1)
    assert abs(number(card_state(scene, 1)["rows"]["1"]["rate"]["value"]) - 12.16512) < 1e-9

    wait_for(lambda: int(card_state(scene, 1)["rows"]["1"]["errors"]["value"]) >= 10, 10, "errors on channel 1")
    click(scene, 1, "clear")
    wait_action(scene, 1, "counters cleared")
    wait_for(lambda: int(card_state(scene, 1)["rows"]["1"]["errors"]["value"]) < 10, 5, "cleared errors on the page")
    shot(scene, "07-controls.png")


def test_phone_width_needs_no_sideways_scrolling(scene):
    b = scene["browser"]
    b.set_window_size(390, 844)
    try:
        wait_for(lambda: js(scene, "return window.innerWidth") <= 400, 5, "the narrow window")
        overflow = js(scene, "return document.documentElement.scrollWidth - window.innerWidth")
        shot(scene, "06-phone.png")
        assert overflow <= 1, "the page is %d px wider than a phone" % overflow
    finally:
        b.set_window_size(1280, 1600)


def test_sigterm_stops_the_panel_cleanly(scene):
    panel = scene["panel"]
    elapsed = time.monotonic() - scene["started"]
    cpu = panel.cpu_seconds() - scene["cpu_start"]
    m = scene["measured"]
    m["server_cpu_ms_per_instrument_second"] = round(1000 * cpu / elapsed / 2, 3)
    m["note"] = ("CPU of the bertkit serve process over the whole test (2 instruments read every 0.5 s, "
                 "one page open, eye and bathtub included) per instrument and second")
    code, err = panel.stop(signal.SIGTERM)
    assert code == 0, err
    assert "panel stopped by SIGTERM" in err
    with open(os.path.join(scene["dir"], "measurements.json"), "w") as f:
        json.dump(m, f, indent=1)
    print(json.dumps(m))
