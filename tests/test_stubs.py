"""The type stubs shipped with the package match the native modules (mypy's stubtest)."""
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

MODULES = ["zelqa.diagnoser.fairness", "zelqa.diagnoser.utils", "zelqa.dashboard.widgets"]


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_stubs_match_the_native_modules(tmp_path):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    # matplotlib ships its types from 3.8; before that its names read as Any
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n\n[mypy-matplotlib.*]\nignore_missing_imports = True\n")
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", str(config), *MODULES],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
    )
    assert run.returncode == 0, run.stdout + run.stderr


def test_package_is_marked_typed():
    import zelqa

    package = Path(zelqa.__file__).parent
    assert (package / "py.typed").is_file()
    for module in MODULES:
        assert (package.parent / (module.replace(".", "/") + ".pyi")).is_file(), module
