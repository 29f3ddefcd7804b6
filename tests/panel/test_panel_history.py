# The record's runs on the panel: runs stored by `bertkit ber` and `bertkit bathtub
# --store` are listed by `bertkit serve --store`, each drawn and exported on demand.
import json
import os
import subprocess
import urllib.request

import pytest

from conftest import BERTKIT, Panel, Simulator, wait_for

RJ, DJ = 1.2, 9.0


@pytest.fixture(scope="module")
def record(tmp_path_factory, browser, artefacts):
    db = str(tmp_path_factory.mktemp("record") / "runs.db")
    sim = Simulator(["--rj", "1=%g" % RJ, "--dj", "1=%g" % DJ])
    env = dict(os.environ, BERTKIT_STORE="")
    subprocess.run([BERTKIT, "ber", "--host", sim.address, "--seconds", "2", "--store", db], check=True,
                   stdout=subprocess.DEVNULL, env=env)
    measured = subprocess.run([BERTKIT, "bathtub", "1", "--host", sim.address, "--store", db, "--json"],
                              check=True, stdout=subprocess.PIPE, env=env).stdout
    panel = Panel(["--host", sim.address, "--listen", "127.0.0.1:0", "--store", db])
    browser.set_window_size(1280, 1600)
    browser.get(panel.url)
    yield {"panel": panel, "browser": browser, "dir": artefacts, "db": db, "bathtub": json.loads(measured)}
    code, err = panel.stop()
    assert code == 0, err
    sim.stop()


def js(r, script, *args):
    return r["browser"].execute_script(script, *args)


def test_the_stored_runs_are_listed_newest_first(record):
    assert record["panel"].start["store"] == record["db"]
    wait_for(lambda: js(record, "return Number(document.getElementById('history').dataset.runs || 0)") == 2, 15,
             "two runs listed")
    rows = js(record, "return [...document.querySelectorAll('#history-runs tr[data-run]')].map(tr => [...tr.children].map(td => td.textContent))")
    assert [r[1] for r in rows] == ["bathtub", "ber"]
    assert rows[1][5].endswith("BER readings") and rows[0][5].startswith("1 bathtubs")


def test_a_stored_bathtub_is_drawn_with_its_fit(record):
    run = js(record, "return document.querySelector('#history-runs tr[data-run]').dataset.run")
    js(record, "document.querySelector('button[data-show=\"%s\"]').click()" % run)
    wait_for(lambda: js(record, "return document.getElementById('measurement').dataset.state") == "done", 10,
             "the stored run drawn")
    values = js(record, "const o = {}; for (const dd of document.querySelectorAll('#measurement-numbers dd[data-key]')) o[dd.dataset.key] = dd.dataset.value; return o;")
    # What the page draws is what the command measured and stored.
    fit = record["bathtub"]["fit"]
    rj = fit.get("rj_rms_ps", fit.get("rj_ps", fit.get("rj_rms")))
    assert float(values["rj"]) == pytest.approx(rj, rel=1e-12), (values, fit)
    assert float(values["dj"]) == pytest.approx(fit.get("dj_ps", fit.get("dj")), rel=1e-12), (values, fit)
    js(record, "document.getElementById('history').scrollIntoView()")
    record["browser"].save_screenshot(os.path.join(record["dir"], "08-history.png"))
    # The same run as a file, through the export link.
    p = record["panel"]
    with urllib.request.urlopen("http://127.0.0.1:%d/api/history/%s?format=csv" % (p.port, run)) as f:
        text = f.read().decode()
    assert text.startswith("# run %s: bathtub" % run) and "x_ps,ber" in text
    with urllib.request.urlopen("http://127.0.0.1:%d/api/history/%s" % (p.port, run)) as f:
        stored = json.load(f)
    assert stored["bathtubs"][0]["channel"] == 1
    with pytest.raises(urllib.error.HTTPError) as e:
        urllib.request.urlopen("http://127.0.0.1:%d/api/history/999999" % p.port)
    assert e.value.code == 404
