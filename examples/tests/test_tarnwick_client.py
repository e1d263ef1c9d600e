"""examples/tarnwick_client.py, which starts Tarnwick itself, debugging the example program: the
README's walkthrough works."""

import os
import re
import subprocess
import sys
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parent.parent
CLIENT = EXAMPLES / "tarnwick_client.py"


def stop_line():
    lines = (EXAMPLES / "debuggee.c").read_text().splitlines()
    return next(number for number, text in enumerate(lines, start=1) if "/* stop here */" in text)


def test_walkthrough(tmp_path):
    for folder in ("home", "logs"):
        (tmp_path / folder).mkdir()
    environment = {**os.environ, "HOME": str(tmp_path / "home"), "GOOGLE_LOG_DIR": str(tmp_path / "logs")}
    run = subprocess.run([sys.executable, str(CLIENT), "--tarnwick", os.environ["TARNWICK_BIN"],
                          "--program", os.environ["EXAMPLE_DEBUGGEE"]],
                         cwd=tmp_path, env=environment, capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stdout + run.stderr
    line = stop_line()
    expected = [
        r"Tarnwick is ready, LLDB 16\.\S+",
        rf"breakpoint (?P<id>\d+) at debuggee\.c:{line}",
        r"launched, pid \d+",
        rf"stopped: breakpoint (?P=id)\.1, in sum_up_to at line {line}",
        r"variable limit \(int\) = 4",
        r"variable sum \(int\) = 10",
        r"program output: sum is 10",
        r"exit code: 0",
        r"Tarnwick exit status: 0",
    ]
    assert re.fullmatch("\n".join(expected) + "\n", run.stdout), run.stdout
