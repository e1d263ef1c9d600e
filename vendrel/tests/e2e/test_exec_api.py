"""The process service over a real WebSocket: starting children with pipes or a terminal, their
streams and exit status, control commands, process information and signals.

Every child is bounded (at most a 30-second sleep) and is killed at the end of its test."""

import asyncio
import base64
import os
import platform
import re
import signal
import subprocess

import pytest

from bounds import QUIET_WINDOW_S, SETTLE_BOUND_S
from daemon_probe import children, settled, settled_when
from exec_client import EXEC, Connection, Process, kill_all, run
from fs_client import FS, Session, protocol_path
from vendrel_daemon import VendrelProcess

MISSING = "/nonexistent/program"
TERMINAL = {"rows": 24, "cols": 80, "echo": True}
# The daemon reports the architecture it was built for: this machine's, by its wire name.
WIRE_ARCH = {"x86_64": "x86_64", "amd64": "x86_64", "i386": "x86", "i686": "x86",
             "aarch64": "aarch64", "arm64": "aarch64", "armv7l": "arm", "armv6l": "arm"}


@pytest.fixture
def daemon(start_vendrel):
    return start_vendrel(log="warn", env={"EXEC_E2E": "daemon", "EXEC_E2E_OVERWRITTEN": "daemon"})


@pytest.fixture
def started():
    """Pids of the children a test started; each is killed at the end."""
    pids = []
    yield pids
    kill_all(pids)


def exists(pid):
    """True while the process exists, zombies included."""
    return os.path.exists(f"/proc/{pid}")


async def disappears(pid):
    """Waits until the process is gone: ended and collected by its parent."""
    return not await settled(lambda: exists(pid), False)


def test_echo_with_pipes(daemon, started):
    async def scenario():
        async with Connection.connect(daemon) as connection:
            process = await Process.start(connection, "/bin/echo", ["hi"], started=started)
            assert isinstance(process.pid, int) and process.pid > 0
            assert re.fullmatch(r"[a-z2-7]{20}", process.exit_code)
            assert await process.output() == b"hi\n"
            assert await process.items(process.stderr) == ([], None)
            assert await process.exit_status() == {"exitCode": 0}

    run(scenario())


SH_EXIT_3 = ("/bin/sh", ["-c", "exit 3"])
SH_KILLS_ITSELF = ("/bin/sh", ["-c", "kill -9 $$"])
SLEEP = ("/bin/sleep", ["30"])


@pytest.mark.parametrize("pty", [None, TERMINAL], ids=["pipes", "terminal"])
@pytest.mark.parametrize("program, command, expected", [
    (SH_EXIT_3, None, 3),
    (SH_KILLS_ITSELF, None, None),
    (SLEEP, {"type": "Kill"}, None),
    (SLEEP, {"type": "Interrupt"}, None),
], ids=["exit-3", "killed-by-signal", "kill-command", "interrupt-command"])
def test_exit_status(daemon, started, pty, program, command, expected):
    async def scenario():
        async with Connection.connect(daemon) as connection:
            process = await Process.start(connection, *program, pty=pty, started=started)
            if command:
                await process.command(command)
            await process.output()
            assert await process.exit_status() == {"exitCode": expected}

    run(scenario())


def test_missing_program_with_pipes_fails_the_call(daemon):
    async def scenario():
        async with Connection.connect(daemon) as connection:
            error = await connection.failure(
                "exec", executablePath=MISSING, arguments=[], environment={"type": "Inherit"}, stdin="i",
                control="c", stdout="o", stderr="e")
            assert error == (f'Failed to execute "{MISSING}" (cwd None, arguments [], env Inherit)\n\n'
                             "Caused by:\n    No such file or directory (os error 2)")
            assert children(daemon.process.pid) == {}, "the child that failed was left behind"

    run(scenario())


def signal_set(status, key):
    """The signal set of a line such as "SigIgn:\t0000000000001000" of /proc/PID/status."""
    line = next(line for line in status.splitlines() if line.startswith(key + ":"))
    return int(line.split()[1], 16)


@pytest.mark.parametrize("pty", [None, TERMINAL], ids=["pipes", "terminal"])
def test_child_starts_with_its_standard_descriptors_only_and_default_signals(start_vendrel, tmp_path, started, pty):
    # Logging to files, so that the daemon holds its log directory and log file open too.
    daemon = start_vendrel("--logs-path", str(tmp_path / "logs"), log="trace")

    async def scenario():
        async with Connection.connect(daemon) as connection:
            process = await Process.start(connection, *SLEEP, pty=pty, started=started)
            # The program's loader briefly opens its libraries; wait for that to pass.
            descriptors = await settled_when(lambda: sorted(os.listdir(f"/proc/{process.pid}/fd")),
                                             lambda names: len(names) <= 3)
            assert descriptors == ["0", "1", "2"]
            with open(f"/proc/{process.pid}/status") as status:
                text = status.read()
            assert signal_set(text, "SigBlk") == 0
            assert signal_set(text, "SigIgn") & (1 << (signal.SIGPIPE - 1)) == 0
            if pty:
                # A session of its own, with the terminal on its standard input as controlling terminal.
                with open(f"/proc/{process.pid}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                session, terminal = int(fields[3]), int(fields[4])
                assert session == process.pid
                assert terminal == os.stat(f"/proc/{process.pid}/fd/0").st_rdev
            await process.command({"type": "Kill"})
            assert await process.exit_status() == {"exitCode": None}

    run(scenario())


def test_missing_program_in_a_terminal_reports_on_the_terminal(daemon, started):
    async def scenario():
        async with Connection.connect(daemon) as connection:
            process = await Process.start(connection, MISSING, pty=TERMINAL, started=started)
            assert await process.output() == f"Failed to execute execvp for {MISSING}: ENOENT\r\n".encode()
            assert await process.items(process.stderr) == ([], None)
            assert await process.exit_status() == {"exitCode": 127}

    run(scenario())


def test_terminal_resize_is_seen_by_the_child(daemon, started):
    script = 'stty size; while read x; do [ "$x" = q ] && exit 0; stty size; done'

    async def scenario():
        async with Connection.connect(daemon) as connection:
            process = await Process.start(connection, "/bin/sh", ["-c", script], pty=TERMINAL, started=started)
            assert await process.read_until(b"24 80\r\n") == b"24 80\r\n"
            await process.command({"cols": 100, "type": "Resize", "rows": 30})
            # The command and the input travel on separate streams: ask until the new size shows.
            seen = b""
            for _ in range(int(SETTLE_BOUND_S / 0.1)):
                await process.write(b"\n")
                seen += await process.read_until(b"\r\n")
                if b"30 100\r\n" in seen:
                    break
                await asyncio.sleep(0.1)
            assert b"30 100\r\n" in seen, seen
            await process.write(b"q\n")
            await process.output()
            assert await process.exit_status() == {"exitCode": 0}

    run(scenario())


@pytest.mark.parametrize("echo", [True, False])
def test_terminal_echo(daemon, started, echo):
    async def scenario():
        async with Connection.connect(daemon) as connection:
            process = await Process.start(connection, "/bin/head", ["-n", "1"],
                                          pty={"rows": 24, "cols": 80, "echo": echo}, started=started)
            await process.write(b"hello\n")
            assert await process.output() == (b"hello\r\nhello\r\n" if echo else b"hello\r\n")
            assert await process.exit_status() == {"exitCode": 0}

    run(scenario())


@pytest.mark.parametrize("pty", [None, TERMINAL], ids=["pipes", "terminal"])
@pytest.mark.parametrize("environment, present, exact", [
    ({"type": "Clear"}, set(), True),
    ({"type": "Inherit"}, {"EXEC_E2E=daemon", "EXEC_E2E_OVERWRITTEN=daemon"}, False),
    ({"type": "Replace", "value": {"A": "1"}}, {"A=1"}, True),
    ({"type": "Merge", "value": {"A": "1", "EXEC_E2E_OVERWRITTEN": "call"}},
     {"A=1", "EXEC_E2E=daemon", "EXEC_E2E_OVERWRITTEN=call"}, False),
], ids=["clear", "inherit", "replace", "merge"])
def test_environment(daemon, started, pty, environment, present, exact):
    async def scenario():
        async with Connection.connect(daemon) as connection:
            # A bare name: without a PATH of the child's own, the daemon's PATH finds it.
            process = await Process.start(connection, "env", environment=environment, pty=pty, started=started)
            lines = set((await process.output()).decode().replace("\r", "").splitlines())
            assert await process.exit_status() == {"exitCode": 0}
            assert present <= lines, lines
            if exact:
                assert lines == present

    run(scenario())


def test_binary_round_trip_through_cat(daemon, started):
    data = bytes(range(256)) * 200  # 51200 bytes, none of them left out

    async def scenario():
        async with Connection.connect(daemon) as connection:
            process = await Process.start(connection, "/bin/cat", started=started)
            writing = asyncio.create_task(write_all(process))
            items, error = await process.items(process.stdout)
            await writing
            assert error is None
            assert b"".join(items) == data
            assert all(len(item) <= 8192 for item in items)
            assert await process.exit_status() == {"exitCode": 0}

    async def write_all(process):
        for offset in range(0, len(data), 5000):
            await process.write(data[offset:offset + 5000])
        await process.close_stdin()

    run(scenario())


def test_output_comes_in_items_of_at_most_8192_bytes_within_the_credits(daemon, started):
    size = 100_000

    async def scenario():
        async with Connection.connect(daemon) as connection:
            process = await Process.start(connection, "/bin/head", ["-c", str(size), "/dev/zero"], started=started)
            await connection.grant(process.stdout, 3)
            first = [await connection.next_item(process.stdout) for _ in range(3)]
            assert all(kind == "data" for kind, _ in first)
            await asyncio.sleep(QUIET_WINDOW_S)
            assert not connection.pending(process.stdout), "an item beyond the granted credits"
            rest, error = await process.items(process.stdout)
            items = [base64.b64decode(value) for _, value in first] + rest
            assert error is None
            assert sum(map(len, items)) == size
            assert max(map(len, items)) == 8192
            assert await process.exit_status() == {"exitCode": 0}

    run(scenario())


@pytest.mark.parametrize("pty", [None, TERMINAL], ids=["pipes", "terminal"])
def test_sudden_death_when_the_control_stream_ends_first(daemon, started, pty):
    async def scenario():
        async with Connection.connect(daemon) as connection:
            process = await Process.start(connection, *SLEEP, pty=pty, started=started)
            await connection.close_stream(process.control)
            assert await process.exit_status() == ("failed", {"requestError": "Sudden death"})
            assert exists(process.pid)  # still running
            os.kill(process.pid, 9)
            assert await disappears(process.pid), "the child was left a zombie"

    run(scenario())


def test_process_list_and_info_of_a_shell_with_two_children(daemon, started):
    async def scenario():
        async with Connection.connect(daemon) as connection:
            shell = await Process.start(connection, "/bin/sh", ["-c", "sleep 30 & sleep 30 & wait"], started=started)
            info = None
            for _ in range(int(SETTLE_BOUND_S / 0.05)):
                info = await connection.call("getProcessInfo", pid=shell.pid)
                # Settled: both children run sleep and the shell waits for them.
                if (len(info["children"]) == 2 and all(c["name"] == "sleep" for c in info["children"])
                        and info["status"] == {"type": "Sleep"}):
                    break
                await asyncio.sleep(0.05)
            started.extend(child["pid"] for child in info["children"])
            assert info["pid"] == shell.pid and info["name"] == "sh"
            assert info["cmd"] == ["/bin/sh", "-c", "sleep 30 & sleep 30 & wait"]
            assert info["exe"] == os.path.realpath("/bin/sh")
            assert info["status"] == {"type": "Sleep"}
            assert "EXEC_E2E=daemon" in info["environ"]
            for child in info["children"]:
                assert child["parent"] == shell.pid
                assert child["cmd"] == ["sleep", "30"]
                assert child["children"] is None

            listing = await connection.call("getProcessList")
            by_pid = {entry["pid"]: entry for entry in listing}
            assert by_pid[shell.pid]["children"] is None
            assert all(entry["children"] is None for entry in listing)
            assert by_pid[daemon.process.pid]["parent"] == os.getpid()
            assert await connection.call("getProcessInfo", pid=4294967295) is None

    run(scenario())


def test_kill(daemon, started):
    async def scenario():
        async with Connection.connect(daemon) as connection:
            process = await Process.start(connection, *SLEEP, started=started)
            assert await connection.failure("kill", pid=4294967295, signal=99) == "No process with pid 4294967295 found"
            assert await connection.failure("kill", pid=process.pid, signal=16) == "unsupported signal 16"
            assert await connection.failure("kill", pid=process.pid, signal=0) == "unsupported signal 0"
            assert (await connection.failure("kill", pid=-1, signal=9)).startswith("invalid value: integer `-1`")
            assert await connection.call("kill", pid=process.pid, signal=15) is True
            assert await process.exit_status() == {"exitCode": None}

    run(scenario())


def test_platform_and_environment(daemon):
    async def scenario():
        async with Connection.connect(daemon) as connection:
            message, raw = await connection.call_raw("getPlatform", {})
            assert message["type"] == "call_result"
            arch = WIRE_ARCH.get(platform.machine().lower(), "other")
            assert f'"result":{{"arch":"{arch}","os":"linux"}}' in raw
            environment = await connection.call("getEnvironmentInternal")
            assert environment["os"] == "linux"
            assert environment["environment"]["EXEC_E2E"] == "daemon"
            assert await connection.failure("Exec") == "Service quenlo.api.ExecApi has not method Exec"

    run(scenario())


def dispatch(service, method, **args):
    """The failure text of a call whose dispatch or start fails; a failed dispatch is also logged at
    warn level (a failed start only at trace)."""
    async def answer(daemon, work):
        async with Connection.connect(daemon) as connection:
            return await connection.failure(method, service=service, **args)
    return answer


def write_failed_by_client(method, text):
    """The failure text that ends the completion of a write whose client fails its stream with `text`."""
    async def answer(daemon, work):
        async with Session.connect(daemon) as session:
            stream, completion = session.new_id("bytes"), session.new_id("done")
            assert await session.call(method, path=protocol_path(work / "target"), byteStream=stream,
                                      completion=completion, **WRITE_MODES.get(method, {})) == {}
            await session.push(stream, [b"partial"], error={"requestError": text})
            return (await session.completion(completion))["closedWith"]["requestError"]
    return answer


WRITE_MODES = {"writeFile": {"openMode": "Create"}}
EXEC_ARGS = {"arguments": [], "environment": {"type": "Inherit"}, "stdin": "i", "control": "c", "stdout": "o",
             "stderr": "e"}
PATH_WITH_NUL = {"root": {"type": "/"}, "components": ["tmp", "a\0b"]}
# How the text is asked for; the text ({work} stands for the test's folder); the call whose failed
# dispatch is logged with it, if any.
NUL_CASES = {
    "method": (dispatch(EXEC, "get\0Platform"), "Service quenlo.api.ExecApi has not method get\0Platform",
               f"{EXEC}/get\0Platform"),
    "service": (dispatch(EXEC + "\0", "getPlatform"), "No implementation registered for service quenlo.api.ExecApi\0",
                f"{EXEC}\0/getPlatform"),
    "program": (dispatch(EXEC, "exec", executablePath="/bin/ec\0ho", **EXEC_ARGS),
                'Failed to execute "/bin/ec\0ho" (cwd None, arguments [], env Inherit)\n\n'
                "Caused by:\n    nul byte found in provided data", None),
    "file path": (dispatch(FS, "fileAttributes", path=PATH_WITH_NUL),
                  'invalid value: string "a\\u0000b", expected a path component without NUL characters',
                  f"{FS}/fileAttributes"),
    "writeFile stream": (write_failed_by_client("writeFile", "client\0gave up"),
                         "path: {work}/target\n\nCaused by:\n    client\0gave up", None),
    "createFile stream": (write_failed_by_client("createFile", "client\0gave up"),
                          "path: {work}/target\n\nCaused by:\n    client\0gave up", None),
}


@pytest.mark.parametrize("answer, text, logged_call", NUL_CASES.values(), ids=NUL_CASES.keys())
def test_failure_texts_holding_a_nul_character_arrive_whole(daemon, tmp_path, answer, text, logged_call):
    text = text.replace("{work}", str(tmp_path))
    assert run(answer(daemon, tmp_path)) == text
    if logged_call:
        daemon.wait_for_output(re.escape(f"Call to {logged_call} has failed: {text}"))


def test_a_working_directory_that_is_not_utf8_is_listed_lossily(daemon, tmp_path):
    directory = os.path.join(os.fsencode(tmp_path), b"bad\xffdir")
    os.mkdir(directory)
    sleeper = subprocess.Popen(["sleep", "20"], cwd=directory)

    async def scenario():
        async with Connection.connect(daemon) as connection:
            listing = {entry["pid"]: entry for entry in await connection.call("getProcessList")}
            info = await connection.call("getProcessInfo", pid=sleeper.pid)
            return listing, info

    try:
        listing, info = run(scenario())
    finally:
        sleeper.kill()
        sleeper.wait()
    expected = f"{tmp_path}/bad\ufffddir"
    assert listing[sleeper.pid]["cwd"] == expected
    assert info["cwd"] == expected
