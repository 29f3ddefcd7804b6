"""Build steps pyproject.toml cannot state: the version from the library's header, the
headers packaged beside the code, and where this source tree's build folders are."""
import os
import re

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
INCLUDE = os.path.join(SOURCE, "include", "bertkit")


def version() -> str:
    with open(os.path.join(INCLUDE, "bertkit_ext.h"), encoding="utf-8") as f:
        text = f.read()
    parts = [re.search(rf"#define BERTKIT_VERSION_{p}\s+(\d+)", text).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class BuildPy(build_py):
    """Adds the headers and a _configured.py that names this source tree."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "bertkit")
        os.makedirs(os.path.join(target, "include", "bertkit"), exist_ok=True)
        for name in ("bertkit.h", "bertkit_ext.h"):
            self.copy_file(os.path.join(INCLUDE, name), os.path.join(target, "include", "bertkit", name))
        with open(os.path.join(target, "_configured.py"), "w", encoding="utf-8") as f:
            f.write("# Written by setup.py: this copy was installed from a source tree; its build\n"
                    "# folders are searched for the library, the simulator and the CLI.\n"
                    "RELATIVE = False\nLIBRARY = ''\nINCLUDE = ''\nBERTSIM = ''\nBERTKIT_CLI = ''\n"
                    f"SOURCE_DIR = {SOURCE!r}\n")


setup(version=version(), cmdclass={"build_py": BuildPy})
