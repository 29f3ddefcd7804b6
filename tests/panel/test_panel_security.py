# What the panel refuses: requests from pages of other origins or naming another host,
# requests without the right token where the panel asks for one, paths outside the
# page's files, and API input that is too large or not what the endpoint takes.
import http.client
import json
import os
import stat

import pytest

from conftest import Panel, Simulator, free_loopback_address, wait_for


def request(address, port, method, path, body=None, headers=None, raw_body=None):
    c = http.client.HTTPConnection(address, port, timeout=10)
    h = dict(headers or {})
    data = raw_body
    if body is not None:
        data = json.dumps(body).encode()
        h.setdefault("Content-Type", "application/json")
    c.request(method, path, body=data, headers=h)
    r = c.getresponse()
    payload = r.read()
    c.close()
    return r.status, dict(r.getheaders()), payload


@pytest.fixture(scope="module")
def sim():
    s = Simulator([])
    yield s
    s.stop()


@pytest.fixture(scope="module")
def open_panel(sim):
    p = Panel(["--host", sim.address, "--listen", "127.0.0.1:0"])
    wait_for(lambda: request("127.0.0.1", p.port, "GET", "/api/instruments/0")[0] == 200 and
             json.loads(request("127.0.0.1", p.port, "GET", "/api/instruments/0")[2])["state"] == "live" and
             json.loads(request("127.0.0.1", p.port, "GET", "/api/instruments/0")[2])["readings"] > 0,
             15, "the instrument live and read once")
    yield p
    p.stop()


@pytest.fixture(scope="module")
def token_panel(sim, tmp_path_factory):
    # Another loopback address with an explicit --listen: the panel asks for its token.
    address = free_loopback_address()
    p = Panel(["--host", sim.address, "--listen", address + ":0"])
    p.address = address
    yield p
    code, err = p.stop()
    assert code == 0, err


def get(panel, path, headers=None, address="127.0.0.1"):
    return request(address, panel.port, "GET", path, headers=headers)


def test_the_page_and_the_api_answer_their_own_origin(open_panel):
    status, headers, body = get(open_panel, "/")
    assert status == 200 and b"bertkit panel" in body
    # A link on another site may open the page (and nothing else).
    status, _, _ = get(open_panel, "/", {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate"})
    assert status == 200
    assert "script-src 'self'" in headers["Content-Security-Policy"]
    for path, kind in (("/panel.js", "text/javascript"), ("/panel.css", "text/css")):
        status, headers, _ = get(open_panel, path)
        assert status == 200 and headers["Content-Type"].startswith(kind)
    status, _, body = get(open_panel, "/api/instruments", {"Origin": "http://127.0.0.1:%d" % open_panel.port})
    assert status == 200 and json.loads(body)["instruments"][0]["state"] == "live"
    status, _, body = get(open_panel, "/api/instruments/0/channels")
    assert status == 200 and len(json.loads(body)["channels"]) == 4


@pytest.mark.parametrize("method,path,headers,expected", [
    ("GET", "/api/instruments", {"Origin": "http://evil.example"}, 403),
    ("GET", "/api/events", {"Origin": "http://127.0.0.1:1"}, 403),
    ("GET", "/api/instruments", {"Sec-Fetch-Site": "cross-site"}, 403),
    ("GET", "/api/instruments", {"Sec-Fetch-Site": "same-site"}, 403),
    ("GET", "/api/instruments", {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate"}, 403),
    ("GET", "/panel.js", {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors"}, 403),
    ("POST", "/api/instruments/0/counting", {"Origin": "http://evil.example"}, 403),
    ("GET", "/", {"Host": "evil.example"}, 421),
    ("GET", "/api/instruments", {"Host": "rebound.example:8653"}, 421),
])
def test_other_origins_and_hosts_are_refused(open_panel, method, path, headers, expected):
    body = {"on": False} if method == "POST" else None
    status, _, payload = request("127.0.0.1", open_panel.port, method, path, body=body, headers=headers)
    assert status == expected, payload
    assert "error" in json.loads(payload)
    # The refused stop did not happen.
    st = json.loads(get(open_panel, "/api/instruments/0")[2])
    assert st["counting"] is True


@pytest.mark.parametrize("path", [
    "/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd", "//etc/passwd",
    "/panel.js/../../etc/passwd", "/api/../../etc/passwd", "/index.html", "/.git/config", "/%00",
    "/panel.js%00.css", "/static/../panel.js/..",
])
def test_no_path_reaches_beyond_the_pages_files(open_panel, path):
    status, _, payload = get(open_panel, path)
    assert status in (400, 404), (path, status)
    assert b"root:" not in payload


@pytest.mark.parametrize("path,body,raw,headers,expected", [
    ("/api/instruments/0/counting", None, b"x" * (1 << 20), {"Content-Type": "application/json"}, 413),
    ("/api/instruments/0/counting", None, b"{\"on\": tru", {"Content-Type": "application/json"}, 400),
    ("/api/instruments/0/counting", None, b"[1, 2]", {"Content-Type": "application/json"}, 400),
    ("/api/instruments/0/counting", {"on": "yes"}, None, {}, 400),
    ("/api/instruments/0/counting", {"on": True, "also": 1}, None, {}, 400),
    ("/api/instruments/0/counting", None, b"{\"on\": true}", {"Content-Type": "text/plain"}, 415),
    ("/api/instruments/0/pattern", {"pattern": 70000}, None, {}, 400),
    ("/api/instruments/0/pattern", {"pattern": 3, "channel": 9}, None, {}, 400),
    ("/api/instruments/0/pattern", {"pattern": 1e300}, None, {}, 400),
    ("/api/instruments/0/line_rate", {"rate_gbps": -1}, None, {}, 400),
    ("/api/instruments/0/line_rate", {"rate_gbps": "10"}, None, {}, 400),
    ("/api/instruments/0/limit", {"limit_ber": 0}, None, {}, 400),
    ("/api/instruments/0/limit", {"confidence": 1.5}, None, {}, 400),
    ("/api/instruments/0/channels/7/eye", {}, None, {}, 400),
    ("/api/instruments/0/channels/999/eye", {}, None, {}, 400),
    ("/api/instruments/0/channels/0/eye", {"threshold": 5}, None, {}, 400),
    ("/api/instruments/0/channels/0/eye", {"mask": [1, 2, 3]}, None, {}, 400),
    ("/api/instruments/0/channels/0/bathtub", {"kind": "sideways"}, None, {}, 400),
    ("/api/instruments/0/channels/0/bathtub", {"column": 1000}, None, {}, 400),
    ("/api/instruments/9/counting", {"on": True}, None, {}, 404),
    ("/api/instruments/99999999999999999999/counting", {"on": True}, None, {}, 404),
])
def test_oversized_and_malformed_input_is_refused(open_panel, path, body, raw, headers, expected):
    status, _, payload = request("127.0.0.1", open_panel.port, "POST", path, body=body, raw_body=raw, headers=headers)
    assert status == expected, (path, status, payload[:200])
    if payload:
        assert "error" in json.loads(payload)
    # The instrument is still there and counting: nothing was acted on.
    st = json.loads(get(open_panel, "/api/instruments/0")[2])
    assert st["state"] == "live" and st["counting"] is True


def test_an_overlong_request_line_and_other_methods_are_refused(open_panel):
    status, _, _ = get(open_panel, "/api/instruments?" + "a" * 20000)
    assert status in (400, 414)
    for method in ("PUT", "DELETE", "PATCH"):
        status, _, _ = request("127.0.0.1", open_panel.port, method, "/api/instruments/0")
        assert status == 405, method


def test_beyond_127_0_0_1_every_request_needs_the_token(token_panel):
    p, address = token_panel, token_panel.address
    assert p.start["token_required"] is True
    token = p.url.split("?token=", 1)[1]
    assert len(token) >= 32 and p.url.startswith("http://%s:%d/" % (address, p.port))
    for path in ("/", "/panel.js", "/api/instruments", "/api/events"):
        status, headers, _ = get(p, path, address=address)
        assert status == 401 and headers.get("WWW-Authenticate") == "Bearer", path
    for wrong in ("", token[:-1], token + "x", "0" * len(token)):
        status, _, _ = get(p, "/api/instruments", {"Authorization": "Bearer " + wrong}, address=address)
        assert status == 401, wrong
        status, _, _ = get(p, "/api/instruments", {"Cookie": "bertkit_token=" + wrong}, address=address)
        assert status == 401, wrong
    # The token in the query opens the page only, and leaves a cookie for the rest.
    status, _, _ = get(p, "/api/instruments?token=" + token, address=address)
    assert status == 401
    status, headers, _ = get(p, "/?token=" + token, address=address)
    assert status == 200
    cookie = headers["Set-Cookie"]
    assert cookie.startswith("bertkit_token=" + token) and "HttpOnly" in cookie and "SameSite=Strict" in cookie
    status, _, _ = get(p, "/api/instruments", {"Cookie": "bertkit_token=" + token}, address=address)
    assert status == 200
    status, _, _ = get(p, "/api/instruments", {"Authorization": "Bearer " + token}, address=address)
    assert status == 200
    status, _, _ = request(address, p.port, "POST", "/api/instruments/0/counting", body={"on": True})
    assert status == 401
    # Right token, other origin: still refused.
    status, _, _ = get(p, "/api/instruments", {"Authorization": "Bearer " + token, "Origin": "http://evil.example"},
                       address=address)
    assert status == 403


def test_the_token_file_keeps_the_token_between_starts(sim, tmp_path):
    path = tmp_path / "token"
    first = Panel(["--host", sim.address, "--listen", "127.0.0.1:0", "--token-file", str(path)])
    try:
        token = path.read_text().strip()
        assert len(token) >= 32 and first.url.endswith("?token=" + token)
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
        assert get(first, "/api/instruments")[0] == 401  # a token file asks for it on 127.0.0.1 too
    finally:
        first.stop()
    second = Panel(["--host", sim.address, "--listen", "127.0.0.1:0", "--token-file", str(path)])
    try:
        assert second.url.endswith("?token=" + token)
        assert get(second, "/api/instruments", {"Authorization": "Bearer " + token})[0] == 200
    finally:
        second.stop()
