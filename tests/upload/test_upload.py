"""publish-release --upload against a real S3-compatible store on loopback (Swift with its s3api
middleware), with s3cmd as the independent reader: what the store holds, with which headers, in
which order it was sent, what a second run sends, and what a failed run leaves live."""

import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402
from support import swift_store  # noqa: E402

BIN_DIR = Path(os.environ.get("PATCHER_BIN_DIR", ""))
# The suite under Wine names the Linux build's: the Windows one does not upload.
PUBLISH = Path(os.environ.get("PATCHER_PUBLISH_RELEASE", BIN_DIR / "publish-release"))
MIB = 1 << 20
IMMUTABLE = "public, max-age=31536000, immutable"


def blob(seed: str, size: int) -> bytes:
    block = hashlib.sha256(seed.encode()).digest() * 2048  # 64 KiB
    return (block * (size // len(block) + 1))[:size]


RELEASE_1 = {
    "KUV.sh": b"#!/bin/sh\n",
    "readme.txt": b"release one\n",
    "config.ini": b"[game]\n",
    "a b/\u00e9t\u00e9.dat": b"n" * 3000,
    "data/kuv.pak": blob("pak", 9 * MIB),  # gets a chunk index
}
RELEASE_2 = dict(RELEASE_1, **{"readme.txt": b"release two!\n", "data/new.dat": b"new\n"})
del RELEASE_2["a b/\u00e9t\u00e9.dat"]


def setUpModule():
    global TMP, STORE, bucket_count
    if not PUBLISH.exists():
        raise unittest.SkipTest(f"{PUBLISH} not built")
    if not swift_store.have_swift():
        raise unittest.SkipTest("the object store needs Debian's python3-swift and memcached")
    TMP = tempfile.TemporaryDirectory(prefix="patcher-upload-")
    unittest.addModuleCleanup(TMP.cleanup)
    STORE = swift_store.SwiftStore(Path(TMP.name) / "store")
    STORE.__enter__()
    unittest.addModuleCleanup(STORE.__exit__, None, None, None)
    bucket_count = 0


def new_bucket():
    global bucket_count
    bucket_count += 1
    name = f"release-{bucket_count}"
    STORE.create_bucket(name)
    return name


def folder(prefix):
    return Path(tempfile.mkdtemp(prefix=prefix, dir=TMP.name))


def publish(client: dict, out: Path):
    """publish-release of `client` into `out`: objects/, chunks/, files/, releases/ and the manifest."""
    source = folder("client-")
    support.write_client(source, client)
    result = subprocess.run([PUBLISH, "--app-name", "Quenvar Online", "--launch-exe", "KUV.sh", source, out],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(result.stdout + result.stderr)
    return json.loads((out / "manifest.json").read_bytes())


def tree(out: Path):
    """{path: bytes} of what an upload sends from OUT_DIR."""
    return {p.relative_to(out).as_posix(): p.read_bytes() for p in sorted(out.rglob("*"))
            if p.is_file() and p.name not in (".publish-lock", "content-types.tsv")}


def upload_args(target, out, *extra):
    return [PUBLISH, "--upload", target, *extra, out]


def run(argv, env=None, **kw):
    result = subprocess.run(list(map(str, argv)), capture_output=True, text=True, timeout=300,
                            env=env or STORE.environment(), **kw)
    # Whatever happens, the secret never shows.
    assert swift_store.SECRET_KEY not in result.stdout + result.stderr, result.stdout + result.stderr
    return result


class S3cmd:
    """s3cmd, the independent reader, pointed at the store path-style."""

    def __init__(self):
        self.config = Path(TMP.name) / "s3cmd.cfg"
        host = STORE.endpoint.split("://")[1]
        self.config.write_text(f"[default]\naccess_key = {swift_store.ACCESS_KEY}\nsecret_key = {swift_store.SECRET_KEY}\n"
                               f"host_base = {host}\nhost_bucket = {host}\nuse_https = False\nsignature_v2 = False\n"
                               f"bucket_location = {swift_store.REGION}\n")

    def keys(self, bucket, prefix):
        result = subprocess.run(["s3cmd", "-c", self.config, "ls", "-r", f"s3://{bucket}/{prefix}"],
                                capture_output=True, text=True, timeout=60, check=True)
        start = f"s3://{bucket}/{prefix}"
        return sorted(line.split(start, 1)[1] for line in result.stdout.splitlines() if start in line)

    def get(self, bucket, key):
        dest = Path(tempfile.mkdtemp(dir=TMP.name)) / "object"
        subprocess.run(["s3cmd", "-c", self.config, "get", f"s3://{bucket}/{key}", dest], capture_output=True,
                       timeout=60, check=True)
        return dest.read_bytes()


def phase_of(path):
    if path.startswith(("objects/", "chunks/")):
        return 0
    if path.startswith("files/"):
        return 1
    if path.startswith("releases/"):
        return 2
    return 3


class UploadToStore(unittest.TestCase):
    def setUp(self):
        self.bucket = new_bucket()
        self.target = f"s3://{self.bucket}/game/live"
        self.out = folder("out-")
        self.s3cmd = S3cmd()

    def requests(self, since=0):
        """(method, path under the prefix, query) of the requests on the bucket since the `since`th."""
        out = []
        for method, path in STORE.s3_requests(self.bucket)[since:]:
            path, _, query = path.partition("?")
            out.append((method, path.removeprefix(f"/{self.bucket}/game/live/"), query))
        return out

    def assert_store_holds(self, out):
        expected = tree(out)
        self.assertEqual(sorted(expected), self.s3cmd.keys(self.bucket, "game/live/"))
        self.assertEqual(expected["manifest.json"], self.s3cmd.get(self.bucket, "game/live/manifest.json"))
        for path, data in expected.items():
            self.assertEqual(hashlib.sha256(data).hexdigest(),
                             hashlib.sha256(STORE.get(self.bucket, "game/live/" + path)).hexdigest(), path)

    def assert_in_order(self, sent):
        """Every upload of a phase before any of the next, and deletions only after the manifest."""
        phases = [phase_of(path) if method != "DELETE" else 4 for method, path, _ in sent
                  if method in ("PUT", "POST", "DELETE")]
        self.assertEqual(sorted(phases), phases, sent)

    def test_a_release_goes_up_whole_in_order_with_its_headers(self):
        manifest = publish(RELEASE_1, self.out)
        result = run(upload_args(self.target, self.out))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn(f"to {self.target}", result.stderr)
        self.assert_store_holds(self.out)
        sent = self.requests()
        self.assert_in_order(sent)
        self.assertEqual(("PUT", "manifest.json", ""), [r for r in sent if r[0] in ("PUT", "POST", "DELETE")][-1])
        pak = manifest["files"]["data/kuv.pak"]["sha256"]
        ini = manifest["files"]["config.ini"]["sha256"]
        cases = [
            ("an object", f"objects/{pak}", IMMUTABLE, "application/octet-stream"),
            ("a text object", f"objects/{ini}", IMMUTABLE, "text/plain"),
            ("a chunk index", f"chunks/{pak}", IMMUTABLE, "application/octet-stream"),
            ("a file of the older layout", "files/config.ini", "no-cache", "text/plain"),
            ("the manifest", "manifest.json", "no-cache", "application/json"),
        ]
        for desc, path, cache_control, content_type in cases:
            headers = STORE.head(self.bucket, "game/live/" + path)
            self.assertIsNotNone(headers, desc)
            self.assertEqual(cache_control, headers["Cache-Control"], desc)
            self.assertTrue(headers["Content-Type"].startswith(content_type), (desc, headers["Content-Type"]))

    def test_a_second_run_sends_nothing_and_the_next_release_only_what_changed(self):
        publish(RELEASE_1, self.out)
        self.assertEqual(0, run(upload_args(self.target, self.out)).returncode)
        before = len(STORE.s3_requests(self.bucket))
        result = run(upload_args(self.target, self.out))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual([], [r for r in self.requests(before) if r[0] not in ("GET", "HEAD")])
        self.assertIn("uploaded 0 objects", result.stderr)

        old = tree(self.out)
        manifest = publish(RELEASE_2, self.out)
        before = len(STORE.s3_requests(self.bucket))
        result = run(upload_args(self.target, self.out))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assert_store_holds(self.out)
        sent = self.requests(before)
        self.assert_in_order(sent)
        new = tree(self.out)
        changed = sorted(p for p in new if old.get(p) != new[p])
        self.assertEqual(changed, sorted(path for method, path, _ in sent if method == "PUT"))
        gone = sorted(p for p in old if p not in new)
        self.assertIn("files/a b/\u00e9t\u00e9.dat", gone)
        self.assertEqual(gone, sorted(path for method, path, _ in sent if method == "DELETE"))
        self.assertNotIn(f"objects/{manifest['files']['data/kuv.pak']['sha256']}", changed)

    def test_a_large_file_goes_as_a_multipart_upload(self):
        big = blob("big", 70 * MIB)
        publish({"KUV.sh": b"#!/bin/sh\n", "data/big.pak": big}, self.out)
        result = run(upload_args(self.target, self.out))
        self.assertEqual(0, result.returncode, result.stderr)
        sha = hashlib.sha256(big).hexdigest()
        sent = self.requests()
        self.assertIn(("POST", f"objects/{sha}", "uploads="), sent)
        parts = [q for method, p, q in sent if method == "PUT" and p == f"objects/{sha}"]
        self.assertEqual(5, len(parts), parts)  # 16 MiB parts
        self.assertTrue(all(q.startswith("partNumber=") for q in parts), parts)
        # A file of the older layout, large or small, is the store's copy of its object, whole: its
        # bytes are sent once.
        for path in ("files/data/big.pak", "files/KUV.sh"):
            self.assertEqual([("PUT", 0)], [(method, size) for method, p, _, size in STORE.s3_log(self.bucket)
                                            if p == f"/{self.bucket}/game/live/{path}"], path)
        self.assertEqual(b"#!/bin/sh\n", STORE.get(self.bucket, "game/live/files/KUV.sh"))
        for path, cache_control in ((f"objects/{sha}", IMMUTABLE), ("files/data/big.pak", "no-cache")):
            self.assertEqual(sha, hashlib.sha256(STORE.get(self.bucket, f"game/live/{path}")).hexdigest(), path)
            self.assertEqual(cache_control, STORE.head(self.bucket, f"game/live/{path}")["Cache-Control"], path)
        # Nothing is sent again, large or small.
        before = len(STORE.s3_requests(self.bucket))
        self.assertEqual(0, run(upload_args(self.target, self.out)).returncode)
        self.assertEqual([], [r for r in self.requests(before) if r[0] not in ("GET", "HEAD")])

    def test_a_run_killed_among_the_objects_leaves_the_previous_release_live_and_a_rerun_completes(self):
        publish(RELEASE_1, self.out)
        self.assertEqual(0, run(upload_args(self.target, self.out)).returncode)
        live = tree(self.out)
        many = dict(RELEASE_2, **{f"data/part{i:02}.dat": blob(f"part{i}", MIB) for i in range(40)})
        publish(many, self.out)
        before = len(STORE.s3_requests(self.bucket))
        proc = subprocess.Popen(list(map(str, upload_args(self.target, self.out, "--jobs", "1"))),
                                env=STORE.environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not [r for r in self.requests(before) if r[0] == "PUT"] and time.monotonic() < deadline:
            time.sleep(0.01)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        self.assertEqual(live["manifest.json"], STORE.get(self.bucket, "game/live/manifest.json"))
        held = self.s3cmd.keys(self.bucket, "game/live/")
        self.assertEqual([], [p for p in live if p not in held])  # the live release is whole
        self.assertLess(len(held), len(tree(self.out)) + len(live))

        result = run(upload_args(self.target, self.out))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assert_store_holds(self.out)

    def test_a_run_whose_live_manifest_was_replaced_meanwhile_is_refused(self):
        publish(RELEASE_1, self.out)
        self.assertEqual(0, run(upload_args(self.target, self.out)).returncode)
        slow = dict(RELEASE_2, **{f"data/part{i:02}.dat": blob(f"slow{i}", MIB) for i in range(60)})
        publish(slow, self.out)
        other = folder("other-")
        publish(RELEASE_2, other)
        before = len(STORE.s3_requests(self.bucket))
        proc = subprocess.Popen(list(map(str, upload_args(self.target, self.out, "--jobs", "1"))),
                                env=STORE.environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not [r for r in self.requests(before) if r[0] == "PUT"] and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(0, run(upload_args(self.target, other)).returncode)
        _, stderr = proc.communicate(timeout=120)
        self.assertEqual(1, proc.returncode, stderr)
        # Refused at its manifest, or before: the other run's deletions took objects it had sent.
        self.assertRegex(stderr, f"another upload (replaced the manifest of|into) {self.target}")
        self.assertEqual((other / "manifest.json").read_bytes(), STORE.get(self.bucket, "game/live/manifest.json"))

    def test_a_build_and_its_upload_in_one_run(self):
        source = folder("client-")
        support.write_client(source, RELEASE_1)
        result = run([PUBLISH, "--app-name", "Quenvar Online", "--launch-exe", "KUV.sh", "--upload", self.target,
                      "--endpoint", STORE.endpoint, source, self.out])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assert_store_holds(self.out)

    def test_failures_say_what_failed_with_the_stores_code_and_exit_1(self):
        publish(RELEASE_1, self.out)
        env = STORE.environment()
        cases = [
            ("a wrong secret", dict(env, AWS_SECRET_ACCESS_KEY="not-the-secret"), self.target, "SignatureDoesNotMatch"),
            # Swift says so for a key it does not know, where AWS says InvalidAccessKeyId.
            ("an unknown access key", dict(env, AWS_ACCESS_KEY_ID="test:nobody"), self.target, "SignatureDoesNotMatch"),
            ("a missing bucket", env, "s3://no-such-bucket/live", "NoSuchBucket"),
            ("no credentials", {k: v for k, v in env.items() if k not in ("AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY")},
             self.target, "no AWS credentials"),
            ("a store not listening", dict(env, AWS_ENDPOINT_URL=f"http://127.0.0.1:{support.free_port()}"),
             self.target, "cannot list"),
        ]
        for desc, case_env, target, says in cases:
            with self.subTest(desc):
                result = run(upload_args(target, self.out), env=case_env)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(says, result.stderr)
                self.assertIn("publish-release: error: ", result.stderr)
        self.assertEqual([], self.s3cmd.keys(self.bucket, "game/"))

    def test_a_bad_target_is_refused_as_bad_usage(self):
        cases = [
            ("not s3://", "https://bucket/x", 2, "expected s3://BUCKET"),
            ("a bucket name S3 refuses", "s3://Bad_Bucket/x", 2, "is not a bucket name"),
            ("a '..' in the prefix", "s3://bucket/a/../b", 2, "segment"),
        ]
        for desc, target, status, says in cases:
            with self.subTest(desc):
                result = run(upload_args(target, self.out))
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertIn(says, result.stderr)

    def test_nothing_in_out_dir_holds_a_secret(self):
        publish(RELEASE_1, self.out)
        self.assertEqual(0, run(upload_args(self.target, self.out)).returncode)
        for path in self.out.rglob("*"):
            if path.is_file():
                self.assertNotIn(swift_store.SECRET_KEY.encode(), path.read_bytes(), path)


class SkewedClock(unittest.TestCase):
    def test_a_skewed_clock_is_named_with_a_hint(self):
        with swift_store.SwiftStore(Path(TMP.name) / "skewed", clock_offset=3600) as store:
            store.create_bucket("skewed")
            out = folder("out-")
            publish(RELEASE_1, out)
            result = subprocess.run([str(PUBLISH), "--upload", "s3://skewed/live", str(out)], capture_output=True,
                                    text=True, timeout=120, env=store.environment())
            self.assertEqual(1, result.returncode, result.stderr)
            self.assertIn("RequestTimeTooSkewed", result.stderr)
            self.assertIn("clock", result.stderr)


if __name__ == "__main__":
    unittest.main()
