"""Debian's nginx as the static host: one folder over TLS 1.3 on 127.0.0.1, from a private prefix.

HTTP/1.1 only by default; `http2=True` also offers HTTP/2 through ALPN (nginx's http_v2 module,
built into Debian's nginx-light)."""

import os
import socket
import subprocess
import tempfile
import time
from pathlib import Path


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port: int, proc, what: str, seconds: float = 10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"{what} ended at start with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not start listening on port {port}")


def start_nginx(prefix: Path, conf_text: str, port: int, what: str):
    """nginx run from the folder `prefix` with the configuration `conf_text`, once it listens on `port`."""
    conf = prefix / "nginx.conf"
    conf.write_text(conf_text)
    proc = subprocess.Popen(["nginx", "-p", str(prefix), "-e", str(prefix / "error.log"), "-c", str(conf)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_for_port(port, proc, what)
    except Exception:
        stop_nginx(proc)
        raise
    return proc


def stop_nginx(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if proc.stderr:
        proc.stderr.close()


def access_log_rows(path: Path):
    """[(status, second field, request line, Range header or "-")] of an access log written in the form
    '$status FIELD "$request" "$http_range"'."""
    out = []
    for line in path.read_text().splitlines():
        status, field, rest = line.split(" ", 2)
        request, range_header = rest[1:-1].split('" "')
        out.append((int(status), field, request, range_header))
    return out


class NginxProcess:
    """What every nginx of the tests shares: a private prefix, the process, and its access log.
    A subclass's __enter__ calls `_start` with the text of its configuration for a prefix."""

    proc = None

    def _start(self, prefix_name, conf_for, what):
        self._prefix = tempfile.TemporaryDirectory(prefix=prefix_name)
        prefix = Path(self._prefix.name)
        self.port = free_port()
        self.url = f"https://127.0.0.1:{self.port}"
        self.log_path = prefix / "access.log"
        try:
            self.proc = start_nginx(prefix, conf_for(prefix), self.port, what)
        except Exception:
            self._prefix.cleanup()
            raise
        return self

    def __exit__(self, *exc):
        if self.proc is not None:
            stop_nginx(self.proc)
            self.proc = None
        self._prefix.cleanup()
        return False


def nginx_conf(prefix, http, user=None):
    """The whole configuration of a test's nginx run from `prefix`: one worker in the foreground,
    its pid, error log and temporary files under `prefix`, around `http` (the directives and servers
    of the http block). The workers run as `user`, or as root when the tests do, so that they can
    read folders made by mkdtemp (mode 0700)."""
    user_line = f"user {user};" if user else "user root;" if os.geteuid() == 0 else ""
    return f"""\
{user_line}
daemon off;
master_process on;
worker_processes 1;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 256; }}
http {{
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
{http}}}
"""


_HTTP = """\
    default_type application/octet-stream;
    log_format patcher '$status $body_bytes_sent "$request" "$http_range"';
    access_log {access_log};
    sendfile on;
    keepalive_timeout 75s;
    keepalive_requests {keepalive_requests};
    server {{
        listen 127.0.0.1:{port} ssl{http2};
        server_name localhost;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols {tls_protocols};
        root {root};
        {limit_rate}
        location / {{ try_files $uri =404; }}
    }}
"""


class Nginx(NginxProcess):
    """nginx serving `root`; `url` is its base URL. `access_log=True` logs requests to `log_path`;
    `http2=True` lets a client that asks for it through ALPN speak HTTP/2; `user` runs the workers
    as that user (as Debian's packaged nginx runs them as www-data), so they read only what
    others may read; `keepalive_requests` closes a connection after that many requests (over
    HTTP/2 with a GOAWAY, while later streams may be in flight)."""

    def __init__(self, root, pki, access_log=False, tls_protocols="TLSv1.3", limit_rate=None, http2=False,
                 user=None, keepalive_requests=1000000):
        # Wine's WinHTTP offers TLS 1.2 at most, so the Windows tests pass "TLSv1.2 TLSv1.3".
        self.tls_protocols = tls_protocols
        self.root = Path(root).resolve()
        self.pki = pki
        self.access_log = access_log
        self.limit_rate = limit_rate
        self.http2 = http2
        self.user = user
        self.keepalive_requests = keepalive_requests
        self.proc = None

    def __enter__(self):
        return self._start("patcher-nginx-", lambda prefix: nginx_conf(prefix, _HTTP.format(
            port=self.port, cert=self.pki.cert, key=self.pki.key, root=self.root,
            access_log=f"{self.log_path} patcher" if self.access_log else "off", tls_protocols=self.tls_protocols,
            limit_rate=f"limit_rate {self.limit_rate};" if self.limit_rate else "",
            # nginx 1.22's form; 1.25 moved it to its own "http2 on;" directive.
            http2=" http2" if self.http2 else "", keepalive_requests=self.keepalive_requests), self.user), "nginx")

    def logged(self):
        """[(status, body bytes sent, request line, Range header or "-")] of the requests so far."""
        return [(status, int(sent), request, rng) for status, sent, request, rng in access_log_rows(self.log_path)]
