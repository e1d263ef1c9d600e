import re
import socket
import time

import pytest

from vendrel_daemon import VendrelProcess, is_listening, listening_addresses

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


def test_data_on_stdin_is_ignored(vendrel):
    vendrel.process.stdin.write(b"some input\n" * 1000)
    vendrel.process.stdin.flush()
    time.sleep(0.2)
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


def test_second_interrupt_exits_at_once_with_status_1(vendrel):
    # A client that completed the handshake but never answers the close frame holds the
    # shutdown open, so the second signal arrives while it is still going on.
    silent = socket.create_connection(("127.0.0.1", vendrel.port), 5)
    silent.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    assert silent.recv(4096).startswith(b"HTTP/1.1 101")
    try:
        vendrel.interrupt()
        vendrel.wait_for_output("Shutting down server")
        vendrel.interrupt()
        assert vendrel.wait() == 1
    finally:
        silent.close()
    assert ("DEBUG", "util::termination", "Received second termination signal, will exit immediately") \
        in vendrel.messages()
    assert "vendrel-server is shut down" not in "\n".join(vendrel.output)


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



@pytest.mark.parametrize("args, address", [([], "127.0.0.1"), (["--exposed"], "0.0.0.0")])
def test_the_port_the_system_picked_is_in_the_listening_record(args, address):
    daemon = VendrelProcess(*args, port=0, log="server=info", wait=False)
    try:
        port = int(daemon.wait_for_output(rf"\] listening on {re.escape(address)}:(\d+)$").group(1))
        assert listening_addresses(port) == {address}
    finally:
        assert daemon.stop() == 0
    records = daemon.messages()
    assert records[0][2].startswith("vendrel-server started with")
    assert records[1] == ("INFO", "server", f"listening on {address}:{port}")
