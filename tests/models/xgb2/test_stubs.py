import importlib.util
import os
import pathlib
import subprocess
import sys

import pytest

import zelqa


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_type_stubs_match_the_modules(tmp_path):
    # the package this run imports, then the rest of the run's path; run elsewhere so that no
    # configuration file or source tree of the working directory is picked up
    package_root = str(pathlib.Path(zelqa.__file__).resolve().parent.parent)
    path = os.pathsep.join([package_root] + [p for p in sys.path if p])
    out = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", os.devnull,
         "zelqa.models.xgb2.xgboost", "zelqa.models.xgb2.xgb_unwrapper"],
        capture_output=True, text=True, cwd=tmp_path, env=dict(os.environ, PYTHONPATH=path), timeout=600,
    )
    assert out.returncode == 0, out.stdout + out.stderr
