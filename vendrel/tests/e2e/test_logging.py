import os
import stat

import pytest

from vendrel_daemon import RECORD, VendrelProcess, run_vendrel
from ws_client import connect, run


def levels_logged(daemon):
    return {(level, module) for level, module, _ in daemon.messages()}


@pytest.mark.parametrize("directive,expected", [
    (None, set()),
    ("debug", {("INFO", "server"), ("DEBUG", "server"), ("DEBUG", "util::termination")}),
    ("INFO", {("INFO", "server")}),
    ("server=debug", {("INFO", "server"), ("DEBUG", "server")}),
    ("util::termination=trace", {("DEBUG", "util::termination")}),
    ("util=debug,server=warn", {("DEBUG", "util::termination")}),
    ("info,warn", set()),
    ("a=b=c,info", {("INFO", "server")}),
    ("foo", set()),
    ("", set()),
    (" info", set()),
])
def test_level_directives(start_vendrel, directive, expected):
    daemon = start_vendrel(log=directive)
    assert daemon.stop() == 0
    assert levels_logged(daemon) == expected


def test_every_line_has_the_record_layout(vendrel):
    assert vendrel.stop() == 0
    assert vendrel.output
    for line in vendrel.output:
        assert RECORD.match(line), line


def test_empty_module_path_is_refused():
    result = run_vendrel("--port", "0", "--instance", "abc", env={"VENDREL_LOG": "=info"})
    assert result.returncode == 101
    assert "Failed to configure logger" in result.stderr


def test_log_directory_gets_the_file_and_the_console_only_errors(tmp_path):
    logs = tmp_path / "nested" / "logs"
    for run_number in range(2):
        daemon = VendrelProcess("--logs-path", "nested/logs", log="info", cwd=tmp_path)
        assert daemon.stop() == 0
        assert daemon.output == []
    assert stat.S_IMODE(os.stat(tmp_path / "nested").st_mode) == 0o700
    assert stat.S_IMODE(os.stat(logs).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(logs / "vendrel.log").st_mode) == 0o600
    lines = (logs / "vendrel.log").read_text().splitlines()
    started = [line for line in lines if "vendrel-server started with" in line]
    # Appended, not truncated; the record shows the path as given.
    assert len(started) == 2
    assert 'logs_path: Some("nested/logs")' in started[0]
    assert all(RECORD.match(line) for line in lines)


def test_log_directory_that_is_a_file_is_fatal(tmp_path):
    (tmp_path / "file").write_text("")
    result = run_vendrel("--port", "0", "--instance", "abc", "--logs-path", str(tmp_path / "file"))
    assert result.returncode == 101
    assert "invalid logs-path" in result.stderr


def test_log_file_rolls_into_archive_zero(tmp_path):
    daemon = VendrelProcess("--logs-path", str(tmp_path), log="rpc::socket=trace")

    async def flood():
        async with connect(daemon.port) as ws:
            # Each frame is logged whole at trace level: 12 frames of 1 MiB pass the 10 MiB limit.
            for _ in range(12):
                await ws.send('{"type":"envelope","destination":"d","origin":"o","payload":"'
                              + "x" * (1024 * 1024) + '"}')
            await ws.ping()

    run(flood())
    assert daemon.stop() == 0
    archive = (tmp_path / "vendrel.0.log").read_text()
    assert len(archive) > 10 * 1024 * 1024
    assert all(RECORD.match(line) for line in archive.splitlines())
    assert (tmp_path / "vendrel.log").stat().st_size < 10 * 1024 * 1024
    assert not (tmp_path / "vendrel.1.log").exists()
