"""The vendrel daemon as a child process, for end-to-end tests.

The daemon runs with standard input as a pipe, on a free loopback port; its output (the console
log) is collected as it comes, so that tests can wait for records and the daemon never blocks on
a full pipe. Closing standard input stops it.
"""

import contextlib
import os
import re
import signal
import socket
import subprocess
import threading
import time

from bounds import ANSWER_BOUND_S, SHUTDOWN_BOUND_S, START_UP_BOUND_S

BINARY = os.environ.get("VENDREL_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "build", "bin", "vendrel")
INSTANCE = "e2e-instance"

RECORD = re.compile(
    r"^\[(?P<date>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+[+-]\d\d:\d\d) "
    r"(?P<level>ERROR|WARN|INFO|DEBUG|TRACE) (?P<module>[^ \]]+)\] (?P<message>.*)$")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening_addresses(port):
    """The IPv4 addresses with a socket listening on `port`, from /proc/net/tcp. Looking there
    instead of connecting keeps the probe out of the daemon's log."""
    addresses = set()
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            address, local_port = fields[1].split(":")
            if fields[3] == "0A" and int(local_port, 16) == port:
                addresses.add(socket.inet_ntoa(bytes.fromhex(address)[::-1]))
    return addresses


def is_listening(port):
    return bool(listening_addresses(port))


def wait_until_listening(process, port, describe_exit):
    """Waits until `process` listens on `port`; `describe_exit()` says why it ended if it did."""
    deadline = time.monotonic() + START_UP_BOUND_S
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"vendrel exited with {process.returncode}: {describe_exit()}")
        if is_listening(port):
            return
        time.sleep(0.05)
    raise TimeoutError("vendrel did not start listening")


class VendrelProcess:
    """One daemon process. `output` holds every line it has written to standard output so far.
    `wrapper` is a command prefix that runs it, such as one that changes its user. With
    `stdin_closed` it starts with descriptor 0 closed instead of a pipe."""

    def __init__(self, *args, port=None, instance=INSTANCE, log=None, env=None, cwd=None, wait=True, wrapper=(),
                 stdin_closed=False):
        self.port = free_port() if port is None else port
        environment = dict(os.environ)
        environment.pop("VENDREL_LOG", None)
        if log is not None:
            environment["VENDREL_LOG"] = log
        environment.update(env or {})
        command = [*wrapper, BINARY, "--port", str(self.port), "--instance", instance, *args]
        if stdin_closed:
            command = ["/bin/sh", "-c", 'exec "$@" 0<&-', "sh", *command]
        self.process = subprocess.Popen(command, stdin=None if stdin_closed else subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment, cwd=cwd)
        self._lines = []
        self._stderr = []
        self._changed = threading.Condition()
        self._readers = [threading.Thread(target=self._collect, args=(self.process.stdout, self._lines), daemon=True),
                         threading.Thread(target=self._collect, args=(self.process.stderr, self._stderr), daemon=True)]
        for reader in self._readers:
            reader.start()
        if wait:
            self.wait_until_listening()

    def _collect(self, pipe, lines):
        for raw in pipe:
            with self._changed:
                lines.append(raw.decode(errors="replace").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    @property
    def output(self):
        with self._changed:
            return list(self._lines)

    @property
    def stderr(self):
        with self._changed:
            return "\n".join(self._stderr)

    def wait_until_listening(self):
        wait_until_listening(self.process, self.port, lambda: self.stderr + "\n" + "\n".join(self.output))

    def wait_for_output(self, pattern, timeout=ANSWER_BOUND_S):
        """Waits for a line matching `pattern` (a regular expression) and returns the match."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self._lines:
                    found = expression.search(line)
                    if found:
                        return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no output matching {pattern!r} in:\n" + "\n".join(self._lines))
                self._changed.wait(left)

    def messages(self):
        """The (level, module, message) of every log record so far."""
        return [(m["level"], m["module"], m["message"]) for m in map(RECORD.match, self.output) if m]

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)

    def close_stdin(self):
        if self.process.stdin is None:
            return
        with contextlib.suppress(BrokenPipeError):
            self.process.stdin.close()

    def wait(self, timeout=SHUTDOWN_BOUND_S):
        """Waits for the process to end and returns its exit status; kills it after `timeout`."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise
        for reader in self._readers:
            reader.join(timeout=ANSWER_BOUND_S)  # the pipes are at end of file by now
        return status

    def stop(self):
        """The graceful stop: closes standard input and returns the exit status."""
        self.close_stdin()
        return self.wait()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def run_vendrel(*args, env=None, cwd=None, timeout=START_UP_BOUND_S + SHUTDOWN_BOUND_S):
    """Runs vendrel to its end with standard input at end of file; returns the completed process."""
    environment = dict(os.environ)
    environment.pop("VENDREL_LOG", None)
    environment.update(env or {})
    return subprocess.run([BINARY, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          env=environment, cwd=cwd, timeout=timeout)
