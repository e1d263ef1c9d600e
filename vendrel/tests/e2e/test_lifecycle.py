import contextlib
import fcntl
import os
import re
import signal
import socket
import struct
import termios
import time

import pytest

from bounds import ANSWER_BOUND_S, SETTLE_BOUND_S, START_UP_BOUND_S
from fs_client import Session, local_path
from vendrel_daemon import VendrelProcess, is_listening, listening_addresses, run_vendrel
from ws_client import run

SHUTDOWN_RECORDS = [
    ("DEBUG", "server", "Terminating daemon services"),
    ("DEBUG", "server", "Shutting down server"),
    ("DEBUG", "server", "Server is shut down"),
    ("DEBUG", "server", "Terminating the runtime"),
    ("INFO", "server", "vendrel-server is shut down"),
]


def assert_clean_shutdown(daemon):
    records = daemon.messages()
    assert records[0] == ("INFO", "server", "vendrel-server started with Opts { port: %d, exposed: false, "
                          "logs_path: None, instance_uid: e2e-instance }" % daemon.port)
    shutdown = [r for r in records if r in SHUTDOWN_RECORDS]
    assert shutdown == SHUTDOWN_RECORDS
    assert records[-1] == SHUTDOWN_RECORDS[-1]


def test_end_of_stdin_shuts_down_cleanly(vendrel):
    assert vendrel.stop() == 0
    assert ("DEBUG", "util::termination", "Process stdin is closed, signal daemon to exit") in vendrel.messages()
    assert_clean_shutdown(vendrel)
    assert not is_listening(vendrel.port)


def unread_bytes(pipe):
    """How many bytes written to `pipe` its reader has not taken yet."""
    return struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, b"\0" * 4))[0]


def test_data_on_stdin_is_ignored(vendrel):
    vendrel.process.stdin.write(b"some input\n" * 1000)
    vendrel.process.stdin.flush()
    deadline = time.monotonic() + SETTLE_BOUND_S
    while unread_bytes(vendrel.process.stdin) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert unread_bytes(vendrel.process.stdin) == 0, "the daemon stopped reading its standard input"
    assert vendrel.process.poll() is None
    assert is_listening(vendrel.port)


def test_stdin_at_end_of_file_stops_right_after_start(tmp_path):
    daemon = VendrelProcess(log="debug", wait=False)
    daemon.close_stdin()
    assert daemon.wait() == 0
    assert_clean_shutdown(daemon)


def test_one_interrupt_shuts_down_cleanly(vendrel):
    vendrel.interrupt()
    assert vendrel.wait() == 0
    assert ("DEBUG", "util::termination",
            "Received termination signal for the first time, will exit gracefully") in vendrel.messages()
    assert_clean_shutdown(vendrel)


@contextlib.contextmanager
def silent_client(vendrel):
    """A client that completed the handshake but never answers the close frame: it holds the
    shutdown open, so a second signal arrives while the shutdown is still going on."""
    silent = socket.create_connection(("127.0.0.1", vendrel.port), ANSWER_BOUND_S)
    silent.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    assert silent.recv(4096).startswith(b"HTTP/1.1 101")
    try:
        yield
    finally:
        silent.close()


def assert_exited_at_the_second_signal(vendrel):
    assert vendrel.wait() == 1
    assert ("DEBUG", "util::termination", "Received second termination signal, will exit immediately") \
        in vendrel.messages()
    assert "vendrel-server is shut down" not in "\n".join(vendrel.output)


def test_second_interrupt_exits_at_once_with_status_1(vendrel):
    with silent_client(vendrel):
        vendrel.interrupt()
        vendrel.wait_for_output("Shutting down server")
        vendrel.interrupt()
        assert_exited_at_the_second_signal(vendrel)


def wait_until_taken(pid, signum, timeout=ANSWER_BOUND_S):
    """Waits until no thread of `pid` has `signum` pending: the kernel keeps one pending instance
    of a signal, so a second one sent before the first is taken would be merged into it."""
    bit = 1 << (signum - 1)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        masks = []
        for task in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(FileNotFoundError), open(f"/proc/{pid}/task/{task}/status") as status:
                masks += [int(line.split()[1], 16) for line in status if line.startswith(("SigPnd:", "ShdPnd:"))]
        if not any(mask & bit for mask in masks):
            return
        time.sleep(0.0005)
    raise TimeoutError(f"signal {signum} still pending")


SECOND_SIGNALS = [(signal.SIGINT, signal.SIGINT, gap) for gap in (1, 5, 20, 50)] + [
    (signal.SIGTERM, signal.SIGTERM, 5), (signal.SIGTERM, signal.SIGINT, 5), (signal.SIGINT, signal.SIGTERM, 5)]


@pytest.mark.parametrize("first, second, gap_ms", SECOND_SIGNALS,
                         ids=[f"{a.name}-{b.name}-{gap}ms" for a, b, gap in SECOND_SIGNALS])
def test_a_second_signal_right_after_the_first_exits_with_status_1(vendrel, first, second, gap_ms):
    with silent_client(vendrel):
        vendrel.process.send_signal(first)
        wait_until_taken(vendrel.process.pid, first)
        time.sleep(gap_ms / 1000)
        vendrel.process.send_signal(second)
        assert_exited_at_the_second_signal(vendrel)


def test_sigterm_shuts_down_gracefully(start_vendrel, tmp_path):
    tmpdir = tmp_path / "daemon-tmp"
    tmpdir.mkdir()
    daemon = start_vendrel(log="debug", env={"TMPDIR": str(tmpdir)})

    async def create_temp_dir():
        async with Session.connect(daemon) as session:
            return local_path(await session.call("createTempDir"))

    assert os.path.isdir(run(create_temp_dir()))
    daemon.process.send_signal(signal.SIGTERM)
    assert daemon.wait() == 0
    assert ("DEBUG", "util::termination",
            "Received termination signal for the first time, will exit gracefully") in daemon.messages()
    assert_clean_shutdown(daemon)
    assert os.listdir(tmpdir) == []


def test_started_with_standard_input_closed_it_serves_until_a_signal(start_vendrel):
    daemon = start_vendrel(log="debug", stdin_closed=True)
    assert os.readlink(f"/proc/{daemon.process.pid}/fd/0") == "/dev/null"

    async def served():
        async with Session.connect(daemon) as session:
            return await session.call("getPlatform", service="quenlo.api.ExecApi")

    assert run(served()) == {"arch": "x86_64", "os": "linux"}
    daemon.interrupt()
    assert daemon.wait() == 0
    assert_clean_shutdown(daemon)
    assert [r for r in daemon.messages() if r[0] in ("ERROR", "WARN")] == []
    assert "Shutdown timed out" not in "\n".join(daemon.output)


def test_port_in_use_is_fatal_with_its_cause(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        daemon = VendrelProcess(port=taken.getsockname()[1], wait=False)
        assert daemon.wait() == 101
    output = "\n".join(daemon.output)
    assert "ERROR logging] thread 'main' panicked at 'failed to start server" in output
    assert "failed to bind tcp listener" in output
    assert "Address already in use (os error 98)" in output


# Standard input at its end asks for a stop while the server is still starting; the failure to
# start must win that race every time. Each run is short, so the race gets many chances.
def test_port_in_use_is_reported_with_standard_input_at_its_end():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = str(taken.getsockname()[1])
        for _ in range(20):
            completed = run_vendrel("--port", port, "--instance", "a")
            assert completed.returncode == 101, completed.stdout + completed.stderr
            assert "panicked at 'failed to start server" in completed.stdout
            assert "failed to bind tcp listener" in completed.stdout
            assert "Address already in use (os error 98)" in completed.stdout



@pytest.mark.parametrize("args, address", [([], "127.0.0.1"), (["--exposed"], "0.0.0.0")])
def test_the_port_the_system_picked_is_in_the_listening_record(args, address):
    daemon = VendrelProcess(*args, port=0, log="server=info", wait=False)
    try:
        port = int(daemon.wait_for_output(rf"\] listening on {re.escape(address)}:(\d+)$", START_UP_BOUND_S).group(1))
        assert listening_addresses(port) == {address}
    finally:
        assert daemon.stop() == 0
    records = daemon.messages()
    assert records[0][2].startswith("vendrel-server started with")
    assert records[1] == ("INFO", "server", f"listening on {address}:{port}")
