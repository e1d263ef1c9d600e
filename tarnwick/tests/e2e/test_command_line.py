"""Tarnwick's command line: usage, --version, --debug and connection failures."""

import re
import socket

import pytest

from bounds import START_UP_BOUND_S

VERSION_LINE = re.compile(r"(?P<parsed>\d+\.\d+(\.\d+)?) (?P<raw>lldb version (\d+)\.(\d+)\.(\d+)\S*( .*)?)")
COUNTDOWN = [f"[DEBUG MODE] Tarnwick is waiting for debugger attach ({n} s left)" for n in range(10, -1, -1)]


def expected_short_version(raw: str) -> str:
    major, minor, patch = re.match(r"lldb version (\d+)\.(\d+)\.(\d+)", raw).groups()
    return f"{major}.{minor}" + (f".{patch}" if int(patch) else "")


def closed_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_no_argument_prints_usage_and_fails(workspace):
    result = workspace.run()
    assert result.returncode == 255
    assert result.stderr.splitlines()[-1] == "Usage: <portnum> | <--version>"
    assert result.stdout == ""


def test_version_prints_parsed_and_raw_version(workspace):
    result = workspace.run("--version")
    assert result.returncode == 0
    lines = result.stdout.splitlines()
    assert len(lines) == 1
    match = VERSION_LINE.fullmatch(lines[0])
    assert match, lines[0]
    assert match["parsed"] == expected_short_version(match["raw"])


@pytest.mark.parametrize("port_text", ["closed", "abc"])
def test_unreachable_port_exits_with_13(workspace, port_text):
    port = str(closed_port()) if port_text == "closed" else port_text
    result = workspace.run(port)
    assert result.returncode == 13
    assert "ERROR connecting 111 Connection refused" in result.stderr


def test_debug_flag_counts_down_first(workspace):
    # The countdown is the program's own 11 seconds (10 down to 0).
    result = workspace.run("--version", "--debug", timeout=11 + START_UP_BOUND_S)
    assert result.returncode == 0
    lines = result.stdout.splitlines()
    assert lines[:-1] == COUNTDOWN
    assert VERSION_LINE.fullmatch(lines[-1])


def test_debug_flag_is_recognised_only_exactly(workspace):
    result = workspace.run("--version", "--debugger")
    assert result.returncode == 0
    assert len(result.stdout.splitlines()) == 1
