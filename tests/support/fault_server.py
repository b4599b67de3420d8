"""A threaded HTTPS server whose answer for each path is scripted, to inject faults.

A behaviour is a function ``(handler, request)`` that writes the whole answer through the
``http.server`` handler. The builders below return such functions; ``route`` binds one to a path
(the raw, still percent-encoded request path, without the query).
"""

import itertools
import socket
import ssl
import struct
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


@dataclass
class Request:
    method: str
    path: str
    headers: list = field(default_factory=list)  # (name, value) pairs in the order sent
    connection: int = 0                            # which TCP connection carried it, from 1
    time: float = 0.0                              # time.monotonic() when it arrived

    def header_names(self):
        return [name.lower() for name, _ in self.headers]

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


def _send_head(h, code, length=None, extra=()):
    h.send_response(code)
    for name, value in extra:
        h.send_header(name, value)
    if length is not None:
        h.send_header("Content-Length", str(length))
    h.end_headers()


def body(data: bytes, code: int = 200):
    """Answers `code` with `data`."""
    def run(h, req):
        _send_head(h, code, len(data))
        h.wfile.write(data)
    return run


def until_close(data: bytes):
    """Answers 200 with `data` and no Content-Length: the body ends where the connection closes."""
    def run(h, req):
        _send_head(h, 200)
        h.wfile.write(data)
        h.close_connection = True
    return run


def status(code: int, text: bytes = b""):
    """Answers `code` with a small body."""
    return body(text or f"status {code}\n".encode(), code)


def fail_then(n: int, code: int, then):
    """The first `n` requests get `code`, the later ones `then`."""
    count = itertools.count()
    lock = threading.Lock()
    def run(h, req):
        with lock:
            i = next(count)
        (status(code) if i < n else then)(h, req)
    return run


def redirect(location: str, code: int = 302):
    def run(h, req):
        _send_head(h, code, 0, [("Location", location)])
    return run


def redirect_chain(server, path: str, hops: int, then, code: int = 302):
    """Routes `path` so that it takes `hops` redirects (path -> path/1 -> ... -> path/hops), the
    last of which answers with `then`."""
    names = [path] + [f"{path}/{i}" for i in range(1, hops + 1)]
    for here, there in zip(names, names[1:]):
        server.route(here, redirect(there, code))
    server.route(names[-1], then)


def cut_short(data: bytes, announced: int):
    """Announces `announced` bytes, sends `data` (fewer), then closes the connection cleanly."""
    def run(h, req):
        _send_head(h, 200, announced)
        h.wfile.write(data)
        h.wfile.flush()
        h.close_connection = True
        try:
            h.connection.unwrap()  # TLS close_notify: an orderly close, not a reset
        except (OSError, ssl.SSLError):
            pass
    return run


def reset_mid_body(data: bytes, announced: int):
    """Announces `announced` bytes, sends `data`, then resets the connection (SO_LINGER 0)."""
    def run(h, req):
        _send_head(h, 200, announced)
        h.wfile.write(data)
        h.wfile.flush()
        time.sleep(0.2)  # let the bytes leave before the reset discards the send queue
        h.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        h.close_connection = True
        h.connection.close()
    return run


def stall(seconds: float, data: bytes = b"", after: int = -1):
    """Stalls for `seconds`: before the status line (after < 0) or after `after` bytes of `data`."""
    def run(h, req):
        if after < 0:
            time.sleep(seconds)
            body(data)(h, req)
            return
        _send_head(h, 200, len(data))
        h.wfile.write(data[:after])
        h.wfile.flush()
        time.sleep(seconds)
        h.wfile.write(data[after:])
    return run


def drip(data: bytes, piece: int, interval: float):
    """Sends `data` in pieces of `piece` bytes, one every `interval` seconds."""
    def run(h, req):
        _send_head(h, 200, len(data))
        for i in range(0, len(data), piece):
            h.wfile.write(data[i:i + piece])
            h.wfile.flush()
            time.sleep(interval)
    return run


def requested_range(req):
    """N of a "Range: bytes=N-" request header; None when the request has none of that form."""
    value = req.header("Range")
    if not value or not value.startswith("bytes=") or not value.endswith("-"):
        return None
    digits = value[len("bytes="):-1]
    return int(digits) if digits.isdigit() else None


def ranged(data: bytes):
    """Serves `data` as a static host does: "Range: bytes=N-" gets 206 with the rest (416 when N
    is not below the length), any other request 200 with all of it."""
    def run(h, req):
        start = requested_range(req)
        if start is None:
            body(data)(h, req)
        elif start >= len(data):
            _send_head(h, 416, 0, [("Content-Range", f"bytes */{len(data)}")])
        else:
            _send_head(h, 206, len(data) - start, [("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")])
            h.wfile.write(data[start:])
    return run


def refuse_ranges(data: bytes):
    """416 to every range request, 200 with `data` to any other."""
    def run(h, req):
        if requested_range(req) is None:
            body(data)(h, req)
        else:
            _send_head(h, 416, 0, [("Content-Range", f"bytes */{len(data)}")])
    return run


def first_then(first, then, n: int = 1):
    """The first `n` requests get `first`, the later ones `then`."""
    count = itertools.count()
    lock = threading.Lock()
    def run(h, req):
        with lock:
            i = next(count)
        (first if i < n else then)(h, req)
    return run


def stale_unless_no_cache(stale, fresh):
    """What a cache in front of the host does after a release: `stale` (an older object's
    answer) unless the request carries "Cache-Control: no-cache", which gets `fresh`."""
    def run(h, req):
        (fresh if (req.header("Cache-Control") or "").lower() == "no-cache" else stale)(h, req)
    return run


def header_flood(count: int, then_data: bytes = b"ok"):
    """A 200 answer carrying `count` extra header lines before its body."""
    def run(h, req):
        _send_head(h, 200, len(then_data), [(f"X-Flood-{i}", "v" * 64) for i in range(count)])
        h.wfile.write(then_data)
    return run


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as the real host

    def setup(self):
        super().setup()
        self.connection_number = self.server.next_connection()

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        req = Request(self.command, path, list(self.headers.items()), self.connection_number,
                      time.monotonic())
        self.server.log_request_record(req)
        behaviour = self.server.routes.get(path)
        (behaviour or status(404))(self, req)

    def log_message(self, *args):
        pass


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        super().__init__(address, _Handler)
        self.context = context
        self.routes = {}
        self.requests = []
        self._lock = threading.Lock()
        self._connections = itertools.count(1)

    def next_connection(self):
        with self._lock:
            return next(self._connections)

    def log_request_record(self, req):
        with self._lock:
            self.requests.append(req)

    def get_request(self):
        sock, addr = self.socket.accept()
        # The handshake runs in the handler's thread (first read), so a client that never
        # finishes it cannot block the accept loop.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass  # clients that drop the connection on purpose are the point of this server


class FaultServer:
    """A scripted HTTPS server on 127.0.0.1; `url` is its base URL. `cert`/`key` default to the
    trusted localhost certificate of `pki`."""

    def __init__(self, pki, cert=None, key=None):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        self.context.load_cert_chain(str(cert or pki.cert), str(key or pki.key))
        self._server = None

    def route(self, path, behaviour):
        self._server.routes[path] = behaviour

    @property
    def requests(self):
        with self._server._lock:
            return list(self._server.requests)

    def clear_log(self):
        with self._server._lock:
            self._server.requests.clear()

    def __enter__(self):
        self._server = _Server(("127.0.0.1", 0), self.context)
        self.port = self._server.server_address[1]
        self.url = f"https://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
        return False
