"""Several downloads in flight: the shipped updater against nginx (HTTP/2 and HTTP/1.1) and the
fault server."""

import re
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402
import test_updater  # noqa: E402
from test_updater import MIB, UPDATED, Install, blob  # noqa: E402

DOWNLOADING = "\u4e0b\u8f09 "  # 下載 ({i}/{n}) {rel}


def setUpModule():
    test_updater.setUpModule()


def plan_order(contents):
    """Smallest first, equal sizes in manifest (code point) order."""
    return sorted(contents, key=lambda rel: (len(contents[rel]), rel))


def download_lines(stdout):
    # A log line may follow the progress line (which has no line feed) on the same line.
    return re.findall(DOWNLOADING + r"\(\d+/\d+\) [^\r\n]+", stdout)


def expected_lines(order):
    return [f"{DOWNLOADING}({i}/{len(order)}) {rel}" for i, rel in enumerate(order, 1)]


class AgainstNginx(unittest.TestCase):
    # Small files, files of several chunks (the transfer holds back while a chunk is written) and
    # equal sizes, so the plan order has ties.
    CONTENTS = {
        **{f"small/{i:02d}.txt": blob(f"s{i}", 100 + 37 * i) for i in range(24)},
        **{f"same/{c}.dat": blob(c, 5000) for c in "dcba"},
        "big/one.pak": blob("one", 3 * MIB + 17),
        "big/two.pak": blob("two", 2 * MIB),
        "big/three.pak": blob("three", 5 * MIB - 1),
        "KUV.exe": b"game",
    }

    def check_protocol(self, http2, protocol):
        site = Path(test_updater.TMP.name) / f"site-{protocol}"
        support.publish(self.CONTENTS, site)
        with support.Nginx(site, test_updater.PKI, access_log=True, http2=http2) as nginx:
            inst = Install(nginx.url, max_parallel_downloads=8)
            result = inst.run("--console", "--no-launch")
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)
            self.assertIn(UPDATED, result.stdout)
            for rel, data in self.CONTENTS.items():
                self.assertEqual(data, inst.file(rel).read_bytes(), rel)
            self.assertEqual((site / "manifest.json").read_bytes(), inst.local_state())
            # Logged in plan order as each request starts, whichever ends first.
            self.assertEqual(expected_lines(plan_order(self.CONTENTS)), download_lines(result.stdout))
            requests = [entry[2] for entry in nginx.logged()]
            self.assertEqual(len(self.CONTENTS) + 1, len(requests))
            self.assertTrue(all(line.endswith(protocol) for line in requests), requests)
            self.assertEqual([], sorted(inst.dir.rglob("*.part")))

    def test_over_http2(self):
        self.check_protocol(True, "HTTP/2.0")

    def test_over_http1(self):
        self.check_protocol(False, "HTTP/1.1")

    def test_a_limited_run_takes_its_files_over_http1(self):
        # Under max_download_rate the files come over HTTP/1.1 even from a host that offers
        # HTTP/2 (a held HTTP/2 stream would still be read ahead), with the same lines as without.
        site = Path(test_updater.TMP.name) / "site-limited"
        support.publish(self.CONTENTS, site)
        with support.Nginx(site, test_updater.PKI, access_log=True, http2=True) as nginx:
            inst = Install(nginx.url, max_parallel_downloads=8, max_download_rate=64 * 1024)
            result = inst.run("--console", "--no-launch")
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)
            for rel, data in self.CONTENTS.items():
                self.assertEqual(data, inst.file(rel).read_bytes(), rel)
            self.assertEqual(expected_lines(plan_order(self.CONTENTS)), download_lines(result.stdout))
            requests = [entry[2] for entry in nginx.logged()]
            self.assertTrue(requests[0].startswith("GET /manifest.json ") and requests[0].endswith("HTTP/2.0"))
            self.assertTrue(all(line.endswith("HTTP/1.1") for line in requests[1:]), requests)

    def test_http2_connections_closed_with_streams_in_flight(self):
        # After every few requests nginx ends the connection with a GOAWAY: the streams it did not
        # take are asked again on a new connection, and no run fails.
        site = Path(test_updater.TMP.name) / "site-goaway"
        support.publish(self.CONTENTS, site)
        for keepalive_requests in (3, 100):
            with support.Nginx(site, test_updater.PKI, http2=True, keepalive_requests=keepalive_requests) as nginx:
                for run in range(3):
                    with self.subTest(keepalive_requests=keepalive_requests, run=run):
                        inst = Install(nginx.url, max_parallel_downloads=8)
                        result = inst.run("--console", "--no-launch")
                        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
                        for rel, data in self.CONTENTS.items():
                            self.assertEqual(data, inst.file(rel).read_bytes(), rel)


def after(seconds, behaviour):
    def run(h, req):
        time.sleep(seconds)
        behaviour(h, req)
    return run


class AgainstFaultServer(unittest.TestCase):
    def setUp(self):
        self.server = support.FaultServer(test_updater.PKI)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)

    def serve(self, contents, behaviours):
        manifest = support.manifest_for(contents, "KUV.exe")
        self.server.route("/client/manifest.json", support.body(manifest))
        for rel, data in contents.items():
            self.server.route("/client/files/" + rel, behaviours.get(rel, support.body(data)))

    def test_the_first_failure_stops_the_files_in_flight_and_starts_no_other(self):
        # Four lanes: f1..f3 are done at once and their lanes take f5..f7, which stall long
        # before their status line; f4 fails while they wait. f8.. are never asked for.
        contents = {f"f{i}": bytes([i]) * (10 * i) for i in range(1, 11)}
        stalled = ("f5", "f6", "f7")
        # Long enough for f1..f3 and their successors to begin on a busy machine (a sanitizer build).
        behaviours = {"f4": after(3.0, support.status(404))}
        behaviours.update({rel: support.stall(60, contents[rel]) for rel in stalled})
        self.serve(contents, behaviours)
        inst = Install(self.server.url + "/client", max_parallel_downloads=4)

        started = time.monotonic()
        result = inst.run("--console", "--no-launch")
        took = time.monotonic() - started

        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertIn("f4': HTTP 404", result.stderr)
        self.assertLess(took, 30, "the stalled transfers were stopped, not waited for")
        self.assertEqual(expected_lines(plan_order(contents))[:7], download_lines(result.stdout))
        asked = {r.path.rsplit("/", 1)[1] for r in self.server.requests if "/files/" in r.path}
        self.assertEqual({f"f{i}" for i in range(1, 8)}, asked)
        for rel in ("f1", "f2", "f3"):
            self.assertEqual(contents[rel], inst.file(rel).read_bytes(), "files already in place stay")
        for rel in ("f4", *stalled, "f8"):
            self.assertFalse(inst.file(rel).exists(), rel)
        self.assertFalse((inst.dir / "manifest.local.json").exists(), "nothing recorded")

    def test_a_body_cut_while_others_are_in_flight_is_continued(self):
        contents = {f"f{i}": blob(f"f{i}", 300_000 + i) for i in range(1, 7)}
        cut = contents["f3"]
        behaviours = {"f3": support.first_then(support.reset_mid_body(cut[:100_000], len(cut)), support.ranged(cut))}
        self.serve(contents, behaviours)
        inst = Install(self.server.url + "/client", max_parallel_downloads=4)
        result = inst.run("--console", "--no-launch")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        for rel, data in contents.items():
            self.assertEqual(data, inst.file(rel).read_bytes(), rel)
        ranges = [r.header("Range") for r in self.server.requests if r.path.endswith("/f3")]
        self.assertEqual([None, "bytes=100000-"], ranges)


if __name__ == "__main__":
    unittest.main()
