import os
import re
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
    for name in ("vendrel.log", "vendrel.0.log"):
        assert stat.S_IMODE((tmp_path / name).stat().st_mode) == 0o600


NOBODY = 65534
SECRET = b"root only\n"


def link_to_secret(logs, secret):
    (logs / "vendrel.log").symlink_to(secret)
    os.lchown(logs / "vendrel.log", NOBODY, NOBODY)


def own_file(mode, owner):
    def make(logs, secret):
        (logs / "vendrel.log").write_bytes(b"")
        os.chown(logs / "vendrel.log", owner, owner)
        (logs / "vendrel.log").chmod(mode)
    return make


def hard_link_to_secret(logs, secret):
    os.link(secret, logs / "vendrel.log")


def fifo(logs, secret):
    os.mkfifo(logs / "vendrel.log", 0o600)


def nothing(logs, secret):
    pass


# A log directory as another user, or a careless one, may have left it: its owner and mode, what
# is in it, and what start-up must say about it.
@pytest.mark.parametrize("owner,mode,entry,reason", [
    (NOBODY, 0o777, link_to_secret, r"logs belongs to uid 65534, not to the daemon's uid \d+ or root"),
    (NOBODY, 0o777, own_file(0o666, NOBODY), r"logs belongs to uid 65534"),
    (NOBODY, 0o700, nothing, r"logs belongs to uid 65534"),
    (0, 0o777, nothing, r"logs is writable by group or others \(mode 0777\)"),
    (0, 0o730, nothing, r"logs is writable by group or others \(mode 0730\)"),
    (0, 0o700, link_to_secret, r"logs/vendrel\.log is a symbolic link"),
    (0, 0o700, own_file(0o600, NOBODY), r"logs/vendrel\.log belongs to uid 65534, not to the daemon's uid \d+$"),
    (0, 0o700, hard_link_to_secret, r"logs/vendrel\.log has 2 hard links"),
    (0, 0o700, fifo, r"logs/vendrel\.log is not a regular file"),
], ids=["others-dir-with-link", "others-dir-with-open-file", "others-private-dir", "dir-writable-by-others",
        "dir-writable-by-group", "file-is-link", "file-of-another-user", "file-with-hard-link", "file-is-fifo"])
def test_log_directory_the_daemon_does_not_control_is_fatal(tmp_path, owner, mode, entry, reason):
    secret = tmp_path / "secret"
    secret.write_bytes(SECRET)
    secret.chmod(0o600)
    logs = tmp_path / "logs"
    logs.mkdir()
    entry(logs, secret)
    os.chown(logs, owner, owner)
    logs.chmod(mode)
    before = sorted(os.listdir(logs))
    result = run_vendrel("--port", "0", "--instance", "abc", "--logs-path", str(logs), env={"VENDREL_LOG": "trace"})
    assert result.returncode == 101
    assert re.search(r"invalid logs-path: .*" + reason, result.stderr), result.stderr
    assert secret.read_bytes() == SECRET
    assert sorted(os.listdir(logs)) == before


@pytest.mark.parametrize("suffix", ["", "/"])
def test_log_directory_given_as_a_link_is_fatal(tmp_path, suffix):
    (tmp_path / "logs").mkdir(mode=0o700)
    (tmp_path / "link").symlink_to(tmp_path / "logs")
    result = run_vendrel("--port", "0", "--instance", "abc", "--logs-path", str(tmp_path / "link") + suffix)
    assert result.returncode == 101
    assert re.search(r"invalid logs-path: .*link is a symbolic link", result.stderr), result.stderr
    assert os.listdir(tmp_path / "logs") == []
