"""The shipped updater (`patcher --console` / `--check`) against nginx and the fault server."""

import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402

BIN_DIR = Path(os.environ.get("PATCHER_BIN_DIR", ""))
PATCHER = BIN_DIR / "patcher"

GAME = b"#!/bin/sh\npwd > started-in.txt\n"
RELEASE = {
    "KUV.sh": GAME,
    "a b.txt": b"space in the name\n",
    "\u00e9t\u00e9/carte.dat": b"n" * 3000,
    "data/big.pak": bytes(range(256)) * 5000,
    "readme.txt": b"hello\n",
}
MIB = 1 << 20
NEEDED_TEXT = "\u9700\u8981\u66f4\u65b0\uff1a{n} \u500b\u6a94\u6848\u3002"  # 需要更新：{n} 個檔案。
UPDATED = "\u66f4\u65b0\u5b8c\u6210\u3002"        # 更新完成。
CURRENT = "\u5df2\u662f\u6700\u65b0\u7248\u672c\u3002"  # 已是最新版本。
LAUNCHING = "\u555f\u52d5\u904a\u6232\u2026"       # 啟動遊戲…
DAMAGED = "\u6a94\u6848\u640d\u58de\uff1a"          # 檔案損壞：{rel}
VERIFYING = "\u6821\u9a57\u4e2d "                   # 校驗中, the progress line while hashing


def setUpModule():
    global TMP, PKI
    TMP, PKI = support.module_scratch(PATCHER, "patcher-it-")


def blob(seed: str, size: int) -> bytes:
    """`size` bytes that differ for every seed."""
    block = hashlib.sha256(seed.encode()).digest() * 2048  # 64 KiB
    return (block * (size // len(block) + 1))[:size]


def clean_environment():
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env["LANG"] = "C.UTF-8"
    return env


def wait_for_file(path, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not path.exists():
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} did not appear within {timeout} s")
        time.sleep(0.05)


class Install:
    """A fresh install folder holding a copy of the updater and a patch_config.json."""

    def __init__(self, base_url, **config):
        self.dir = Path(tempfile.mkdtemp(prefix="install-", dir=TMP.name))
        shutil.copy2(PATCHER, self.dir / "patcher")
        (self.dir / "patch_config.json").write_text(json.dumps({"base_url": base_url, **config}))

    def run(self, *args, cwd=None):
        return subprocess.run(support.trusting(PKI, [self.dir / "patcher", *args]),
                              env=clean_environment(), cwd=cwd or TMP.name,
                              capture_output=True, text=True, timeout=120)

    def file(self, rel):
        return self.dir.joinpath(*rel.split("/"))

    def local_state(self):
        return (self.dir / "manifest.local.json").read_bytes()


class AgainstNginx(unittest.TestCase):
    def setUp(self):
        self.site = Path(tempfile.mkdtemp(prefix="site-", dir=TMP.name))
        support.publish(RELEASE, self.site, launch_exe="KUV.sh")
        self.nginx = support.Nginx(self.site, PKI)
        self.nginx.__enter__()
        self.addCleanup(self.nginx.__exit__, None, None, None)
        self.install = Install(self.nginx.url + "///")

    def assert_run(self, result, status, *lines):
        self.assertEqual(status, result.returncode, result.stdout + result.stderr)
        for line in lines:
            self.assertIn(line, result.stdout)

    def test_full_update_then_current_then_changed_release(self):
        inst = self.install
        self.assert_run(inst.run("--check"), 10, NEEDED_TEXT.format(n=len(RELEASE)))
        self.assertFalse(inst.file("readme.txt").exists(), "--check downloads nothing")

        self.assert_run(inst.run("--console", "--no-launch"), 0, UPDATED)
        for rel, data in RELEASE.items():
            self.assertEqual(data, inst.file(rel).read_bytes(), rel)
        self.assertEqual((self.site / "manifest.json").read_bytes(), inst.local_state())
        self.assertTrue(os.access(inst.file("KUV.sh"), os.X_OK), "the game is made executable")

        self.assert_run(inst.run("--check"), 0, CURRENT)
        again = inst.run("--console", "--no-launch")
        self.assert_run(again, 0, CURRENT)
        self.assertNotIn(UPDATED, again.stdout)

        changed = dict(RELEASE)
        changed["readme.txt"] = b"hello again\n"
        del changed["a b.txt"]
        support.publish(changed, self.site, launch_exe="KUV.sh")
        self.assert_run(inst.run("--check"), 10, NEEDED_TEXT.format(n=1))
        result = inst.run("--console", "--no-launch")
        self.assert_run(result, 0, UPDATED, "\u79fb\u9664\u820a\u6a94 a b.txt")  # 移除舊檔
        self.assertEqual(b"hello again\n", inst.file("readme.txt").read_bytes())
        self.assertFalse(inst.file("a b.txt").exists())
        self.assertEqual((self.site / "manifest.json").read_bytes(), inst.local_state())

    def test_verify_repairs_a_flipped_byte_a_truncated_and_a_missing_file(self):
        inst = self.install
        self.assert_run(inst.run("--console", "--no-launch"), 0, UPDATED)
        big = bytearray(RELEASE["data/big.pak"])
        big[len(big) // 2] ^= 0x01
        inst.file("data/big.pak").write_bytes(bytes(big))  # same size: only hashing finds it
        inst.file("\u00e9t\u00e9/carte.dat").write_bytes(b"n" * 100)
        inst.file("readme.txt").unlink()
        self.assert_run(inst.run("--check"), 10, NEEDED_TEXT.format(n=2))

        result = inst.run("--verify", "--check")
        self.assert_run(result, 10, VERIFYING, DAMAGED + "data/big.pak\n", NEEDED_TEXT.format(n=3))
        self.assertEqual(1, result.stdout.count(DAMAGED), "the others are found without hashing")
        self.assertEqual(bytes(big), inst.file("data/big.pak").read_bytes(), "--check repairs nothing")
        self.assertFalse(inst.file("readme.txt").exists())

        self.assert_run(inst.run("--verify", "--console", "--no-launch"), 0, "(3/3)", UPDATED)
        for rel, data in RELEASE.items():
            self.assertEqual(data, inst.file(rel).read_bytes(), rel)
        self.assertEqual((self.site / "manifest.json").read_bytes(), inst.local_state())
        intact = inst.run("--verify", "--check")
        self.assert_run(intact, 0, VERIFYING, CURRENT)
        self.assertNotIn(DAMAGED, intact.stdout)

    def test_starts_the_game_in_the_install_folder(self):
        inst = self.install
        result = inst.run("--console")
        self.assert_run(result, 0, UPDATED, LAUNCHING)
        marker = inst.file("started-in.txt")
        deadline = time.monotonic() + 10
        while not (marker.exists() and marker.read_text()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(str(inst.dir), marker.read_text().strip())

    def test_game_keeps_a_terminal_and_gets_dev_null_for_any_other_stream(self):
        # The game records where its standard streams lead, writes to them, and stays running
        # until the test lets it go: a pipe it inherited would stay open as long as it runs.
        game = (b"#!/bin/sh\n"
                b"streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                b"echo $streams > streams.tmp && mv streams.tmp streams.txt\n"
                b"echo game-out; echo game-err >&2\n"
                b"while [ ! -e go ]; do sleep 0.05; done\n"
                b"echo late-out; echo late-err >&2; : > ended\n")
        support.publish({"KUV.sh": game}, self.site, launch_exe="KUV.sh")
        pipe = subprocess.PIPE
        cases = [  # description, stdin, stdout, stderr ("tty" for the terminal)
            ("all three piped, as in out=$(patcher --console)", pipe, pipe, pipe),
            ("started from a terminal", "tty", "tty", "tty"),
            ("output piped from a terminal", "tty", pipe, "tty"),
        ]
        for desc, *kinds in cases:
            with self.subTest(desc):
                inst = Install(self.nginx.url)
                master, slave = os.openpty()
                terminal = os.ttyname(slave)
                streams = [slave if k == "tty" else k for k in kinds]
                proc = subprocess.Popen(support.trusting(PKI, [inst.dir / "patcher", "--console"]),
                                        env=clean_environment(), cwd=TMP.name, stdin=streams[0],
                                        stdout=streams[1], stderr=streams[2])
                os.close(slave)
                self.addCleanup(os.close, master)
                self.addCleanup(lambda d=inst.dir: (d / "go").touch())
                try:
                    # Ends when the updater has ended and nothing else holds its pipes.
                    out, err = proc.communicate(timeout=60)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    self.fail("the updater's pipes stayed open after it ended: the game holds them")
                self.assertEqual(0, proc.returncode, err)
                wait_for_file(inst.file("streams.txt"))
                (inst.dir / "go").touch()
                wait_for_file(inst.file("ended"))
                expected = [terminal if k == "tty" else "/dev/null" for k in kinds]
                self.assertEqual(expected, inst.file("streams.txt").read_text().split())
                captured = (out or b"") + (err or b"")
                for word in (b"game-out", b"game-err", b"late-out", b"late-err"):
                    self.assertNotIn(word, captured)

    def test_downloaded_files_reach_the_disk_before_the_local_state(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed (scripts/packages lists it)")
        trace = Path(TMP.name) / "flush-order.strace"
        calls = "trace=fdatasync,fsync,syncfs,rename,renameat,renameat2"
        result = subprocess.run(support.trusting(PKI, ["strace", "-f", "-qq", "-y", "-o", trace, "-e", calls,
                                                       self.install.dir / "patcher", "--console", "--no-launch"]),
                                # LeakSanitizer cannot run under ptrace: the sanitizer build keeps
                                # its other checks here.
                                env={**clean_environment(), "ASAN_OPTIONS": "detect_leaks=0"},
                                cwd=TMP.name, capture_output=True, text=True, timeout=120)
        self.assertEqual(0, result.returncode, result.stderr)
        events = []  # (what, line), in the order the calls were made
        for line in trace.read_text(errors="replace").splitlines():
            if "manifest.local.json" in line:
                events.append(("local state", line))  # its own fsync, then its rename
            elif re.search(r"\brename\w*\(.*\.part", line):
                events.append(("file in place", line))
            elif re.search(r"\b(syncfs|fdatasync|fsync)\(", line):
                events.append(("flush", line))
        order = [what for what, line in events]
        self.assertEqual(len(RELEASE), order.count("file in place"), events)
        self.assertIn("flush", order, events)
        first_flush, last_flush = order.index("flush"), len(order) - 1 - order[::-1].index("flush")
        self.assertLess(len(order) - 1 - order[::-1].index("file in place"), first_flush,
                        "every file is in place before the flush")
        self.assertLess(last_flush, order.index("local state"), "the flush ends before the local state is written")
        for what, line in events:
            if what == "flush":
                # A file of the install folder, or the folder that names them (for their renames).
                self.assertRegex(line, rf"<{re.escape(str(self.install.dir))}[/>]", "flushed where the files are")
                self.assertRegex(line, r"= 0$")

    def test_invalid_command_line(self):
        for args in (["--bogus"], ["--c"], ["--console=yes"], ["--verify=all"], ["extra"]):
            result = self.install.run(*args)
            self.assertEqual(2, result.returncode, args)
            self.assertFalse(self.install.file("readme.txt").exists())


class ResumedAfterAKill(unittest.TestCase):
    def test_the_next_run_asks_only_for_the_rest(self):
        site = Path(tempfile.mkdtemp(prefix="site-", dir=TMP.name))
        data = blob("big", 8 * MIB)
        support.publish({"big.pak": data}, site)
        with support.Nginx(site, PKI, access_log=True, limit_rate="2m") as nginx:
            inst = Install(nginx.url)
            proc = subprocess.Popen(support.trusting(PKI, [inst.dir / "patcher", "--console", "--no-launch"]),
                                    env=clean_environment(), cwd=TMP.name, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            part = inst.file("big.pak.part")
            deadline = time.monotonic() + 60
            while proc.poll() is None and time.monotonic() < deadline:
                if part.exists() and part.stat().st_size >= len(data) // 2:
                    os.kill(proc.pid, signal.SIGKILL)  # unshare and sh exec the updater in place
                    break
                time.sleep(0.01)
            self.assertEqual(-signal.SIGKILL, proc.wait(timeout=60), "killed while downloading")
            held = part.stat().st_size
            self.assertLess(held, len(data))
            self.assertEqual(data[:held], part.read_bytes(), "the .part holds what arrived, in order")

            result = inst.run("--console", "--no-launch")
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)
            self.assertEqual(data, inst.file("big.pak").read_bytes())
            last = [entry for entry in nginx.logged() if "/files/big.pak" in entry[2]][-1]
            self.assertEqual((206, len(data) - held, f"bytes={held}-"), (last[0], last[1], last[3]))


class Transitions(support.ReleaseTransitions, unittest.TestCase):
    """Release 1 installed, release 2 published: the updater's way from one to the other."""

    UPDATER = "patcher"

    def setUp(self):
        self.site = Path(tempfile.mkdtemp(prefix="site-", dir=TMP.name))
        self.nginx = support.Nginx(self.site, PKI)
        self.nginx.__enter__()
        self.addCleanup(self.nginx.__exit__, None, None, None)

    def new_install(self):
        return Install(self.nginx.url)

    @staticmethod
    def updater_bytes():
        return PATCHER.read_bytes()

    def assert_updater_replaced(self, inst):
        self.assertTrue(os.access(inst.file("patcher"), os.X_OK), "the new updater is executable")
        self.assertFalse(inst.file("patcher.old").exists(), "nothing is set aside on Linux")

    def test_launch_exe_changed_to_an_installed_file(self):
        """The new game was installed by release 1 as a plain file: it is made executable to start."""
        tool = b"#!/bin/sh\npwd > tool-started.txt\n"
        first = {"KUV.sh": GAME, "tool.sh": tool}
        self.publish(first, launch_exe="KUV.sh")
        inst = self.new_install()
        self.assertEqual(0, inst.run("--console", "--no-launch").returncode)
        self.assertFalse(os.access(inst.file("tool.sh"), os.X_OK))
        self.publish(first, launch_exe="tool.sh")
        result = inst.run("--console")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertIn(CURRENT, result.stdout)
        marker = inst.file("tool-started.txt")
        deadline = time.monotonic() + 10
        while not (marker.exists() and marker.read_text()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(str(inst.dir), marker.read_text().strip())


class Version(unittest.TestCase):
    def test_version_names_the_project_version_and_the_commit(self):
        result = subprocess.run([PATCHER, "--version"], env=clean_environment(), capture_output=True, text=True,
                                timeout=60)
        self.assertEqual((0, ""), (result.returncode, result.stderr))
        self.assertTrue(result.stdout.startswith("patcher ") and result.stdout.endswith("\n"), result.stdout)
        support.check_version_text(self, result.stdout[len("patcher "):-1])

    def test_version_header_outside_a_checkout_has_the_version_alone(self):
        # The script the build runs to write the header, on a source tree that is no checkout.
        script = support.version.SOURCE_DIR / "cmake" / "write_version.cmake"
        out = Path(TMP.name) / "patcher_version.h"
        with tempfile.TemporaryDirectory(dir=TMP.name) as source:
            subprocess.run(["cmake", "-DPROJECT_VERSION=2.3.4", f"-DSOURCE_DIR={source}", "-DGIT_EXECUTABLE=git",
                            f"-DOUT={out}", "-P", script], check=True, capture_output=True, timeout=60)
        header = out.read_text()
        self.assertIn('#define PATCHER_VERSION_TEXT "2.3.4"\n', header)
        self.assertIn("#define PATCHER_VERSION_MINOR 3\n", header)


class AgainstFaultServer(unittest.TestCase):
    """Each test scripts the server, runs the updater once or twice and checks what happened."""

    def setUp(self):
        self.server = support.FaultServer(PKI)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.install = Install(self.server.url + "/client")

    def serve(self, contents, launch_exe="KUV.exe"):
        """Routes the manifest and every file of `contents`; returns the manifest bytes."""
        manifest = support.manifest_for(contents, launch_exe)
        self.server.route("/client/manifest.json", support.body(manifest))
        for rel, data in contents.items():
            self.server.route(self.file_path(rel), support.body(data))
        return manifest

    @staticmethod
    def file_path(rel):
        from urllib.parse import quote
        return "/client/files/" + quote(rel.encode("utf-8"), safe="/-._~")

    def update(self):
        return self.install.run("--console", "--no-launch")

    def test_request_headers_encoding_order_and_one_connection(self):
        contents = {"z.bin": b"z" * 10, "a.bin": b"a" * 300, "m e.bin": b"m" * 10,
                    "\u00e9.txt": b"e", "\u6587/\u4ef6.dat": b"c" * 20}
        self.serve(contents)
        # One download at a time: the requests in plan order, on one kept-alive connection.
        self.install = Install(self.server.url + "/client", max_parallel_downloads=1)
        result = self.update()
        self.assertEqual(0, result.returncode, result.stderr)
        requests = self.server.requests
        for req in requests:
            self.assertEqual("GET", req.method)
            expected = [("Host", f"127.0.0.1:{self.server.port}"), ("User-Agent", "KUVPatcher"),
                        ("Accept-Encoding", "identity")]
            if req.path.endswith("manifest.json"):
                expected.append(("Cache-Control", "no-cache"))
            self.assertEqual(sorted(expected), sorted(req.headers), req.path)
        # Smallest first; equal sizes in manifest (code point) order; paths percent-encoded.
        self.assertEqual(["/client/manifest.json", "/client/files/%C3%A9.txt", "/client/files/m%20e.bin",
                          "/client/files/z.bin", "/client/files/%E6%96%87/%E4%BB%B6.dat",
                          "/client/files/a.bin"], [r.path for r in requests])
        self.assertEqual({1}, {r.connection for r in requests}, "one kept-alive connection")
        self.assertEqual(b"c" * 20, self.install.file("\u6587/\u4ef6.dat").read_bytes())

    def test_manifest_retries_after_waits_then_succeeds(self):
        contents = {"readme.txt": b"x"}
        manifest = support.manifest_for(contents)
        self.serve(contents)
        self.server.route("/client/manifest.json", support.fail_then(2, 503, support.body(manifest)))
        result = self.update()
        self.assertEqual(0, result.returncode, result.stderr)
        times = [r.time for r in self.server.requests if r.path.endswith("manifest.json")]
        self.assertEqual(3, len(times))
        self.assertGreaterEqual(times[1] - times[0], 1.5)
        self.assertLess(times[1] - times[0], 2.5)
        self.assertGreaterEqual(times[2] - times[1], 3.0)
        self.assertLess(times[2] - times[1], 4.0)

    def test_manifest_missing_three_times_fails(self):
        result = self.update()
        self.assertEqual(1, result.returncode)
        self.assertIn("HTTP 404", result.stderr)
        self.assertEqual(3, len(self.server.requests))

    def test_file_request_failures(self):
        big = bytes(range(256)) * 4096  # 1 MiB
        cases = [
            # (description, behaviour of /files/f.bin, status, text in stderr, .part left?)
            ("10 redirects are followed", "chain10", 0, None, False),
            ("11 redirects are too many", "chain11", 1, "redirect", False),
            ("a redirect to http is refused", support.redirect("http://127.0.0.1:9/f.bin", 301), 1,
             "unsupported protocol", False),
            ("status 404: no retry", support.status(404), 1, "HTTP 404", False),
            ("body cut short by the host", support.cut_short(big[:1000], len(big)), 1,
             "\u4e0b\u8f09\u6821\u9a57\u5931\u6557\uff08sha256 \u4e0d\u7b26\uff09\uff1af.bin", False),
            # Cut on every attempt: the bytes received stay for the next run to continue.
            ("reset inside the body", support.reset_mid_body(big[:300000], len(big)), 1, "reset", True),
        ]
        for desc, behaviour, status, text, part in cases:
            with self.subTest(desc):
                self.server.clear_log()
                install = self.install = Install(self.server.url + "/client")
                self.serve({"f.bin": big})
                path = self.file_path("f.bin")
                if behaviour in ("chain10", "chain11"):
                    support.redirect_chain(self.server, path, int(behaviour[-2:]), support.body(big),
                                           code=307)
                else:
                    self.server.route(path, behaviour)
                result = self.update()
                self.assertEqual(status, result.returncode, result.stdout + result.stderr)
                if text:
                    self.assertIn(text, result.stderr.lower() if text.islower() else result.stderr)
                self.assertEqual(part, install.file("f.bin.part").exists())
                self.assertEqual(status == 0, install.file("f.bin").exists())
                if status == 0:
                    self.assertEqual(hashlib.sha256(big).hexdigest(),
                                     hashlib.sha256(install.file("f.bin").read_bytes()).hexdigest())
                if desc.startswith("status 404"):
                    self.assertEqual(1, sum(r.path == path for r in self.server.requests))
                if desc.startswith("reset"):
                    self.assertEqual(3, sum(r.path == path for r in self.server.requests), "two more attempts")

    def file_requests(self, rel):
        return [r for r in self.server.requests if r.path == self.file_path(rel)]

    def test_continuing_a_part_and_refetching_a_file_that_fails_verification(self):
        data = blob("f", 2 * MIB + 12345)
        old = blob("an older object", len(data))
        half = len(data) // 2
        mismatch = "\u4e0b\u8f09\u6821\u9a57\u5931\u6557\uff08sha256 \u4e0d\u7b26\uff09\uff1af.bin"
        cases = [
            # (description, .part an earlier run left, answer for f.bin, the requests' Range and
            #  Cache-Control headers, status)
            ("the rest of a .part from an earlier run", data[:half], support.ranged(data),
             [(f"bytes={half}-", None)], 0),
            ("a host that ignores ranges: the whole body", data[:half], support.body(data),
             [(f"bytes={half}-", None)], 0),
            ("416: once more from byte 0", data[:half], support.refuse_ranges(data),
             [(f"bytes={half}-", None), (None, None)], 0),
            ("the object changed between runs: once more from byte 0", old[:half], support.ranged(data),
             [(f"bytes={half}-", None), (None, None)], 0),
            ("a complete .part is placed without a request", data, support.ranged(data), [], 0),
            ("a cache with the older object, then the host past it", None,
             support.stale_unless_no_cache(support.body(old), support.body(data)), [(None, None), (None, "no-cache")],
             0),
            ("a cache that cannot be passed: the verification error", None, support.body(old),
             [(None, None), (None, "no-cache")], 1),
            ("a reset within the run, continued", None,
             support.first_then(support.reset_mid_body(data[:300000], len(data)), support.ranged(data)),
             [(None, None), ("continued", None)], 0),
            ("a body the host closed short (close_notify), continued", None,
             support.first_then(support.cut_short(data[:300000], len(data)), support.ranged(data)),
             [(None, None), ("continued", None)], 0),
            ("the host down for a moment: the refused request tried again", None,
             support.first_then(support.redirect(f"https://127.0.0.1:{support.free_port()}/f.bin", 307),
                                support.ranged(data)), [(None, None), (None, None)], 0),
        ]
        for desc, part, behaviour, asked, status in cases:
            with self.subTest(desc):
                self.server.clear_log()
                install = self.install = Install(self.server.url + "/client")
                self.serve({"f.bin": data})
                self.server.route(self.file_path("f.bin"), behaviour)
                if part is not None:
                    install.file("f.bin.part").write_bytes(part)
                result = self.update()
                self.assertEqual(status, result.returncode, result.stdout + result.stderr)
                requests = self.file_requests("f.bin")
                got = [(r.header("Range"), r.header("Cache-Control")) for r in requests]
                if asked and asked[-1][0] == "continued":
                    # What reached the file before the reset, and no byte more.
                    self.assertRegex(got[-1][0] or "", r"^bytes=[1-9][0-9]*-$")
                    self.assertLessEqual(int(got[-1][0][6:-1]), 300000)
                    self.assertGreaterEqual(requests[1].time - requests[0].time, 1.5, "after the first wait")
                    got[-1] = ("continued", got[-1][1])
                self.assertEqual(asked, got)
                for r in requests:  # the range is the one header added, and only on such a request
                    self.assertEqual({"host", "user-agent", "accept-encoding"}
                                     | ({"range"} if r.header("Range") else set())
                                     | ({"cache-control"} if r.header("Cache-Control") else set()),
                                     set(r.header_names()))
                if status == 0:
                    self.assertEqual(data, install.file("f.bin").read_bytes())
                    self.assertFalse(install.file("f.bin.part").exists())
                    # Nothing extra is logged: one line per file, as for any download.
                    self.assertEqual(1, result.stdout.count("\u4e0b\u8f09 (1/1) f.bin"), result.stdout)
                else:
                    self.assertIn(mismatch, result.stderr)
                    self.assertFalse(install.file("f.bin").exists())
                    self.assertFalse(install.file("f.bin.part").exists())

    def test_a_trickling_host_fails_like_a_time_out_and_is_continued(self):
        # 64 bytes every 2 s: each read brings something well within its time-out, but the
        # transfer stays far under 1 KiB/s, so after 60 s it is cut and continued.
        data = blob("slow", 256 * 1024)
        self.serve({"f.bin": data})
        self.server.route(self.file_path("f.bin"),
                          support.first_then(support.drip(data, 64, 2.0), support.ranged(data)))
        result = self.update()
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertEqual(data, self.install.file("f.bin").read_bytes())
        first, second = self.file_requests("f.bin")
        self.assertIsNone(first.header("Range"))
        self.assertRegex(second.header("Range") or "", r"^bytes=[1-9][0-9]*-$", "the trickled bytes are kept")
        self.assertGreaterEqual(second.time - first.time, 60, "not before a whole window")

    def test_certificate_failures(self):
        for name in ("untrusted", "wrong_host"):
            with self.subTest(name), support.FaultServer(PKI, getattr(PKI, name + "_cert"),
                                                         getattr(PKI, name + "_key")) as bad:
                install = Install(bad.url + "/client")
                result = install.run("--check")
                self.assertEqual(1, result.returncode, result.stdout)
                self.assertIn("SSL", result.stderr)
                self.assertEqual([], bad.requests, "no request passes a failed handshake")


if __name__ == "__main__":
    unittest.main()
