#!/usr/bin/env python3
"""Checks the layers of src/ against the Layout table of README.md.

Each row of the table names a folder of src/ and, in its "Uses" column, the
folders it builds on. The check holds when:

- every folder of src/ has a row, and every row a folder;
- a folder uses only folders of rows above its own, so dependencies point one
  way;
- the folders a folder's sources include are exactly those it uses;
- the folder libraries its CMakeLists.txt links are exactly those it uses.

Prints every difference and exits 1 when there is one.
Usage: check-layers.py [PROJECT_DIRECTORY]
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^#include "([a-z_]+)/', re.MULTILINE)
LIBRARY = re.compile(r"\bqw_([a-z_]+)\b")
ROW = re.compile(r"^\| `src/([a-z_]+)` \|.*\| *([a-z_, ]*?) *\|$")


def read_layout(readme):
    """The table's rows in order: (folder, the folders it uses)."""
    text = readme.read_text(encoding="utf-8")
    section = text.split("\n## Layout\n", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        match = ROW.match(line)
        if match:
            uses = [name.strip() for name in match.group(2).split(",") if name.strip()]
            rows.append((match.group(1), uses))
    return rows


def included_folders(folder, folders):
    found = set()
    for source in sorted(folder.glob("*.[ch]pp")):
        found.update(INCLUDE.findall(source.read_text(encoding="utf-8")))
    return found & folders - {folder.name}


def linked_folders(folder, folders):
    cmake = folder / "CMakeLists.txt"
    if not cmake.exists():
        return set()
    return set(LIBRARY.findall(cmake.read_text(encoding="utf-8"))) & folders - {folder.name}


def shown(names):
    return ", ".join(sorted(names)) or "nothing"


def check(project):
    src = project / "src"
    rows = read_layout(project / "README.md")
    folders = {path.name for path in src.iterdir() if path.is_dir()}
    problems = []
    listed = [name for name, _ in rows]
    for name in sorted(folders - set(listed)):
        problems.append(f"src/{name} has no row in the README's Layout table")
    for name in sorted(set(listed) - folders):
        problems.append(f"the README's Layout table names src/{name}, which does not exist")

    above = set()
    for name, uses in rows:
        for used in uses:
            if used not in above:
                problems.append(f"src/{name} uses {used}, which is not above it in the README's Layout table")
        if name in folders:
            for kind, found in (("includes", included_folders(src / name, folders)),
                                ("links", linked_folders(src / name, folders))):
                if found != set(uses):
                    problems.append(f"src/{name} {kind} {shown(found)}; the README's Layout table says it uses "
                                    f"{shown(uses)}")
        above.add(name)
    return problems


def main():
    project = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    problems = check(project)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
