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
    const std::string value = argc > 2 ? argv[2] : "filled";
    try {
        std::cout << zelqa::bind::fill_doc(text, {{"word", value}});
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
    return lambda text, *value: subprocess.run([str(folder / "fill"), text, *value], capture_output=True,
                                               text=True, check=True).stdout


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


@pytest.mark.parametrize("text, expected", [
    # doubled braces write one, as in str.format: a literal "{word}" is no placeholder
    ("{word} is written {{word}}", "filled is written {word}"),
    ("{{other}} and {word}", "{other} and filled"),
    ("{{{word}}}", "{filled}"),
    ("{word}: {{ and }} and {{", "filled: { and } and {"),
    # more closing pairs than opening ones: the text would lose a brace of `{"a": {"b": 1}}`
    ('{word} {"a": {"b": 1}}', 'refused: help text "filled {"a": {"b": 1}" has more "}}" than "{{": each writes '
                               'one brace, so double every brace of a literal pair'),
    ('{word} {{"a": {{"b": 1}}}}', 'filled {"a": {"b": 1}}'),
    # an escaped brace does not hide a placeholder nobody filled
    ("{word} {{{other}}}", 'refused: help text "filled {{other}}" has an unfilled placeholder {other}'),
])
def test_fill_doc_escaped_braces(fill, text, expected):
    assert fill(text) == expected


@pytest.mark.parametrize("value", ["{other}", "{{x}}", "}}"])
def test_fill_doc_puts_a_value_in_as_it_is(fill, value):
    assert fill("a {word} here", value) == f"a {value} here"
