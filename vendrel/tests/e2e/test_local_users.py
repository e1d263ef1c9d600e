"""Who may connect: processes of this host running as the daemon's user or as root.

The clients run as `python3 -c`, so that a client of another user needs to read nothing under
this folder (which that user may not enter)."""

import fcntl
import ipaddress
import socket
import struct
import subprocess

import pytest

from bounds import ANSWER_BOUND_S, START_UP_BOUND_S
from fs_client import UNPRIVILEGED

USERS = {"root": [], "nobody": UNPRIVILEGED}
SERVED = "HTTP/1.1 101 Switching Protocols"
CLOSED = "closed"

# Sends the opening handshake and prints its source port and the response's status line, or
# "closed" when the daemon closed the connection without a response.
CLIENT = r"""
import socket, sys
host, port, bound = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
source = (sys.argv[4], 0) if len(sys.argv) > 4 else None
request = (f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
with socket.create_connection((host, port), bound, source_address=source) as connection:
    connection.settimeout(bound)
    connection.sendall(request.encode())
    response = b""
    try:
        while b"\r\n" not in response and (chunk := connection.recv(4096)):
            response += chunk
    except ConnectionResetError:
        pass
    print(connection.getsockname()[1], response.split(b"\r\n")[0].decode() or "closed")
"""


def connect_as(user, port, host="127.0.0.1", source=None):
    """Runs one client as `user`; returns its source port and what it saw."""
    command = [*USERS[user], "/usr/bin/python3", "-c", CLIENT, host, str(port), str(ANSWER_BOUND_S),
               *([source] if source else [])]
    # The client's own start-up, then its connection and the answer.
    result = subprocess.run(command, capture_output=True, text=True, cwd="/",
                            timeout=START_UP_BOUND_S + ANSWER_BOUND_S)
    assert result.returncode == 0, result.stderr
    source_port, outcome = result.stdout.strip().split(" ", 1)
    return int(source_port), outcome


def refusals(daemon):
    """The level and text of every record about a refused connection."""
    return [(level, message) for level, _, message in daemon.messages() if message.startswith("Refused connection")]


def host_address():
    """An IPv4 address of this host that is not a loopback one."""
    SIOCGIFADDR = 0x8915
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        for _, name in socket.if_nameindex():
            try:
                answer = fcntl.ioctl(probe.fileno(), SIOCGIFADDR, struct.pack("256s", name.encode()[:15]))
            except OSError:
                continue
            address = socket.inet_ntoa(answer[20:24])
            if not ipaddress.ip_address(address).is_loopback:
                return address
    pytest.skip("this host has no address besides loopback ones")


def address(name):
    return host_address() if name == "host" else {"loopback": "127.0.0.1"}.get(name)


def refusal_of_nobody(peer, port):
    return ("WARN", f"Refused connection from {peer}:{port}: its socket belongs to uid 65534; only root may connect")


@pytest.mark.parametrize("daemon_user,client_user,served", [
    ("root", "root", True),
    ("root", "nobody", False),
    ("nobody", "nobody", True),
    ("nobody", "root", True),
])
def test_only_the_daemons_user_and_root_get_in(start_vendrel, daemon_user, client_user, served):
    daemon = start_vendrel(log="server=warn", wrapper=USERS[daemon_user], cwd="/")
    source_port, seen = connect_as(client_user, daemon.port)
    assert seen == (SERVED if served else CLOSED)
    assert daemon.stop() == 0
    expected = [] if served else [refusal_of_nobody("127.0.0.1", source_port)]
    assert refusals(daemon) == expected


@pytest.mark.parametrize("exposed,destination,source", [
    (True, "loopback", None),     # an exposed daemon still checks its loopback peers
    (False, "loopback", "host"),  # a process of this host may connect from another of its addresses
    (True, "host", "host"),       # or reach an exposed daemon at such an address
])
def test_another_user_is_refused_whatever_addresses_it_uses(start_vendrel, exposed, destination, source):
    daemon = start_vendrel(*(["--exposed"] if exposed else []), log="server=warn")
    source_port, seen = connect_as("nobody", daemon.port, address(destination), address(source))
    assert seen == CLOSED
    assert daemon.stop() == 0
    assert refusals(daemon) == [refusal_of_nobody(address(source) or "127.0.0.1", source_port)]
