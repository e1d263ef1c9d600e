"""Which web pages may open the WebSocket: a browser of the daemon's user connects as that user,
so only the Origin header tells a page of that user from one that another user serves on
loopback, or from a foreign site."""

import re
import subprocess

import pytest

from fs_client import UNPRIVILEGED
from test_websocket import HANDSHAKE, raw_request
from vendrel_daemon import free_port

OTHER_USER = ["setpriv", "--reuid=12345", "--regid=12345", "--clear-groups"]
# How long a page server may take to start listening, on a busy machine.
SERVER_START_TIMEOUT = 60

# Listens on a free loopback port, prints it, and serves nothing until its input closes: the
# socket a browser's page would come from.
PAGE_SERVER = r"""
import socket, sys
with socket.create_server(("127.0.0.1", 0)) as listener:
    print(listener.getsockname()[1], flush=True)
    sys.stdin.read()
"""


@pytest.fixture
def page_server():
    """Starts page servers as a given user; returns each one's port."""
    servers = []

    def start(user_prefix):
        server = subprocess.Popen([*user_prefix, "/usr/bin/python3", "-c", PAGE_SERVER], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, cwd="/")
        servers.append(server)
        port = server.stdout.readline()
        assert port, f"the page server ended with {server.wait(SERVER_START_TIMEOUT)}"
        return int(port)

    yield start
    for server in servers:
        server.stdin.close()
        server.wait(SERVER_START_TIMEOUT)


def handshake(daemon, *origins):
    extra = "".join(f"Origin: {origin}\r\n" for origin in origins)
    return raw_request(daemon.port, HANDSHAKE.format(extra=extra)).split("\r\n")[0]


def refusals(daemon):
    return [message for level, _, message in daemon.messages()
            if level == "ERROR" and message.startswith("ws error: refused the handshake")]


ACCEPTED = "HTTP/1.1 101 Switching Protocols"
FORBIDDEN = "HTTP/1.1 403 Forbidden"


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
@pytest.mark.parametrize("server_user,status", [
    ([], ACCEPTED),
    (UNPRIVILEGED, FORBIDDEN),
    (OTHER_USER, FORBIDDEN),
], ids=["root", "uid-65534", "uid-12345"])
def test_a_loopback_page_is_trusted_only_when_the_daemons_user_or_root_serves_it(vendrel, page_server, host,
                                                                                server_user, status):
    port = page_server(server_user)
    origin = f"http://{host}:{port}"
    assert handshake(vendrel, origin) == status
    if status == FORBIDDEN:
        uid = server_user[1].split("=")[1]
        vendrel.wait_for_output(re.escape(f'refused the handshake from the Origin "{origin}": loopback port {port} '
                                          f'is served by uid {uid}'))
        assert len(refusals(vendrel)) == 1


def test_no_origin_and_the_daemons_own_address_are_accepted(vendrel):
    assert handshake(vendrel) == ACCEPTED
    assert handshake(vendrel, f"http://127.0.0.1:{vendrel.port}") == ACCEPTED
    assert handshake(vendrel, f"http://localhost:{vendrel.port}") == ACCEPTED
    assert refusals(vendrel) == []


@pytest.mark.parametrize("origins", [
    ["http://[::1].evil.example"],
    ["http://[::1]x"],
    ["http://[::ffff:127.0.0.1].evil.example"],
    ["http://evil.example;.localhost"],
    ["http://evil.example%00.localhost"],
    ["https://evil.example"],
    ["null"],
    ["ws://127.0.0.1:{daemon}"],
    ["http://127.0.0.1:{daemon}/"],
    ["http://127.0.0.1:{unserved}"],
    ["http://localhost:{unserved}"],
    ["http://127.0.0.1:{daemon}", "http://127.0.0.1:{daemon}"],
    ["http://localhost:{served}", "https://evil.example"],
])
def test_malformed_foreign_and_repeated_origins_are_refused(vendrel, page_server, origins):
    texts = [origin.format(daemon=vendrel.port, served=page_server([]), unserved=free_port()) for origin in origins]
    assert handshake(vendrel, *texts) == FORBIDDEN
    quoted = ", ".join(f'"{text}"' for text in texts)
    vendrel.wait_for_output(re.escape(f"refused the handshake from the Origin {quoted}: "))
    assert len(refusals(vendrel)) == 1
