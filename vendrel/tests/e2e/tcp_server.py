"""A local TCP server for tunnel tests: accepts connections and records what each one receives."""

import socket
import struct
import threading
import time

from bounds import ANSWER_BOUND_S

# The daemon's own limit for a tunnel peer that takes nothing after the client's input was cut.
GIVE_UP_S = 30
TCP_CLOSE = 7  # the state of a connection the peer has reset (a clean end leaves it in CLOSE_WAIT)


class TcpServer:
    """Listens on a free loopback port. `reply` (bytes) is sent to each connection once accepted;
    with `read=False` the connections are never read from, and with `read_after` they are read
    from only that many seconds after the connection was accepted."""

    def __init__(self, reply=b"", read=True, close_after_reply=False, receive_buffer=None, read_after=0):
        self.listener = socket.socket()
        if receive_buffer:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.reply = reply
        self.read = read
        self.read_after = read_after
        self.close_after_reply = close_after_reply
        self.received = bytearray()
        self.eof = threading.Event()
        self.accepted = threading.Event()
        self.connections = []
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.listener.accept()
        self.connections.append(connection)
        self.accepted.set()
        if self.reply:
            connection.sendall(self.reply)
        if self.close_after_reply:
            connection.close()
            return
        if not self.read:
            return
        time.sleep(self.read_after)
        while chunk := connection.recv(65536):
            with self.changed:
                self.received += chunk
                self.changed.notify_all()
        self.eof.set()

    def wait_for_bytes(self, count, timeout=ANSWER_BOUND_S):
        with self.changed:
            assert self.changed.wait_for(lambda: len(self.received) >= count, timeout), \
                f"received {len(self.received)} of {count} bytes"
            return bytes(self.received)

    def wait_for_reset(self, timeout):
        """For a server that does not read: waits until its connection has been reset (without
        reading from it), then checks that reading it ends with the reset, not with end of file."""
        assert self.accepted.wait(timeout), "no connection"
        connection = self.connections[0]
        deadline = time.monotonic() + timeout
        while self._state(connection) != TCP_CLOSE:
            assert time.monotonic() < deadline, f"connection still in state {self._state(connection)}"
            time.sleep(0.1)
        try:
            while connection.recv(65536):
                pass
        except ConnectionResetError:
            return
        raise AssertionError("the connection ended with end of file, not with a reset")

    @staticmethod
    def _state(connection):
        return struct.unpack("B", connection.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1))[0]

    def close(self):
        for connection in self.connections:
            connection.close()
        self.listener.close()
