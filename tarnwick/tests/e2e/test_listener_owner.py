"""Tarnwick serves only a controlling application of its own user or root.

The listener runs as `python3 -c`, so that a listener of another user needs to read nothing
under this folder (which that user may not enter)."""

import subprocess

import pytest

USERS = {"root": [], "nobody": ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]}
CONNECT_FAILED = 13
REFUSAL = "ERROR connecting: the accepting end belongs to uid 65534; only root is trusted"

# Listens on a free loopback port, prints it, takes one connection, reads until the first frame
# is complete or the connection ends, and prints how many bytes arrived.
LISTENER = r"""
import socket, struct
with socket.create_server(("127.0.0.1", 0)) as listener:
    print(listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    received = b""
    with connection:
        while len(received) < 4 or len(received) < 4 + struct.unpack_from("=i", received)[0]:
            chunk = connection.recv(65536)
            if not chunk:
                break
            received += chunk
print(len(received), flush=True)
"""


@pytest.mark.parametrize("listener_user,status", [("root", 0), ("nobody", CONNECT_FAILED)])
def test_only_a_listener_of_its_user_or_root_is_served(workspace, listener_user, status):
    listener = subprocess.Popen([*USERS[listener_user], "/usr/bin/python3", "-c", LISTENER],
                                stdout=subprocess.PIPE, text=True, cwd="/")
    try:
        port = listener.stdout.readline().strip()
        result = workspace.run(port)
        received = int(listener.stdout.readline())
    finally:
        listener.kill()
        listener.wait()
    log = "".join(path.read_text(errors="replace") for path in workspace.logs.glob("Tarnwick*INFO*"))
    assert result.returncode == status
    if status == CONNECT_FAILED:
        # Nothing, not even the initialisation notification, went to that listener.
        assert received == 0
        assert REFUSAL in result.stderr
        assert REFUSAL in log
    else:
        assert received > 4
        assert "ERROR connecting" not in log
