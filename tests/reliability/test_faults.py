"""The shipped updater against a full disk, a hostile server and a file that cannot be replaced:
each run fails with status 1 and a clear message, leaves no file in place with content that was
never verified, keeps the local state, and a later run completes once the fault is gone."""

import os
import re
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import (LOCAL_STATE, PATCHER, Install, InstallIn, Namespace, blob, broken_rule, clean_environment,
                     exact_final_faults, serve_release, url_path)
import support

MIB = 1 << 20
GAME_RUNNING = "\u904a\u6232\u6b63\u5728\u57f7\u884c\u4e2d\uff0c\u8acb\u5148\u95dc\u9589\u904a\u6232\u518d\u66f4\u65b0\u3002"  # 遊戲正在執行中，請先關閉遊戲再更新。
MISMATCH = "\u4e0b\u8f09\u6821\u9a57\u5931\u6557\uff08sha256 \u4e0d\u7b26\uff09\uff1a"  # 下載校驗失敗（sha256 不符）：


def setUpModule():
    global TMP, PKI
    TMP, PKI = support.module_scratch(PATCHER, "patcher-faults-")


class ServedTest(unittest.TestCase):
    def setUp(self):
        self.server = support.FaultServer(PKI)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)

    def namespace(self, setup):
        ns = Namespace(PKI, setup)
        self.addCleanup(ns.close)
        return ns

    def assert_failed_safely(self, result, text, inst, old, new):
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertIn(text, result.stderr)
        tree = inst.tree()
        self.assertEqual([], broken_rule(tree, old, new))
        self.assertEqual(support.manifest_for(old), tree[LOCAL_STATE], "the local state is unchanged")
        return tree

    def assert_completes(self, inst, new):
        result = inst.run() if isinstance(inst, InstallIn) else inst.run(PKI)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertEqual([], exact_final_faults(inst.tree(), new))


def size_text(size: int) -> str:
    """A size as the updater shows it: MB below 1024 MB, then GB, in units of 1024, one decimal."""
    mb = size / MIB
    return f"{mb:.1f} MB" if mb < 1023.95 else f"{mb / 1024:.1f} GB"


def free_bytes(folder) -> int:
    st = os.statvfs(folder)
    return st.f_bavail * st.f_frsize


NO_ROOM = re.compile(r"\u78c1\u789f\u7a7a\u9593\u4e0d\u8db3\uff1a\u66f4\u65b0\u9700\u8981 ([0-9.]+) MB\uff0c(.+) "
                     r"\u53ea\u5269 ([0-9.]+ [MG]B)\u3002")  # 磁碟空間不足：更新需要 {need}，{folder} 只剩 {free}。


class DiskFull(ServedTest):
    """The install folder on a small tmpfs, filled up by a filler file: before the update, or by
    the host's answer to a file request, as another program would fill it meanwhile."""

    OLD = {"KUV.exe": b"old game\n", "data/a.pak": blob("a old", MIB)}
    # 4 x 7 MiB: with 14 MiB free it fails part-way unless refused first.
    NEW = {"KUV.exe": b"old game\n", **{f"data/{n}.pak": blob(n, 7 * MIB) for n in "abcd"}}
    NEED_MIB = 28 + 64  # the bytes to write and the margin kept free; the local state adds a little

    def setUp(self):
        super().setUp()
        disk = tempfile.mkdtemp(prefix="tmpfs-", dir=TMP.name)
        ns = self.namespace(f"mount -t tmpfs -o size=160m tmpfs {disk}")
        self.inst = InstallIn(ns, f"{disk}/install", self.server.url + "/client", self.OLD)
        self.filler = ns.view(disk) / "filler"  # on the same small disk, beside the install folder

    def fill_until_free(self, free):
        """Writes a filler file that leaves `free` bytes free (rounded to the page size)."""
        with open(self.filler, "ab") as f:
            f.write(b"\0" * (free_bytes(self.inst.dir) - free))
        self.assertLessEqual(free_bytes(self.inst.dir), free + os.statvfs(self.inst.dir).f_frsize)

    def assert_no_room(self, result, need_at_least_mib):
        """The run failed with the one line of a full disk, naming the folder and what is free now."""
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        found = NO_ROOM.search(result.stderr)
        self.assertIsNotNone(found, result.stderr)
        self.assertEqual(found.group(0), result.stderr.strip(), "the line is the whole message")
        self.assertGreaterEqual(float(found.group(1)), need_at_least_mib)
        self.assertLess(float(found.group(1)), need_at_least_mib + 0.2)
        self.assertEqual(str(self.inst.folder), found.group(2))
        self.assertEqual(size_text(free_bytes(self.inst.dir)), found.group(3))

    def test_refused_before_any_download(self):
        # From nginx, whose access log is the host's own word that nothing was fetched.
        root = Path(tempfile.mkdtemp(prefix="www-", dir=TMP.name))
        support.publish(self.NEW, root / "client")
        with support.Nginx(root, PKI, access_log=True) as nginx:
            self.inst.set_base(nginx.url + "/client")
            self.fill_until_free(14 * MIB)
            for argv in (["--console", "--no-launch"], ["--check"]):
                with self.subTest(argv[0]):
                    self.assert_no_room(self.inst.run(argv), self.NEED_MIB)
                    self.assertEqual([], broken_rule(self.inst.tree(), self.OLD, self.NEW))
            requests = [request for _, _, request, _ in nginx.logged()]
            self.assertEqual(["GET /client/manifest.json HTTP/1.1"] * 2, requests, "not a byte of a file asked for")
            self.filler.unlink()
            self.assert_completes(self.inst, self.NEW)

    def test_part_files_already_on_disk_count(self):
        # A failed first run left most of the bytes in ".part" files: only the rest is needed.
        serve_release(self.server, "/client", self.NEW, support.ranged)
        for n in "abc":
            self.inst.file(f"data/{n}.pak.part").write_bytes(self.NEW[f"data/{n}.pak"][:6 * MIB])
        self.fill_until_free(14 * MIB)
        self.assert_no_room(self.inst.run(), 7 + 3 + 64)
        self.filler.unlink()
        self.fill_until_free((7 + 3 + 66) * MIB)
        self.assert_completes(self.inst, self.NEW)

    def filled_by(self, rel, leave):
        """The answer to `rel`: its body, sent once the filler leaves `leave` bytes free."""
        def run(h, req):
            # The journal notes the download's start within a second: its room is taken first.
            journal = self.inst.file(LOCAL_STATE.replace(".json", ".journal"))
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and rel.encode() not in (journal.read_bytes() if journal.exists() else b""):
                time.sleep(0.05)
            self.fill_until_free(leave)
            support.body(self.NEW[rel])(h, req)
        return run

    def test_filled_during_a_download(self):
        serve_release(self.server, "/client", self.NEW)
        self.server.route(f"/client/files/{url_path('data/b.pak')}", self.filled_by("data/b.pak", 3 * MIB))
        result = self.inst.run()
        tree = self.assert_failed_safely(result, "", self.inst, self.OLD, self.NEW)
        # The line counts what is still to be written, against what the volume holds now: not the
        # files in place by then, nor what the kept ".part" files hold.
        left = sum(len(body) - len(tree.get(rel + ".part", b""))
                   for rel, body in self.NEW.items() if tree.get(rel) != body)
        self.assertLessEqual(left, 21 * MIB, "a.pak no longer counts")
        self.assert_no_room(result, left / MIB + 64 - 0.05)  # a ".part" of any length: one decimal
        self.assertEqual(self.NEW["data/a.pak"], tree["data/a.pak"], "in place before the disk filled")
        self.assertNotIn("data/b.pak.part", tree, "the cut .part is gone")
        self.assertGreater(free_bytes(self.inst.dir), 2 * MIB, "what the cut .part held is free again")
        serve_release(self.server, "/client", self.NEW)  # the disk is no longer filled meanwhile
        self.filler.unlink()
        self.assert_completes(self.inst, self.NEW)

    def test_filled_before_the_local_state(self):
        # The last file fits exactly: the local state is the first thing that finds no room.
        serve_release(self.server, "/client", self.NEW)
        page = os.statvfs(self.inst.dir).f_frsize
        self.server.route(f"/client/files/{url_path('data/d.pak')}",
                          self.filled_by("data/d.pak", -(-7 * MIB // page) * page))
        result = self.inst.run()
        self.assertIn("\u78c1\u789f\u7a7a\u9593\u4e0d\u8db3", result.stderr)  # 磁碟空間不足
        tree = self.assert_failed_safely(result, "", self.inst, self.OLD, self.NEW)
        self.assertNotIn(LOCAL_STATE + ".tmp", tree)
        self.assertEqual(self.NEW["data/d.pak"], tree["data/d.pak"])
        serve_release(self.server, "/client", self.NEW)  # the disk is no longer filled meanwhile
        self.filler.unlink()
        self.assert_completes(self.inst, self.NEW)


def endless_body(limit: int, announced=1 << 40):
    """A 200 answer that announces `announced` bytes (a terabyte; None: no length, the body ends
    at the close) and sends until the client goes away or `limit` bytes have gone (so a client
    that never stops fails the test instead of filling the disk)."""
    def run(h, req):
        h.send_response(200)
        if announced is not None:
            h.send_header("Content-Length", str(announced))
        h.end_headers()
        block = b" " * MIB
        try:
            for _ in range(limit // MIB):
                h.wfile.write(block)
        except OSError:
            pass
        h.close_connection = True
    return run


def endless_headers(h, req):
    """A status line followed by header lines that never end, 64 KiB at a time."""
    lines = b"".join(b"X-Flood-%d: %s\r\n" % (i, b"v" * 64) for i in range(800))
    try:
        h.wfile.write(b"HTTP/1.1 200 OK\r\n")
        deadline = time.monotonic() + 120  # a client that never gives up fails the test, not the server
        while time.monotonic() < deadline:
            h.wfile.write(lines)
    except OSError:
        pass
    h.close_connection = True


def run_measured(argv):
    """Runs `argv` to its end; returns (status, stdout, stderr, peak resident set in KiB)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, env=clean_environment(), stdout=out, stderr=err)
        timer = threading.Timer(300, proc.kill)
        timer.start()
        _, status, usage = os.wait4(proc.pid, 0)
        timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0), err.seek(0)
        return proc.returncode, out.read().decode(), err.read().decode(), usage.ru_maxrss


class HostileServer(ServedTest):
    OLD = {"KUV.exe": b"game\n", "f.bin": b"old content\n"}
    NEW = {"KUV.exe": b"game\n", "f.bin": blob("f", 3 * MIB // 2)}

    def test_endless_manifest_is_refused_within_its_cap(self):
        # Announced as a terabyte it is refused before its body; without a length, once 256 MiB
        # have arrived.
        for announced in (1 << 40, None):
            with self.subTest(announced=announced):
                self.server.clear_log()
                inst = Install(TMP.name, self.server.url + "/client", self.OLD)
                self.server.route("/client/manifest.json", endless_body(4 << 30, announced))
                status, _, stderr, peak_kib = run_measured(inst.argv(PKI))
                self.assertEqual(1, status, stderr)
                self.assertIn("larger than 256 MiB", stderr)
                self.assertEqual(1, len(self.server.requests), "a refused manifest is not fetched again")
                # Bounded by the 256 MiB cap (with room for a sanitizer's quarantine), not by
                # the 4 GiB the host would send.
                print(f"\npeak resident set with an endless manifest (announced {announced}): "
                      f"{peak_kib // 1024} MiB", flush=True)
                self.assertLess(peak_kib, 3 * 512 * 1024)
                self.assertEqual(self.OLD, {rel: data for rel, data in inst.tree().items() if rel in self.OLD})

    def test_file_body_longer_than_its_size(self):
        data = self.NEW["f.bin"]
        cases = [
            ("endless body", endless_body(64 * MIB)),
            ("the listed bytes, then more", support.body(data + b"trailing")),
        ]
        for desc, behaviour in cases:
            with self.subTest(desc):
                inst = Install(TMP.name, self.server.url + "/client", self.OLD)
                serve_release(self.server, "/client", self.NEW)
                self.server.route(f"/client/files/{url_path('f.bin')}", behaviour)
                with PeakSize(inst.file("f.bin.part")) as part:
                    result = inst.run(PKI)
                self.assert_failed_safely(result, MISMATCH + "f.bin", inst, self.OLD, self.NEW)
                self.assertFalse(inst.file("f.bin.part").exists())
                self.assertLessEqual(part.peak, len(data) + MIB, "the .part grew past a chunk beyond the size")

    def test_endless_header_block_ends(self):
        inst = Install(TMP.name, self.server.url + "/client", self.OLD)
        self.server.route("/client/manifest.json", endless_headers)
        result = inst.run(PKI, timeout=300)
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertIn("header", result.stderr.lower())
        self.assertEqual(self.OLD, {rel: data for rel, data in inst.tree().items() if rel in self.OLD})


class PeakSize:
    """While in use, samples the size of `path` every millisecond; `peak` is the largest seen."""

    def __init__(self, path):
        self.path, self.peak = path, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch)

    def _watch(self):
        while not self._stop.wait(0.001):
            try:
                self.peak = max(self.peak, self.path.stat().st_size)
            except OSError:
                pass

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False


class FilesInUse(ServedTest):
    """A target that cannot be replaced fails the run after its new content was fetched and
    verified; its ".part" stays; once the file is free, the next run completes."""

    OLD = {"KUV.exe": b"old game\n", "data/a.pak": blob("a old", MIB), "readme.txt": b"old\n"}
    NEW = {"KUV.exe": b"new game\n", "data/a.pak": blob("a new", 2 * MIB), "readme.txt": b"new\n"}

    def test_target_that_cannot_be_replaced(self):
        folder = tempfile.mkdtemp(prefix="in-use-", dir=TMP.name)
        image = f"{TMP.name}/ext4.img"
        target = f"{folder}/data/a.pak"
        cases = [
            # (description, namespace setup, how the target is held, how it is freed, OS text)
            ("held: a mount point, as busy as an open file", "true",
             f"mount --bind '{target}' '{target}'", f"umount '{target}'", "Device or resource busy"),
            # Room for the update and the margin kept free beside it.
            ("immutable, on ext4", f"truncate -s 128M {image}\nmkfs.ext4 -q -F {image}\n"
             f"mount -o loop {image} {folder}\nrm {image}", f"chattr +i '{target}'", f"chattr -i '{target}'",
             "Operation not permitted"),
        ]
        serve_release(self.server, "/client", self.NEW)
        for desc, setup, hold, free, text in cases:
            with self.subTest(desc):
                ns = self.namespace(setup)
                inst = InstallIn(ns, folder, self.server.url + "/client", self.OLD)
                ns.sh(hold)
                result = inst.run()
                tree = self.assert_failed_safely(result, text, inst, self.OLD, self.NEW)
                self.assertIn("cannot rename", result.stderr)
                self.assertEqual(self.OLD["data/a.pak"], tree["data/a.pak"])
                self.assertEqual(self.NEW["data/a.pak"], tree["data/a.pak.part"], "fetched and verified first")
                self.assertEqual(self.NEW["readme.txt"], tree["readme.txt"], "smaller files came before")
                ns.sh(free)
                self.assert_completes(inst, self.NEW)

    def test_game_running_from_the_install_folder(self):
        # A stand-in game: a real program under the game's name, started from the folder (through
        # a link elsewhere, as a shortcut would), so its /proc/<pid>/exe is the game's file.
        old = {**self.OLD, "KUV.exe": Path("/bin/sleep").read_bytes()}
        inst = Install(TMP.name, self.server.url + "/client", old)
        serve_release(self.server, "/client", self.NEW)
        inst.file("KUV.exe").chmod(0o755)
        shortcut = Path(tempfile.mkdtemp(dir=TMP.name)) / "Quenvar"
        shortcut.symlink_to(inst.file("KUV.exe"))
        game = subprocess.Popen([shortcut, "600"])
        self.addCleanup(game.kill)

        check = subprocess.run(support.trusting(PKI, [inst.dir / "patcher", "--check"]), env=clean_environment(),
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(10, check.returncode, "the check only reports the update: " + check.stdout + check.stderr)
        self.assertNotIn(GAME_RUNNING, check.stdout + check.stderr)
        self.server.clear_log()
        result = inst.run(PKI)
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertEqual(GAME_RUNNING, result.stderr.strip())
        self.assertEqual([], [r.path for r in self.server.requests if "/files/" in r.path], "nothing downloaded")
        self.assertEqual(old, {rel: data for rel, data in inst.tree().items() if rel in old})

        game.kill()
        game.wait()
        self.assert_completes(inst, self.NEW)


if __name__ == "__main__":
    unittest.main()
