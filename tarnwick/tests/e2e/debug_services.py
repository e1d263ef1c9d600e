"""Peers of a remote debugging session that the tests run themselves: lldb-server as a debug
server or a platform on loopback, and a descriptor-passing service on a Unix-domain socket."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

from bounds import ANSWER_BOUND_S, SETTLE_BOUND_S, START_UP_BOUND_S

LLDB_SERVER = "lldb-server-16"


def socket_folder():
    """A new folder with a short path for Unix-domain sockets, whose paths may hold only 107
    bytes: pytest's folders below a deep temporary folder may use up most of them."""
    return tempfile.mkdtemp(dir="/tmp", prefix="tw-")


class GdbServer:
    """`lldb-server gdbserver` on a free loopback port, optionally launching a program."""

    def __init__(self, program_args=()):
        read_end, write_end = os.pipe()
        command = [LLDB_SERVER, "gdbserver", "--pipe", str(write_end), "127.0.0.1:0"]
        if program_args:
            command += ["--", *program_args]
        self.process = subprocess.Popen(command, pass_fds=[write_end],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as port_pipe:
            self.port = int(port_pipe.read().rstrip(b"\0").decode())

    @property
    def url(self):
        return f"connect://127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=SETTLE_BOUND_S)


class PlatformServer:
    """`lldb-server platform` on a free loopback port; it serves each connection in a child."""

    def __init__(self, directory):
        port_file = os.path.join(directory, "platform.port")
        self.process = subprocess.Popen(
            [LLDB_SERVER, "platform", "--server", "--socket-file", port_file, "--listen", "127.0.0.1:0"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + START_UP_BOUND_S
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            assert time.monotonic() < deadline, "platform server did not report its port"
            time.sleep(0.05)
        self.port = int(open(port_file).read())

    @property
    def url(self):
        return f"connect://127.0.0.1:{self.port}"

    def stop(self):
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=SETTLE_BOUND_S)


class FdPassingService:
    """Accepts one connection on a Unix-domain socket and answers it as `mode` says:
    "gdbserver" hands over one end of a socket pair whose other end serves
    `lldb-server gdbserver --fd`; "close" closes at once; "no_descriptor" sends plain data.
    The socket lives in a folder of its own, removed by `stop`."""

    def __init__(self, mode="gdbserver"):
        self.folder = socket_folder()
        self.path = os.path.join(self.folder, "fd-service.sock")
        self.mode = mode
        self.servers = []
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.listener.settimeout(ANSWER_BOUND_S)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            if self.mode == "gdbserver":
                ours, theirs = socket.socketpair()
                self.servers.append(subprocess.Popen(
                    [LLDB_SERVER, "gdbserver", "--fd", str(theirs.fileno())], pass_fds=[theirs.fileno()],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                theirs.close()
                socket.send_fds(connection, [b"x"], [ours.fileno()])
                ours.close()
            elif self.mode == "no_descriptor":
                connection.sendall(b"no descriptor here")
            # Wait for the bridge to hang up before closing our end.
            if self.mode != "close":
                connection.recv(1)

    def stop(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes a pending accept
        except OSError:
            pass
        self.listener.close()
        self.thread.join(timeout=SETTLE_BOUND_S)
        for server in self.servers:
            if server.poll() is None:
                server.kill()
            server.wait(timeout=SETTLE_BOUND_S)
        shutil.rmtree(self.folder, ignore_errors=True)
