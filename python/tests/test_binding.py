"""Every function the headers declare is bound, and the bindings convert as declared."""
import re
import subprocess

import bertkit
from bertkit import _ffi


def header_names():
    names = set()
    for path in _ffi.header_paths():
        text = open(path, encoding="utf-8").read()
        names |= set(re.findall(r"BERTKIT_API[^(;]*?\b((?:API|api|bertkit_)\w+)\s*\(", text))
    return names


def test_every_declared_function_is_bound_and_resolves():
    declared = header_names()
    assert len(declared) >= 150
    assert declared == set(bertkit.FUNCTIONS)
    for name in declared:
        assert callable(getattr(bertkit.lib, name)), name


def test_bound_set_is_what_the_library_exports():
    out = subprocess.run(["nm", "-D", "--defined-only", _ffi.library_path()],
                         capture_output=True, text=True, check=True).stdout
    exported = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
    assert set(bertkit.FUNCTIONS) <= exported


def test_results_convert_as_declared():
    # APIGetAPIRev returns a double and needs no connection.
    assert bertkit.lib.APIGetAPIRev() == 7301.0
    # A bool result arrives as a Python bool; an unconnected index fails without traffic.
    assert bertkit.lib.APIQSFP_SetPower(31, 0, 1) is False
    assert bertkit.lib.APIReadBoardID(31) == 0


def test_version_is_a_text():
    assert re.fullmatch(r"\d+\.\d+\.\d+", bertkit.__version__)
