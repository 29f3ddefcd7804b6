"""pytest plugin for station tests: an instrument fixture, simulators, board markers, results in the report.

Registered through the package's entry point (``pytest11``), so an installed bertkit adds
to every pytest session:

- ``--bert-host HOST`` (default: the environment's ``BERTKIT_HOST``): the instrument the
  ``bert`` fixture connects to; ``--bert-sim BOARD`` runs a simulator of that board type
  instead; ``--bert-timeout S`` (default 10);
- ``bert``: an `Instrument`, connected once per session (tests needing one skip, with the
  reason, when neither option is given);
- ``bertsim``: a factory ``bertsim(board=None, **options)`` of `Simulator` objects, each
  stopped when its test ends;
- ``@pytest.mark.board(5163, 5413)``: the test runs only on those board types (skipped,
  saying why, on another);
- ``bert_record(name, value)``: attaches a result (a `BerResult`, `Verdict`, `Eye`,
  `BathtubFit`, number or text) to the test's report: shown in the terminal summary with
  ``-rA`` and written as ``<property>`` elements by ``--junitxml``, with the instrument's
  identity as test-suite properties.

The plugin imports bertkit only when a fixture is used, so a pytest session that needs no
instrument never loads the library.
"""
from __future__ import annotations

import json
import math
import os
from typing import Any, Callable, Iterator, Optional

import pytest

_SESSION_INSTRUMENT = "bertkit_instrument"


def pytest_addoption(parser: pytest.Parser) -> None:
    """Adds --bert-host, --bert-sim and --bert-timeout."""
    group = parser.getgroup("bertkit", "bit-error-rate test instruments (bertkit)")
    group.addoption("--bert-host", default=os.environ.get("BERTKIT_HOST"), metavar="HOST",
                    help="instrument for the 'bert' fixture (default: $BERTKIT_HOST)")
    group.addoption("--bert-sim", type=int, default=None, metavar="BOARD",
                    help="run the 'bert' fixture against a simulator of this board type")
    group.addoption("--bert-timeout", type=float, default=10.0, metavar="S",
                    help="time-out of the connect and every exchange, s (default 10)")


def pytest_configure(config: pytest.Config) -> None:
    """Registers the board marker."""
    config.addinivalue_line(
        "markers", "board(*types): run only on these board-type codes (skipped on others)")


def _describe(value: Any) -> str:
    """A result as one line of JSON-like text for a report."""
    from . import results
    if isinstance(value, results.Verdict):
        return json.dumps({"passed": value.passed, "claim": value.claim, "reason": value.reason})
    if isinstance(value, results.BerResult):
        ch = [int(c) for c in value.channels]
        return json.dumps({
            "kind": value.kind,
            "channels": ch,
            "locked": [bool(value.locked[c]) for c in ch],
            "errors": [None if math.isnan(value.errors[c]) else float(value.errors[c]) for c in ch],
            "bits": [None if math.isnan(value.bits[c]) else float(value.bits[c]) for c in ch],
            "upper_bound_95": [None if math.isnan(b) else float(b)
                               for b in value.upper_bound(0.95)[ch]]})
    if isinstance(value, results.BathtubFit):
        return json.dumps({"method": value.method, "rj": value.rj, "dj": value.dj,
                           "tj_at_1e-12": value.tj(1e-12)})
    if isinstance(value, results.Eye):
        m = value.measurements
        return json.dumps({"channel": value.channel,
                           "width_ps": m.width_ps if m else None,
                           "height_mv": m.height_mv if m else None,
                           "threshold": m.threshold if m else None})
    if isinstance(value, (int, float, str, bool)) or value is None:
        return json.dumps(value)
    return repr(value)


@pytest.fixture
def bert_record(request: pytest.FixtureRequest) -> Callable[[str, Any], None]:
    """Attaches a named result to this test's report (and its JUnit XML properties)."""
    def record(name: str, value: Any) -> None:
        request.node.user_properties.append((str(name), _describe(value)))
    return record


@pytest.fixture(scope="session")
def _bert_session(request: pytest.FixtureRequest) -> Iterator[Any]:
    import bertkit
    config = request.config
    host = config.getoption("--bert-host")
    board = config.getoption("--bert-sim")
    timeout = config.getoption("--bert-timeout")
    sim = None
    if board is not None:
        sim = bertkit.Simulator(board=board)
        sim.start()
        host = sim.host
    elif not host:
        pytest.skip("no instrument: give --bert-host HOST (or BERTKIT_HOST), or --bert-sim BOARD")
    try:
        with bertkit.Instrument(host, timeout=timeout) as instrument:
            yield instrument
    finally:
        if sim is not None:
            sim.stop()


@pytest.fixture
def bert(_bert_session: Any, request: pytest.FixtureRequest,
         record_testsuite_property: Callable[[str, Any], None]) -> Any:
    """The instrument under test: an Instrument on --bert-host / BERTKIT_HOST, or on --bert-sim BOARD."""
    b = _bert_session
    marker = request.node.get_closest_marker("board")
    if marker is not None and marker.args and b.board_type not in marker.args:
        pytest.skip(f"board type {b.board_type} is not one of {', '.join(map(str, marker.args))}")
    record_testsuite_property("bert_host", b.host)
    record_testsuite_property("bert_board_type", b.board_type)
    request.node.user_properties.append(("bert_board_type", str(b.board_type)))
    return b


@pytest.fixture
def bertsim() -> Iterator[Callable[..., Any]]:
    """A factory of started Simulators: ``bertsim(board=5163, rj_ps=1.5, faults=True, ...)``; each stops with the test."""
    import bertkit
    started: list[Any] = []

    def make(board: Optional[int] = None, **options: Any) -> Any:
        sim = bertkit.Simulator(board=board, **options)
        sim.start()
        started.append(sim)
        return sim

    yield make
    for sim in reversed(started):
        sim.stop()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo) -> Iterator[None]:
    """Shows the results a test recorded as a "bertkit results" section of its report."""
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and item.user_properties:
        lines = [f"{k}: {v}" for k, v in item.user_properties]
        report.sections.append(("bertkit results", "\n".join(lines)))
