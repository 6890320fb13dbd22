"""The type stubs shipped with the package match the native modules (mypy's stubtest)."""
import importlib.util
import os
import pathlib
import subprocess
import sys

import pytest

import zelqa

MODULES = ["zelqa.diagnoser.fairness", "zelqa.diagnoser.utils", "zelqa.dashboard.widgets",
           "zelqa.models.xgb2.xgboost", "zelqa.models.xgb2.xgb_unwrapper"]


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_stubs_match_the_native_modules(tmp_path):
    # the package this run imports, then the rest of the run's path; run elsewhere so that no
    # configuration file or source tree of the working directory is picked up
    package_root = str(pathlib.Path(zelqa.__file__).resolve().parent.parent)
    path = os.pathsep.join([package_root] + [p for p in sys.path if p])
    # matplotlib ships its types from 3.8; before that its names read as Any
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n\n[mypy-matplotlib.*]\nignore_missing_imports = True\n")
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", str(config), *MODULES],
        capture_output=True, text=True, cwd=tmp_path, env=dict(os.environ, PYTHONPATH=path), timeout=600,
    )
    assert run.returncode == 0, run.stdout + run.stderr


def test_package_is_marked_typed():
    package = pathlib.Path(zelqa.__file__).parent
    assert (package / "py.typed").is_file()
    for module in MODULES:
        assert (package.parent / (module.replace(".", "/") + ".pyi")).is_file(), module
