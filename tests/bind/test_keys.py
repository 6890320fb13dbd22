"""Structs of keys: each field names its parameter, a misspelt name fails the import, and the keys an
implementation keeps no longer read the parameter list they were made from.  A small module is built
from the class builder alone."""
import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
COMPILER = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")

SOURCE = r"""
#include "bind/class_builder.hpp"
#include "bind/module_init.hpp"

#include <cstdlib>

namespace py = pybind11;
namespace zb = zelqa::bind;

namespace {

// declared in another order than the parameter list: each field still reads its own parameter
struct PairKeys : zb::Keys {
    using Keys::Keys;
    zb::Key second = key("second"), first = key("first");
};

struct TripleKeys : zb::Keys {
    using Keys::Keys;
    zb::Key third = key("third");
    PairKeys pair = keys<PairKeys>();
};

struct MisspeltKeys : zb::Keys {
    using Keys::Keys;
    zb::Key first = key("frist");
};

// asks for a key after the struct was built
struct LateKeys : zb::Keys {
    using Keys::Keys;
    zb::Key first = key("first");
    zb::Key again() const { return key("first"); }
};

zb::Function triple() {
    zb::Function f{"triple", {"first", "second", {"third", py::none()}}, {}, ""};
    f.impl = [k = TripleKeys(f)](const zb::Args& a) {
        return py::object(py::make_tuple(a[k.pair.first], a[k.pair.second], a[k.third]));
    };
    return f;
}

void init(py::module_& m) {
    m.attr("triple") = zb::make_function(m, triple());
    zb::Function late{"late", {"first"}, {}, ""};
    late.impl = [k = LateKeys(late)](const zb::Args& a) { return a[k.again()]; };
    m.attr("late") = zb::make_function(m, late);
    if (std::getenv("KEYS_PROBE_MISSPELT") != nullptr) {
        zb::Function f{"misspelt", {"first", "second"}, {}, ""};
        f.impl = [k = MisspeltKeys(f)](const zb::Args& a) { return a[k.first]; };
        m.attr("misspelt") = zb::make_function(m, f);
    }
}

}  // namespace

ZELQA_MODULE(keys_probe, init)
"""


@pytest.fixture(scope="module")
def probe_dir(tmp_path_factory):
    if COMPILER is None or importlib.util.find_spec("pybind11") is None:
        pytest.skip("no C++ compiler or pybind11")
    import pybind11

    folder = tmp_path_factory.mktemp("keys_probe")
    (folder / "keys_probe.cpp").write_text(SOURCE)
    target = folder / ("keys_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    flags = ["-undefined", "dynamic_lookup"] if sys.platform == "darwin" else []
    subprocess.run(
        [COMPILER, "-std=c++17", "-O0", "-shared", "-fPIC", *flags, "-I", str(ROOT / "cpp"),
         "-I", pybind11.get_include(), "-I", sysconfig.get_paths()["include"], "keys_probe.cpp",
         str(ROOT / "cpp/bind/class_builder.cpp"), str(ROOT / "cpp/bind/module_init.cpp"), "-o", str(target)],
        cwd=folder, check=True,
    )
    return folder


def _run(probe_dir, code, **env):
    return subprocess.run(
        [sys.executable, "-c", f"import sys; sys.path.insert(0, {str(probe_dir)!r})\n{code}"],
        capture_output=True, text=True, check=True, env=dict(os.environ, **env),
    ).stdout.splitlines()


def test_each_key_reads_its_own_parameter(probe_dir):
    out = _run(probe_dir, "import keys_probe as k\n"
                          "print(k.triple(1, 2))\n"
                          "print(k.triple(second=2, third=3, first=1))")
    assert out == ["(1, 2, None)", "(1, 2, 3)"]


def test_misspelt_name_fails_the_import_naming_function_and_name(probe_dir):
    out = _run(probe_dir, "try:\n"
                          "    import keys_probe\n"
                          "except Exception as e:\n"
                          "    print(type(e).__name__, '|', e)",
               KEYS_PROBE_MISSPELT="1")
    assert out == ["RuntimeError | misspelt() has no parameter named 'frist' (it takes first, second)"]


def test_kept_keys_no_longer_read_the_list(probe_dir):
    # the list the keys were made from is gone once the factory returns
    out = _run(probe_dir, "import keys_probe as k\n"
                          "try:\n"
                          "    k.late(1)\n"
                          "except Exception as e:\n"
                          "    print(type(e).__name__, '|', e)")
    assert out == ["RuntimeError | the key of 'first' is made only while its struct is built"]
