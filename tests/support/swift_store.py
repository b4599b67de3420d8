"""A real S3-compatible object store on loopback: OpenStack Swift with its s3api middleware, from
Debian's python3-swift, as a single-node, single-replica cluster in a folder of its own.

Four Swift servers (proxy, account, container, object) and a memcached for tempauth's tokens, each
started here and stopped by its own process id. Swift logs to syslog: here to a UDP socket on loopback
that this module reads, whose lines are kept so a test can read the requests the proxy answered, in order."""

import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

from .nginx import free_port, wait_for_port

SWIFT_PYTHON = "/usr/bin/python3"  # the interpreter python3-swift installs into
SERVER = Path(__file__).with_name("swift_server.py")
ACCOUNT = "test"
USER = "tester"
ACCESS_KEY = f"{ACCOUNT}:{USER}"  # tempauth's S3 access key is account:user
SECRET_KEY = "testing-secret-7f3a91"
REGION = "us-east-1"

_SWIFT_CONF = """\
[swift-hash]
swift_hash_path_suffix = patcher-tests
swift_hash_path_prefix = patcher-tests
[storage-policy:0]
name = only
default = yes
"""

_COMMON = """\
[DEFAULT]
bind_ip = 127.0.0.1
bind_port = {port}
workers = {workers}
user = {run_as}
swift_dir = {folder}
devices = {folder}/devices
mount_check = false
log_udp_host = 127.0.0.1
log_udp_port = {log_port}
log_name = {name}
log_level = INFO
"""

_PROXY = _COMMON + """\
[pipeline:main]
pipeline = catch_errors gatekeeper proxy-logging cache s3api tempauth copy slo dlo proxy-logging proxy-server
[app:proxy-server]
use = egg:swift#proxy
account_autocreate = true
[filter:catch_errors]
use = egg:swift#catch_errors
[filter:gatekeeper]
use = egg:swift#gatekeeper
[filter:proxy-logging]
use = egg:swift#proxy_logging
access_log_name = access
[filter:cache]
use = egg:swift#memcache
memcache_servers = 127.0.0.1:{memcache_port}
[filter:s3api]
use = egg:swift#s3api
location = {region}
[filter:tempauth]
use = egg:swift#tempauth
user_{account}_{user} = {secret} .admin
[filter:copy]
use = egg:swift#copy
[filter:slo]
use = egg:swift#slo
[filter:dlo]
use = egg:swift#dlo
"""

_BACKEND = _COMMON + """\
[pipeline:main]
pipeline = {name}-server
[app:{name}-server]
use = egg:swift#{name}
"""


def _user():
    # Forked workers switch to this user: Swift's default ("swift") could not enter the folder.
    return pwd.getpwuid(os.geteuid()).pw_name


def _stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class SwiftStore:
    """The store, started on entry and stopped on exit. `endpoint` is its S3 URL
    ("http://127.0.0.1:<port>", path-style); ACCESS_KEY and SECRET_KEY sign requests; `public_url(bucket,
    key)` reads an object anonymously (with Range support) from a bucket made with `public=True`.
    `clock_offset` sets the store's clock that many seconds ahead of the machine's; `workers` forks that
    many worker processes per server (0: each server answers in its own process), for benchmarks."""

    def __init__(self, folder=None, clock_offset=0, workers=0):
        self.clock_offset = clock_offset
        self.workers = workers
        self._tmp = None if folder else tempfile.TemporaryDirectory(prefix="patcher-swift-")
        self.folder = Path(folder or self._tmp.name)
        self.procs = []
        self.log = []  # the lines Swift logged, oldest first
        self._sock = None
        self._lock = threading.Lock()

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        if not Path(SWIFT_PYTHON).exists() or subprocess.run(
                [SWIFT_PYTHON, "-c", "import swift"], capture_output=True).returncode != 0:
            raise RuntimeError("the object store needs Debian's python3-swift")
        folder = self.folder
        (folder / "devices" / "d0").mkdir(parents=True, exist_ok=True)
        (folder / "swift.conf").write_text(_SWIFT_CONF)
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.bind(("127.0.0.1", 0))
        log_port = self._sock.getsockname()[1]
        threading.Thread(target=self._read_log, daemon=True).start()

        memcache_port = free_port()
        self._spawn(["memcached", "-l", "127.0.0.1", "-p", str(memcache_port), "-U", "0", "-m", "16"]
                    + (["-u", "root"] if os.geteuid() == 0 else []), memcache_port, "memcached")()
        ports = {name: free_port() for name in ("account", "container", "object")}
        self.port = free_port()
        subprocess.run([SWIFT_PYTHON, SERVER, folder, "build-rings", *(f"{n}={p}" for n, p in ports.items())],
                       check=True, capture_output=True)
        for name, port in ports.items():
            (folder / f"{name}.conf").write_text(_BACKEND.format(port=port, folder=folder, name=name, log_port=log_port,
                                                                    workers=self.workers, run_as=_user()))
        (folder / "proxy.conf").write_text(_PROXY.format(
            port=self.port, folder=folder, name="proxy", log_port=log_port, workers=self.workers, run_as=_user(), memcache_port=memcache_port, region=REGION, account=ACCOUNT,
            user=USER, secret=SECRET_KEY))
        # Started side by side, then waited for: each takes a second or so to import Swift.
        waits = [self._spawn([SWIFT_PYTHON, SERVER, folder, name], port, f"swift {name} server",
                             clock_offset=self.clock_offset if name == "proxy" else 0)
                 for name, port in [*ports.items(), ("proxy", self.port)]]
        for wait in waits:
            wait()
        self.endpoint = f"http://127.0.0.1:{self.port}"
        # Forked workers answer a little after the port listens: until then a connection is reset.
        deadline = time.monotonic() + 30
        while True:
            try:
                self._token()
                break
            except OSError as e:
                if time.monotonic() > deadline or any(proc.poll() is not None for proc in self.procs):
                    said = "".join(f"\n{p.name}: {p.read_text()[-2000:]}" for p in folder.glob("*.out"))
                    raise RuntimeError(f"the object store did not start: {e}{said}") from e
                time.sleep(0.1)

    def _spawn(self, argv, port, what, clock_offset=0):
        out = open(self.folder / f"{what.replace(' ', '-')}.out", "wb")
        env = dict(os.environ, PATCHER_STORE_CLOCK_OFFSET=str(clock_offset)) if clock_offset else None
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        out.close()
        self.procs.append(proc)
        return lambda: wait_for_port(port, proc, what, seconds=30)

    def _read_log(self):
        while True:
            try:
                data = self._sock.recv(65536)
            except OSError:
                return
            text = data.decode("utf-8", "replace").rstrip("\x00\n")
            # "<priority>name: message" as syslog receives it
            if text.startswith("<"):
                text = text.split(">", 1)[1]
            with self._lock:
                self.log.append(text)

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            _stop(proc)
        self.procs = []
        if self._sock is not None:
            self._sock.close()
            self._sock = None
        if self._tmp is not None:
            self._tmp.cleanup()
        return False

    # Swift's own API, apart from S3: to set the store up as a test needs it.
    def _token(self):
        request = urllib.request.Request(f"{self.endpoint}/auth/v1.0",
                                         headers={"X-Auth-User": ACCESS_KEY, "X-Auth-Key": SECRET_KEY})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.headers["X-Auth-Token"]

    def create_bucket(self, bucket, public=True):
        """Makes `bucket`, readable by anyone (listing too) when `public`."""
        headers = {"X-Auth-Token": self._token()}
        if public:
            headers["X-Container-Read"] = ".r:*,.rlistings"
        request = urllib.request.Request(f"{self.endpoint}/v1/AUTH_{ACCOUNT}/{bucket}", method="PUT", headers=headers)
        urllib.request.urlopen(request, timeout=10).close()

    def public_url(self, bucket, key=""):
        return f"{self.endpoint}/v1/AUTH_{ACCOUNT}/{bucket}/{urllib.parse.quote(key)}"

    def head(self, bucket, key):
        """The headers of an object read anonymously, or None when the store has no such object."""
        try:
            with urllib.request.urlopen(urllib.request.Request(self.public_url(bucket, key), method="HEAD"),
                                        timeout=10) as answer:
                return answer.headers
        except urllib.error.HTTPError as e:
            if e.code == 404:
                return None
            raise

    def get(self, bucket, key):
        with urllib.request.urlopen(self.public_url(bucket, key), timeout=30) as answer:
            return answer.read()

    def s3_log(self, bucket):
        """(method, path with query, status, body bytes received) of each S3 request on `bucket` that the
        proxy answered, in order."""
        out = []
        with self._lock:
            lines = list(self.log)
        for line in lines:
            if not line.startswith("access: "):
                continue
            fields = line.split(": ", 1)[1].split(" ")
            if len(fields) < 12 or not fields[4].startswith(f"/{bucket}"):
                continue
            received = int(fields[10]) if fields[10].isdigit() else 0
            # the proxy's log quotes the path as the request sent it, quoted already
            out.append((fields[3], urllib.parse.unquote(urllib.parse.unquote(fields[4])), int(fields[6]), received))
        return out

    def s3_requests(self, bucket):
        """(method, path with query) of each S3 request on `bucket` that the proxy answered, in order."""
        return [(method, path) for method, path, _, _ in self.s3_log(bucket)]

    def environment(self):
        """The variables that point the AWS tools and publish-release at this store."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_") and not k.lower().endswith("_proxy")}
        env.update(AWS_ACCESS_KEY_ID=ACCESS_KEY, AWS_SECRET_ACCESS_KEY=SECRET_KEY, AWS_REGION=REGION,
                   AWS_ENDPOINT_URL=self.endpoint, AWS_SHARED_CREDENTIALS_FILE=os.devnull,
                   AWS_CONFIG_FILE=os.devnull)
        return env


def have_swift():
    return Path(SWIFT_PYTHON).exists() and shutil.which("memcached") is not None and subprocess.run(
        [SWIFT_PYTHON, "-c", "import swift.common.middleware.s3api"], capture_output=True).returncode == 0
