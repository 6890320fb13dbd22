"""Help-text templates: the filler is plain C++ without Python, so it is compiled and run on its own."""
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
COMPILER = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")

PROGRAM = r"""
#include "bind/doc_text.hpp"
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const std::string text = argv[1];
    try {
        std::cout << zelqa::bind::fill_doc(text, {{"word", "filled"}});
    } catch (const std::logic_error& e) {
        std::cout << "refused: " << e.what();
    }
}
"""


@pytest.fixture(scope="module")
def fill(tmp_path_factory):
    if COMPILER is None:
        pytest.skip("no C++ compiler")
    folder = tmp_path_factory.mktemp("fill_doc")
    (folder / "main.cpp").write_text(PROGRAM)
    subprocess.run([COMPILER, "-std=c++17", "-I", str(ROOT / "cpp"), "main.cpp", "-o", "fill"], cwd=folder,
                   check=True)
    return lambda text: subprocess.run([str(folder / "fill"), text], capture_output=True, text=True,
                                       check=True).stdout


@pytest.mark.parametrize("text, expected", [
    ("a {word} here", "a filled here"),
    ("{word} and {word}", "filled and filled"),
    # braces that are text, not placeholders
    ('{word}: {"type": "categorical"}, {0, 1}, {:.2e}, { word }',
     'filled: {"type": "categorical"}, {0, 1}, {:.2e}, { word }'),
    # a placeholder nobody filled fails the module's import
    ("{word} then {other}", 'refused: help text "filled then {other}" has an unfilled placeholder {other}'),
    ("{word}\n{_x1}", 'refused: help text "filled" has an unfilled placeholder {_x1}'),
    # a word given that the text lacks
    ("no placeholder", "refused: help text has no placeholder {word}"),
])
def test_fill_doc(fill, text, expected):
    assert fill(text) == expected
