"""A TCP forwarder on 127.0.0.1 that counts the bytes the host sends through it, for tests that
look at when a client stops or goes on reading (TLS passes through unchanged). Its send buffer
towards the client is small, so a byte counted is one the client's side has taken: on loopback the
system would otherwise hold megabytes on the way."""

import socket
import threading
import time

from .nginx import free_port


SEND_BUFFER = 64 * 1024


class ByteCounter:
    """Forwards a free port of 127.0.0.1 to `target_port`; `received()` is the number of bytes the
    target has sent to clients so far. `url` is "https://127.0.0.1:<port>"."""

    def __init__(self, target_port: int):
        self.target_port = target_port
        self._count = 0
        self._lock = threading.Lock()
        self._closing = False
        self._sockets = []

    def received(self) -> int:
        with self._lock:
            return self._count

    def __enter__(self):
        self.port = free_port()
        self.url = f"https://127.0.0.1:{self.port}"
        self._listener = socket.create_server(("127.0.0.1", self.port))
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self._closing = True
        self._listener.close()
        with self._lock:
            for s in self._sockets:
                try:
                    s.close()
                except OSError:
                    pass
        return False

    def _accept(self):
        while not self._closing:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
            try:
                host = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                client.close()
                continue
            with self._lock:
                self._sockets += [client, host]
            threading.Thread(target=self._pump, args=(client, host, False), daemon=True).start()
            threading.Thread(target=self._pump, args=(host, client, True), daemon=True).start()

    def _pump(self, src, dst, counted):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
                if counted:
                    with self._lock:
                        self._count += len(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def assert_paused(test, counter: ByteCounter, parts, bodies):
    """Checks, a second after a pause was asked for, that the host sends nothing more for two
    seconds and that each `.part` (of the file whose bytes are the matching one of `bodies`) stays
    as it was, cut midway and holding the start of its file. Returns the parts' sizes."""
    time.sleep(1.0)
    stopped_at = counter.received()
    sizes = [p.stat().st_size for p in parts]
    time.sleep(2.0)
    test.assertEqual(stopped_at, counter.received(), "the host sends nothing a second after the pause")
    test.assertEqual(sizes, [p.stat().st_size for p in parts])
    for part, data in zip(parts, bodies):
        test.assertLess(part.stat().st_size, len(data), "paused midway")
        test.assertEqual(data[:part.stat().st_size], part.read_bytes(), "the .part is kept as it was")
    return sizes
