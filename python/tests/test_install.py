"""The package installs like any package: CMake's install, and pip into fresh virtual environments, offline."""
import csv
import hashlib
import base64
import os
import pathlib
import subprocess
import sys
import sysconfig
import zipfile

import pytest

SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's interpreter, with the Debian modules
DIST = pathlib.Path("/usr/lib/python3/dist-packages")


def build_dir():
    build = os.environ.get("BERTKIT_BINARY_DIR")
    if not build:
        pytest.skip("needs the build tree (run through ctest)")
    return build


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("BERTKIT_", "PYTHON", "VIRTUAL_ENV"))}
    env["BERTKIT_NO_PAUSE"] = "1"
    env.update(extra)
    return env


def test_cmake_install_imports_from_a_fresh_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build_dir(), "--prefix", str(prefix)], check=True, capture_output=True)
    site = [p.parent.parent for p in prefix.rglob("bertkit/__init__.py")]
    assert len(site) == 1
    out = subprocess.run([sys.executable, "-c", "import bertkit; from bertkit import _location; "
                          "print(bertkit.LIBRARY); print(_location.bertsim())"],
                         env=clean_env(PYTHONPATH=str(site[0])), cwd=tmp_path, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    for path in out.stdout.split():
        assert pathlib.Path(path).resolve().is_relative_to(prefix.resolve())


def test_a_missing_library_says_what_was_tried(tmp_path):
    out = subprocess.run([sys.executable, "-c", "import bertkit"], capture_output=True, text=True,
                         env=clean_env(PYTHONPATH=os.path.dirname(os.path.dirname(
                             os.path.abspath(__import__("bertkit").__file__))),
                             BERTKIT_LIBRARY=str(tmp_path / "nowhere.so")))
    assert out.returncode != 0
    assert "bertkit cannot find libbertkit.so. Tried:" in out.stderr
    assert f"BERTKIT_LIBRARY: {tmp_path / 'nowhere.so'}" in out.stderr


def venv(tmp_path, name, *options):
    path = tmp_path / name
    subprocess.run([SYSTEM_PYTHON, "-m", "venv", *options, str(path)], check=True, capture_output=True)
    return path / "bin" / "python"


def pip(python, *args):
    r = subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--no-build-isolation",
                        "--disable-pip-version-check", "-q", *args],
                       capture_output=True, text=True, env=clean_env(), timeout=240)
    assert r.returncode == 0, r.stdout + r.stderr


def run_example(python, source_dir, tmp_path, name):
    return subprocess.run([str(python), str(source_dir / "examples" / "python" / name)], cwd=tmp_path,
                          env=clean_env(), capture_output=True, text=True, timeout=120)


def test_pip_install_into_a_venv_with_system_site_packages(tmp_path, source_dir):
    build_dir()
    python = venv(tmp_path, "site", "--system-site-packages")
    pip(python, str(source_dir / "python"))
    r = run_example(python, source_dir, tmp_path, "ber.py")
    assert r.returncode == 0, r.stderr
    assert "channel 3: locked" in r.stdout and "pass at 1e-6: False" in r.stdout
    r = subprocess.run([str(python), "-m", "pytest", "--help"], capture_output=True, text=True, env=clean_env())
    assert "--bert-sim" in r.stdout  # the plugin comes through the package's entry point


def wheel_of(package: str, dist: str, version: str, requires: tuple, out: pathlib.Path) -> None:
    """A wheel made from a Debian package's installed files, as a local index would hold it."""
    files = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True).stdout.split()
    files = [pathlib.Path(f) for f in files if f.startswith(str(DIST) + "/") and pathlib.Path(f).is_file()
             and ".egg-info" not in f and "__pycache__" not in f]
    binary = any(f.suffix == ".so" for f in files)
    tag = (f"cp{sys.version_info.major}{sys.version_info.minor}-cp{sys.version_info.major}"
           f"{sys.version_info.minor}-{sysconfig.get_platform().replace('-', '_').replace('.', '_')}"
           if binary else "py3-none-any")
    info = f"{dist}-{version}.dist-info"
    meta = {f"{info}/METADATA": "Metadata-Version: 2.1\nName: %s\nVersion: %s\n%s" % (
                dist, version, "".join(f"Requires-Dist: {r}\n" for r in requires)),
            f"{info}/WHEEL": f"Wheel-Version: 1.0\nGenerator: bertkit-test\nRoot-Is-Purelib: {'false' if binary else 'true'}\nTag: {tag}\n"}
    for egg in DIST.glob(f"{dist}-*.egg-info"):  # entry points (wheel's bdist_wheel command)
        points = egg / "entry_points.txt"
        if points.exists():
            meta[f"{info}/entry_points.txt"] = points.read_text()
    record = []
    with zipfile.ZipFile(out / f"{dist}-{version}-{tag}.whl", "w") as z:
        for f in files:
            arc = str(f.relative_to(DIST))
            data = f.read_bytes()
            z.writestr(arc, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.append((arc, f"sha256={digest}", str(len(data))))
        for arc, text in meta.items():
            z.writestr(arc, text)
            record.append((arc, "", ""))
        rows = "".join(",".join(r) + "\n" for r in record) + f"{info}/RECORD,,\n"
        z.writestr(f"{info}/RECORD", rows)


def test_pip_install_into_a_plain_venv_from_a_local_wheel_folder(tmp_path, source_dir):
    build_dir()
    if not DIST.is_dir() or subprocess.run(["dpkg", "-L", "python3-numpy"], capture_output=True).returncode:
        pytest.skip("the wheels are made from Debian's installed python3-numpy, -cffi, -pycparser, -ply, -wheel")
    import numpy, cffi, ply, pycparser, wheel  # noqa: E401 - the versions Debian installed
    wheels = tmp_path / "wheels"
    wheels.mkdir()
    for package, dist, version, requires in (
            ("python3-numpy", "numpy", numpy.__version__, ()),
            ("python3-cffi-backend", "cffi_backend", cffi.__version__, ()),
            ("python3-cffi", "cffi", cffi.__version__, ("pycparser", f"cffi_backend")),
            ("python3-pycparser", "pycparser", pycparser.__version__, ("ply",)),
            ("python3-ply", "ply", ply.__version__, ()),
            ("python3-wheel", "wheel", wheel.__version__, ())):
        wheel_of(package, dist, version, requires, wheels)
    python = venv(tmp_path, "plain")
    assert subprocess.run([str(python), "-c", "import numpy"], capture_output=True).returncode != 0
    pip(python, "--find-links", str(wheels), "wheel")
    pip(python, "--find-links", str(wheels), str(source_dir / "python"))
    r = run_example(python, source_dir, tmp_path, "ber.py")
    assert r.returncode == 0, r.stderr
    assert "channel 3: locked" in r.stdout
