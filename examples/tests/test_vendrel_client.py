"""examples/vendrel_client.py against a freshly started vendrel: the README's walkthrough works.

The daemon listens on a port of the system's choice, which its "listening on" record names.
"""

import base64
import hashlib
import os
import re
import select
import socket
import subprocess
import sys
import time
from pathlib import Path

CLIENT = Path(__file__).resolve().parent.parent / "vendrel_client.py"
CONTENT = b"Hello from the example client!\n"
INSTANCE = "example-test"


def listening_port(daemon, timeout=10):
    """The port of the daemon's "listening on 127.0.0.1:PORT" record."""
    deadline = time.monotonic() + timeout
    seen = []
    while (left := deadline - time.monotonic()) > 0:
        if not select.select([daemon.stdout], [], [], left)[0]:
            break
        line = daemon.stdout.readline()
        if not line:
            break
        seen.append(line)
        found = re.search(r"\] listening on 127\.0\.0\.1:(\d+)$", line.rstrip("\n"))
        if found:
            return int(found.group(1))
    raise AssertionError("no listening record in:\n" + "".join(seen))


def test_walkthrough(tmp_path):
    environment = {**os.environ, "VENDREL_LOG": "server=info", "TMPDIR": str(tmp_path)}
    daemon = subprocess.Popen([os.environ["VENDREL_BIN"], "--port", "0", "--instance", INSTANCE],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=environment)
    try:
        port = listening_port(daemon)
        run = subprocess.run([sys.executable, str(CLIENT), str(port)], capture_output=True, text=True,
                             timeout=120)
    finally:
        daemon.stdin.close()
        assert daemon.wait(timeout=30) == 0
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()

    assert lines[0] == f"connected to instance {INSTANCE} on host {socket.gethostname()} (linux)"
    directory = lines[1].removeprefix("temporary directory: ")
    assert Path(directory).parent == tmp_path and Path(directory).name.startswith("quenlo-")
    file = f"{directory}/hello.txt"
    sha1 = base64.b64encode(hashlib.sha1(CONTENT).digest()).decode()
    assert lines[2:7] == [
        f"wrote {file}: {len(CONTENT)} bytes, SHA-1 {sha1}",
        f"watch event: Dirty {file}",
        "read back: " + CONTENT.decode().rstrip("\n"),
        f"listed: hello.txt, {len(CONTENT)} bytes",
        "ls -l: total 4",
    ]
    assert re.fullmatch(rf"ls -l: -rw\S* +1 .* {len(CONTENT)} .* hello\.txt", lines[7])
    assert lines[8:] == ["exit code: 0"]
