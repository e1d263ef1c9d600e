"""A local TCP server for tunnel tests: accepts connections and records what each one receives."""

import socket
import threading


class TcpServer:
    """Listens on a free loopback port. `reply` (bytes) is sent to each connection once accepted;
    with `read=False` the connections are never read from."""

    def __init__(self, reply=b"", read=True, close_after_reply=False, receive_buffer=None):
        self.listener = socket.socket()
        if receive_buffer:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.reply = reply
        self.read = read
        self.close_after_reply = close_after_reply
        self.received = bytearray()
        self.eof = threading.Event()
        self.connections = []
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.listener.accept()
        self.connections.append(connection)
        if self.reply:
            connection.sendall(self.reply)
        if self.close_after_reply:
            connection.close()
            return
        if not self.read:
            return
        while chunk := connection.recv(65536):
            with self.changed:
                self.received += chunk
                self.changed.notify_all()
        self.eof.set()

    def wait_for_bytes(self, count, timeout=10):
        with self.changed:
            assert self.changed.wait_for(lambda: len(self.received) >= count, timeout), \
                f"received {len(self.received)} of {count} bytes"
            return bytes(self.received)

    def close(self):
        for connection in self.connections:
            connection.close()
        self.listener.close()
