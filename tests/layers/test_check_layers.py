"""scripts/check-layers.py on small made-up trees: what it accepts and what it reports."""

import pathlib
import subprocess
import sys

import pytest

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"

README = """# example

## Layout

| Folder | Holds | Uses |
|---|---|---|
| `src/low` | the base | |
| `src/high` | what builds on it | low |

## Next
"""


def make_tree(root, readme=README, high_source='#include "low/low.hpp"\n', high_links="qw_low"):
    (root / "README.md").write_text(readme)
    (root / "src" / "low").mkdir(parents=True)
    (root / "src" / "high").mkdir()
    (root / "src" / "low" / "low.hpp").write_text("#pragma once\n")
    (root / "src" / "low" / "CMakeLists.txt").write_text("add_library(qw_low INTERFACE)\n")
    (root / "src" / "high" / "high.cpp").write_text('#include "high/high.hpp"\n' + high_source)
    (root / "src" / "high" / "CMakeLists.txt").write_text(
        f"add_library(qw_high STATIC high.cpp)\ntarget_link_libraries(qw_high PUBLIC {high_links})\n")


def run_check(root):
    result = subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True, text=True)
    return result.returncode, result.stdout


def test_a_tree_that_follows_its_table_passes(tmp_path):
    make_tree(tmp_path)
    assert run_check(tmp_path) == (0, "")


@pytest.mark.parametrize(
    ("tree", "expected"),
    [
        pytest.param(dict(high_source='#include "low/low.hpp"\n#include "other/x.hpp"\n'), None,
                     id="include_of_a_folder_that_does_not_exist_is_ignored"),
        pytest.param(dict(high_source=""),
                     "src/high includes nothing; the README's Layout table says it uses low\n",
                     id="use_that_the_sources_do_not_include"),
        pytest.param(dict(high_links="qw_low qw_extra"), None, id="link_of_a_library_outside_src_is_ignored"),
        pytest.param(dict(high_links="qw_boost"),
                     "src/high links nothing; the README's Layout table says it uses low\n",
                     id="use_that_the_target_does_not_link"),
        pytest.param(dict(readme=README.replace("| the base | |", "| the base | high |")),
                     "src/low uses high, which is not above it in the README's Layout table\n"
                     "src/low includes nothing; the README's Layout table says it uses high\n"
                     "src/low links nothing; the README's Layout table says it uses high\n",
                     id="use_of_a_folder_below"),
        pytest.param(dict(readme=README.replace("| `src/high` | what builds on it | low |\n", "")),
                     "src/high has no row in the README's Layout table\n", id="folder_without_a_row"),
        pytest.param(dict(readme=README.replace("| low |\n", "| low |\n| `src/gone` | nothing | |\n")),
                     "the README's Layout table names src/gone, which does not exist\n", id="row_without_a_folder"),
    ],
)
def test_each_departure_from_the_table_is_reported_and_nothing_else(tmp_path, tree, expected):
    make_tree(tmp_path, **tree)
    assert run_check(tmp_path) == ((1, expected) if expected else (0, ""))


def test_an_include_of_a_folder_below_fails(tmp_path):
    make_tree(tmp_path)
    (tmp_path / "src" / "low" / "low.cpp").write_text('#include "high/high.hpp"\n')
    assert run_check(tmp_path) == (1, "src/low includes high; the README's Layout table says it uses nothing\n")
