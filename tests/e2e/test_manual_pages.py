"""The manual pages say what the programs do: the help text they quote is the
program's own, and they describe every option and exit status there is."""

import os
import re
import subprocess
from pathlib import Path

from harness import DEVSERVER, HANG_LIMIT, run_waiter

MAN = Path(__file__).resolve().parents[2] / "man"


def plain(roff):
    """Text of roff source lines, with the escapes these pages use resolved."""
    return roff.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")


def help_text(run):
    """What a finished run of `--help` wrote, once it has succeeded."""
    assert run.returncode == 0, run.stderr
    return run.stdout.decode()


def test_the_quoted_help_is_the_programs_own():
    source = (MAN / "quorvalin-wait.1.in").read_text()
    quoted = re.search(r"is exactly:\n\.PP\n\.RS\n\.EX\n(.*?)\.EE\n", source, re.S).group(1)
    assert plain(quoted) == help_text(run_waiter(["--help"]))


def test_every_exit_status_is_described():
    source = (MAN / "quorvalin-wait.1.in").read_text()
    section = source[source.index(".SH EXIT STATUS"):source.index(".SH FILES")]
    assert re.findall(r"^\.B (\d+)$", section, re.M) == ["0", "1", "2", "3", "4", "5", "6", "7", "101", "130"]


def test_every_devserver_option_is_described():
    run = subprocess.run([os.path.abspath(DEVSERVER), "--help"], capture_output=True, timeout=HANG_LIMIT)
    options = set(re.findall(r"^  (?:-h, )?(--[a-z-]+)", help_text(run), re.M))
    source = plain((MAN / "quorvalin-devserver.1.in").read_text())
    section = source[source.index(".SH OPTIONS"):source.index(".SH RECEIVE")]
    headings = "\n".join(re.findall(r"^\.TP\n(.*)$", section, re.M))
    assert options and options == set(re.findall(r"--[a-z-]+", headings))
