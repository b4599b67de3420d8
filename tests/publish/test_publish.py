"""publish-release on a sample client folder, then the console updater against what it published."""

import fcntl
import hashlib
import json
import os
import random
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402

BIN_DIR = Path(os.environ.get("PATCHER_BIN_DIR", ""))
PUBLISH = BIN_DIR / "publish-release"
PATCHER = BIN_DIR / "patcher"

CLIENT = {
    "KUV.sh": b"#!/bin/sh\nexit 0\n",
    "bgm/title.ogg": b"OggS" + bytes(5000),
    "data/big.pak": bytes(range(256)) * 9000,
    "data/config.json": b"{}",
    "\u00e9t\u00e9/carte.dat": b"n" * 3000,
    "a b.txt": b"space in the name\n",
}
IGNORED = {
    "logs/today.log": b"log\n",
    "cache/blob.dat": b"cache\n",
    "data/cache/deep.dat": b"kept: cache/ drops only the top-level folder\n",
}
UPDATED = "\u66f4\u65b0\u5b8c\u6210\u3002"  # 更新完成。


def publish(*args):
    return subprocess.run([PUBLISH, *map(str, args)], capture_output=True, text=True, timeout=120)


def publish_sample(client, out, *extra):
    return publish("--app-name", "Quenvar Online", "--launch-exe", "KUV.sh",
                   "--ignore", "*.log", "--ignore", "cache/", *extra, client, out)


def published_manifest(listed):
    """The manifest publish-release writes for the sample's files, {relative path: bytes}."""
    return support.manifest_for(listed, launch_exe="KUV.sh", objects="sha256")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def temp_folder(test, prefix="publish-it-"):
    """A temporary folder removed when `test` is done."""
    tmp = tempfile.TemporaryDirectory(prefix=prefix)
    test.addCleanup(tmp.cleanup)
    return Path(tmp.name)


def setUpModule():
    if not PUBLISH.exists():
        raise unittest.SkipTest(f"{PUBLISH} not built")


class Publish(unittest.TestCase):
    def setUp(self):
        self.tmp = temp_folder(self)
        self.client = self.tmp / "client"
        self.out = self.tmp / "out"
        support.write_client(self.client, {**CLIENT, **IGNORED})
        self.listed = {**CLIENT, "data/cache/deep.dat": IGNORED["data/cache/deep.dat"]}

    def assert_failed(self, result, message):
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn(message, result.stderr)
        self.assertFalse((self.out / "manifest.json").exists(), "no manifest after a failure")

    def test_publishes_manifest_files_and_content_types(self):
        result = publish_sample(self.client, self.out)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertRegex(result.stderr, r"^published 7 files \(.* MB, 0 hard-linked\) as version [0-9a-f]{16} ")
        self.assertEqual(1, len(result.stderr.splitlines()), "off a terminal: one summary line")
        self.assertEqual(published_manifest(self.listed),
                         (self.out / "manifest.json").read_bytes())
        for rel, data in self.listed.items():
            published = self.out.joinpath("files", *rel.split("/"))
            self.assertEqual(data, published.read_bytes(), rel)
            self.assertFalse(os.path.samefile(published, self.client.joinpath(*rel.split("/"))), f"{rel} copied")
        self.assertFalse((self.out / "files" / "logs").exists())
        self.assertFalse((self.out / "files" / "cache").exists())
        lines = (self.out / "content-types.tsv").read_bytes().decode("utf-8").splitlines()
        self.assertEqual(sorted(self.listed, key=lambda r: r.encode("utf-8")),
                         [line.split("\t")[0] for line in lines if not line.startswith("../")])
        types = dict(line.split("\t") for line in lines)
        self.assertEqual("audio/ogg", types["bgm/title.ogg"])
        self.assertEqual("application/json; charset=utf-8", types["data/config.json"])
        self.assertEqual("application/octet-stream", types["KUV.sh"])
        self.assertFalse((self.out / "chunks").exists(), "no file of 8 MiB, no chunk index")
        # Each file's bytes once more, under their digest: an exact copy, linked from files/.
        self.assertEqual({sha(data) for data in self.listed.values()}, set(os.listdir(self.out / "objects")))
        for rel, data in self.listed.items():
            obj = self.out / "objects" / sha(data)
            self.assertEqual(data, obj.read_bytes(), rel)
            self.assertTrue(os.path.samefile(obj, self.out.joinpath("files", *rel.split("/"))), rel)
            self.assertEqual(types[rel], types[f"../objects/{sha(data)}"], rel)

    def test_republishing_replaces_files_and_manifest(self):
        self.assertEqual(0, publish_sample(self.client, self.out).returncode)
        old_manifest = (self.out / "manifest.json").read_bytes()
        # A new release: one file rewritten in place (a new inode), so the old link is stale.
        (self.client / "readme.txt").write_bytes(b"new file\n")
        (self.client / "data" / "config.json").unlink()
        (self.client / "data" / "config.json").write_bytes(b'{"v": 2}')
        self.listed.update({"readme.txt": b"new file\n", "data/config.json": b'{"v": 2}'})
        result = publish_sample(self.client, self.out)
        self.assertEqual(0, result.returncode, result.stderr)
        manifest = (self.out / "manifest.json").read_bytes()
        self.assertNotEqual(old_manifest, manifest)
        self.assertEqual(published_manifest(self.listed), manifest)
        self.assertEqual(b'{"v": 2}', (self.out / "files" / "data" / "config.json").read_bytes())
        self.assertFalse((self.out / "manifest.json.tmp").exists())

    def test_republishing_drops_what_the_release_no_longer_lists(self):
        self.assertEqual(0, publish_sample(self.client, self.out).returncode)
        # The only file of bgm/ goes; a file becomes a folder of the same name.
        (self.client / "bgm" / "title.ogg").unlink()
        (self.client / "a b.txt").unlink()
        support.write_client(self.client, {"a b.txt/inside.txt": b"now a folder\n"})
        del self.listed["bgm/title.ogg"], self.listed["a b.txt"]
        self.listed["a b.txt/inside.txt"] = b"now a folder\n"
        result = publish_sample(self.client, self.out)
        self.assertEqual(0, result.returncode, result.stderr)
        published = {p.relative_to(self.out / "files").as_posix(): p.read_bytes()
                     for p in (self.out / "files").rglob("*") if not p.is_dir()}
        self.assertEqual(self.listed, published)
        self.assertFalse((self.out / "files" / "bgm").exists(), "an emptied folder goes too")

    def test_refuses_names_the_updater_would_refuse(self):
        for name in ("CON.txt", "data/aux", "tab\tin name.txt", "line\nfeed", "trailing.", "a:b",
                     b"\xff-not-utf8.bin"):
            with self.subTest(name=name):
                raw = name if isinstance(name, bytes) else name.encode("utf-8")
                bad = os.path.join(bytes(self.client), raw)
                os.makedirs(os.path.dirname(bad), exist_ok=True)
                with open(bad, "wb") as f:
                    f.write(b"x")
                try:
                    result = publish_sample(self.client, self.out)
                    self.assert_failed(result, "1 file(s) have names the updater refuses")
                    shown = (raw.decode("utf-8", "backslashreplace").replace("\t", "\\x09")
                             .replace("\n", "\\x0a"))
                    self.assertIn("\n  " + shown, result.stderr)
                    self.assertFalse((self.out / "files").exists(), "refused before any work")
                finally:
                    os.remove(bad)
        # Left out by a pattern, the name no longer matters.
        support.write_client(self.client, {"nul.log": b"x"})
        self.assertEqual(0, publish_sample(self.client, self.out).returncode)

    def test_refuses_releases_that_would_break_on_players_machines(self):
        # (files added to the sample client, the lines the one error must show); the count of
        # offending files includes the sample's data/big.pak where it is half of a pair.
        cases = [
            ({"Data.pak": b"x", "data.pak": b"y"}, ["Data.pak and data.pak (one file where letter case is ignored)"]),
            ({"maps/A.dat": b"x", "Maps/b.dat": b"y", "MAPS": b"z"},
             ["MAPS and Maps/b.dat (a file and a folder of one name)",
              "MAPS and maps/A.dat (a file and a folder of one name)"]),
            ({"data/big.pak.part": b"x"},
             ["data/big.pak and data/big.pak.part (the second is the updater's download file of the first)"]),
            ({"data/big.pak.part/x": b"x"},
             ["data/big.pak and data/big.pak.part/x (the second lies in a folder named like the updater's download "
              "file of the first)"]),
            ({"dir\\file.txt": b"x"}, ["dir\\file.txt (a backslash)"]),
            ({"what?.txt": b"x", "a|b": b"y"},
             ["what?.txt (a character Windows forbids in names)", "a|b (a character Windows forbids in names)"]),
            ({"Patch_Config.json": b"{}", ".patcher.lock": b"", "manifest.local.json.tmp": b"{}"},
             ["Patch_Config.json (one of the updater's own files)", ".patcher.lock (one of the updater's own files)",
              "manifest.local.json.tmp (one of the updater's own files)"]),
        ]
        for extra, lines in cases:
            with self.subTest(extra=list(extra)):
                with tempfile.TemporaryDirectory(prefix="publish-it-") as tmp:
                    client, out = Path(tmp) / "client", Path(tmp) / "out"
                    support.write_client(client, {**CLIENT, **extra})
                    result = publish_sample(client, out)
                    self.assertEqual(1, result.returncode, result.stderr)
                    count = len(extra) + any("data/big.pak and" in line for line in lines)
                    self.assertIn(f"error: {count} file(s) have names", result.stderr)
                    for line in lines:
                        self.assertIn("\n  " + line, result.stderr)
                    self.assertFalse(out.exists(), "refused before anything is written")

    def test_refuses_a_launch_exe_that_the_release_cannot_start(self):
        for exe, status, shown in (("missing.exe", 1, "error: --launch-exe 'missing.exe' is not one of the release's "
                                                      "files: it names the game's executable"),
                                   ("data", 1, "error: --launch-exe 'data' is a folder, not one of the release's files"),
                                   ("kuv.sh", 1, "error: --launch-exe 'kuv.sh' is not one of the release's files"),
                                   ("patcher", 2, "names the updater"), ("Patcher.EXE", 2, "names the updater"),
                                   ("patch_config.json", 2, "is not a relative path the updater accepts"),
                                   # escaped, never written raw to the terminal
                                   ("KUV\x1b[2J.exe", 2, "--launch-exe 'KUV\\x1b[2J.exe' is not a relative path")):
            with self.subTest(exe=exe):
                result = publish("--app-name", "Q", "--launch-exe", exe, self.client, self.out)
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertIn(shown, result.stderr)
                self.assertNotIn("file(s)", result.stderr, "no count of files when every name is fine")
                self.assertNotIn("\x1b", result.stderr)
                self.assertFalse(self.out.exists(), "refused before anything is written")

    def test_editing_a_client_file_in_place_leaves_the_release_alone_unless_hard_linked(self):
        big = self.client / "data" / "big.pak"
        for extra, linked, changes in (((), "0", False), (("--hard-links",), "7", True)):
            with self.subTest(extra=extra):
                shutil.rmtree(self.out, ignore_errors=True)
                big.write_bytes(CLIENT["data/big.pak"])
                result = publish_sample(self.client, self.out, *extra)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertIn(f", {linked} hard-linked)", result.stderr)
                with open(big, "r+b") as f:  # in place: same inode
                    f.write(b"EDITED")
                published = (self.out / "files" / "data" / "big.pak").read_bytes()
                self.assertEqual(changes, published.startswith(b"EDITED"))

    def test_copies_where_a_hard_link_is_impossible(self):
        # /dev/shm is another file system, and one without direct I/O for the copies' writes.
        if os.stat(self.tmp).st_dev == os.stat("/dev/shm").st_dev:
            self.skipTest("needs a second file system for the output folder")
        for extra in (("--hard-links",), ()):
            with self.subTest(extra=extra), tempfile.TemporaryDirectory(prefix="publish-it-", dir="/dev/shm") as other:
                out = Path(other) / "out"
                result = publish_sample(self.client, out, *extra)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertIn(", 0 hard-linked)", result.stderr)
                for rel, data in self.listed.items():
                    self.assertEqual(data, out.joinpath("files", *rel.split("/")).read_bytes(), rel)
                self.assertEqual({"files", "objects", "releases", "content-types.tsv", "manifest.json"},
                                 set(os.listdir(out)))

    def test_refuses_output_in_the_client_folder(self):
        for out, why in ((self.client, "is the client folder"), (self.client / "pub", "lies inside it"),
                         (self.client / "data" / ".." / "x", "lies inside it")):
            with self.subTest(out=str(out)):
                result = publish_sample(self.client, out)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(f"refusing to publish into '{out}'", result.stderr)
                self.assertIn(why, result.stderr)
                self.assertFalse((out / "manifest.json").exists())
                self.assertFalse((out / "files").exists())

    def test_refuses_a_client_folder_inside_the_files_folder(self):
        # Replacing files/<rel> would otherwise delete the client's own files.
        client = self.out / "files"
        support.write_client(client, {"KUV.sh": b"x"})
        result = publish_sample(client, self.out)
        self.assert_failed(result, "lies inside its files folder")
        self.assertEqual(b"x", (client / "KUV.sh").read_bytes())

    def test_reports_missing_client_and_invalid_pattern(self):
        self.assert_failed(publish_sample(self.tmp / "nowhere", self.out),
                           f"publish-release: error: client folder '{self.tmp / 'nowhere'}' does not exist")
        self.assert_failed(publish_sample(self.client, self.out, "--ignore", "[z-a]"),
                           "publish-release: error: invalid pattern '[z-a]': descending range z-a")
        self.assertFalse((self.out / "files").exists(), "an invalid pattern fails before any work")

    def test_unreadable_file_fails_and_keeps_the_earlier_release(self):
        self.assertEqual(0, publish_sample(self.client, self.out).returncode)
        before = (self.out / "manifest.json").read_bytes()
        (self.client / "data" / "gone.pak").symlink_to(self.client / "nowhere.pak")
        result = publish_sample(self.client, self.out)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn(f"cannot open '{self.client / 'data' / 'gone.pak'}': a symbolic link to "
                      f"'{self.client / 'nowhere.pak'}', which does not exist", result.stderr)
        self.assertEqual(before, (self.out / "manifest.json").read_bytes(),
                         "a failed hash leaves the earlier release untouched")

    def test_symbolic_links_to_files_publish_their_content(self):
        (self.client / "linked.pak").symlink_to(Path("data") / "big.pak")  # relative target
        self.listed["linked.pak"] = CLIENT["data/big.pak"]
        result = publish_sample(self.client, self.out)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(published_manifest(self.listed),
                         (self.out / "manifest.json").read_bytes())
        published = self.out / "files" / "linked.pak"
        self.assertFalse(published.is_symlink())
        self.assertEqual(CLIENT["data/big.pak"], published.read_bytes())

    def test_refuses_a_symbolic_link_to_a_folder(self):
        (self.client / "linked-folder").symlink_to(self.client / "data")
        (self.client / "cache" / "ignored-link").symlink_to(self.client / "data")  # inside an ignored folder
        result = publish_sample(self.client, self.out)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn("error: 1 file(s) have names", result.stderr)
        self.assertIn("\n  linked-folder (a symbolic link to a folder)", result.stderr)
        self.assertFalse(self.out.exists(), "refused before anything is written")

    def test_a_second_run_into_the_same_out_dir_is_refused_at_once(self):
        self.assertEqual(0, publish_sample(self.client, self.out).returncode)
        before = {p: p.read_bytes() for p in self.out.rglob("*") if p.is_file()}
        with open(self.out / ".publish-lock", "a+b") as held:  # as a run in progress holds it
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            result = publish_sample(self.client, self.out)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertEqual(f"publish-release: error: another publish-release is publishing into '{self.out}' (it holds "
                         ".publish-lock there): wait for it to finish, then publish again\n", result.stderr)
        self.assertEqual(before, {p: p.read_bytes() for p in self.out.rglob("*") if p.is_file() and
                                  p.name != ".publish-lock"})

    def test_runs_side_by_side_never_break_the_live_release(self):
        # Large enough that the runs overlap; whichever wins, the other is refused or runs after it.
        support.write_client(self.client, {"data/large.pak": bytes(48 * MIB)})
        self.listed["data/large.pak"] = bytes(48 * MIB)
        expected = published_manifest(self.listed)
        self.assertEqual(0, publish_sample(self.client, self.out).returncode)
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                command = [PUBLISH, "--app-name", "Quenvar Online", "--launch-exe", "KUV.sh", "--ignore", "*.log",
                           "--ignore", "cache/", self.client, self.out]
                runs = [subprocess.Popen(command, stderr=subprocess.PIPE, text=True) for _ in range(2)]
                outcomes = [(run.wait(timeout=120), run.stderr.read()) for run in runs]
                for run in runs:
                    run.stderr.close()
                self.assertIn(0, [status for status, _ in outcomes], outcomes)
                for status, stderr in outcomes:
                    if status != 0:
                        self.assertIn("another publish-release is publishing into", stderr)
                self.assertEqual(expected, (self.out / "manifest.json").read_bytes())
                for rel, data in self.listed.items():
                    self.assertEqual(data, self.out.joinpath("files", *rel.split("/")).read_bytes(), rel)
                self.assertEqual({"files", "objects", "chunks", "releases", "content-types.tsv", "manifest.json"},
                                 set(os.listdir(self.out)))

    def test_refuses_the_client_folder_reached_through_a_bind_mount(self):
        if os.geteuid() != 0:
            self.skipTest("bind mounts need root")
        self.assertEqual(0, publish_sample(self.client, self.out).returncode)
        support.write_client(self.out / "files" / "game", {"KUV.sh": b"#!/bin/sh\n"})
        mnt = self.tmp / "mnt"
        mnt.mkdir()
        # (folder bound at mnt, CLIENT_DIR, OUT_DIR, message)
        cases = [
            (self.client, self.client, mnt,
             f"'{mnt}' is the client folder '{self.client}' reached by another path, so OUT_DIR is that folder"),
            (self.client, self.client, mnt / "release",
             f"'{mnt}' is the client folder '{self.client}' reached by another path, so OUT_DIR is that folder or "
             "lies inside it"),
            (self.out / "files", mnt / "game", self.out,
             f"the client folder '{mnt / 'game'}' lies inside its files folder, reached by another path ('{mnt}')"),
        ]
        for bound, client, out, message in cases:
            with self.subTest(out=str(out), client=str(client)):
                before = {p: p.read_bytes() for p in self.tmp.rglob("*") if p.is_file()}
                result = subprocess.run(
                    ["unshare", "-m", "sh", "-c", 'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh", bound, mnt,
                     PUBLISH, "--app-name", "Q", "--launch-exe", "KUV.sh", client, out],
                    capture_output=True, text=True, timeout=120)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(f"error: refusing to publish into '{out}': {message}", result.stderr)
                self.assertEqual(before, {p: p.read_bytes() for p in self.tmp.rglob("*") if p.is_file()})

    def test_a_web_server_running_as_its_own_user_serves_every_published_file(self):
        # Debian's nginx runs its workers as www-data: every file, index and folder must be as
        # readable to others as the manifest, whatever the client files allow.
        if os.geteuid() != 0:
            self.skipTest("needs root to run nginx's workers as www-data")
        large = bytes(range(256)) * (9 * MIB // 256)
        support.write_client(self.client, {"data/large.pak": large, "data/private.dat": b"p"})
        self.listed.update({"data/large.pak": large, "data/private.dat": b"p"})
        os.chmod(self.client / "data" / "private.dat", 0o600)
        os.chmod(self.client / "data" / "large.pak", 0o640)
        os.chmod(self.client / "KUV.sh", 0o700)
        os.chmod(self.tmp, 0o755)
        result = subprocess.run([PUBLISH, "--app-name", "Quenvar Online", "--launch-exe", "KUV.sh", "--ignore", "*.log",
                                 "--ignore", "cache/", self.client, self.out], capture_output=True, text=True,
                                timeout=120, umask=0o022)
        self.assertEqual(0, result.returncode, result.stderr)
        pki = support.Pki(self.tmp / "pki")
        # Straight to loopback, past any proxy the environment names.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(
            context=ssl.create_default_context(cafile=str(pki.ca_pem))))
        paths = ["manifest.json", *(f"files/{urllib.parse.quote(rel)}" for rel in self.listed),
                 f"chunks/{hashlib.sha256(large).hexdigest()}"]
        with support.Nginx(self.out, pki, user="www-data") as nginx:
            for path in paths:
                with self.subTest(path=path), opener.open(f"{nginx.url}/{path}", timeout=30) as answer:
                    self.assertEqual(200, answer.status)
        for rel, data in self.listed.items():
            self.assertEqual(data, self.out.joinpath("files", *rel.split("/")).read_bytes(), rel)

    def test_usage(self):
        for args in ([], ["--app-name", "Q", self.client, self.out], ["--launch-exe", "K", self.client, self.out],
                     ["--app-name", "Q", "--launch-exe", "K", self.client],
                     ["--bogus", "--app-name", "Q", "--launch-exe", "K", self.client, self.out],
                     ["--app-name", "Q", "--launch-exe", "bin/../KUV.sh", self.client, self.out]):
            with self.subTest(args=args):
                result = publish(*args)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn("usage: publish-release --app-name NAME", result.stderr)
        helped = publish("--help")
        self.assertEqual(0, helped.returncode)
        self.assertIn("content-types.tsv", helped.stdout)
        self.assertEqual(0, publish("-h").returncode)

    def test_progress_on_a_terminal(self):
        # script(1) gives the program a terminal as standard error.
        command = " ".join(f"'{a}'" for a in [PUBLISH, "--app-name", "Q", "--launch-exe", "KUV.sh",
                                             self.client, self.out])
        result = subprocess.run(["script", "-qec", command, "/dev/null"], capture_output=True, timeout=120)
        self.assertEqual(0, result.returncode, result.stdout)
        text = result.stdout.decode("utf-8", "replace")
        self.assertRegex(text, r"\rhashing [0-9.]+ MB of [0-9.]+ MB \(100%\), [0-9.]+ MB/s")
        self.assertIn("published 9 files", text)


MIB = 1048576
CHUNK_MIN, CHUNK_MAX = 16384, 262144


def read_chunk_index(data):
    """The (length, hash) entries of a published chunk index, after checking its header."""
    header = struct.Struct("<8sIIIIIQQQ")
    magic, version, hash_kind, lo, avg, hi, seed, total, count = header.unpack_from(data)
    if (magic, version, hash_kind, lo, avg, hi, seed) != (b"QVCHUNKS", 1, 2, CHUNK_MIN, 65536, CHUNK_MAX,
                                                           0x6765617274626C31):
        raise AssertionError(f"unexpected chunk index header {header.unpack_from(data)}")
    if len(data) != header.size + 20 * count:
        raise AssertionError(f"{count} entries in {len(data)} bytes")
    entries = [struct.unpack_from("<I16s", data, header.size + 20 * i) for i in range(count)]
    if sum(length for length, _ in entries) != total:
        raise AssertionError("chunk lengths do not add up to the total")
    return entries


class ChunkIndexes(unittest.TestCase):
    """Files of 8 MiB and more get OUT_DIR/chunks/<sha256>: the lengths and hashes of their chunks."""

    def setUp(self):
        self.tmp = temp_folder(self)
        self.client = self.tmp / "client"
        self.out = self.tmp / "out"
        rng = random.Random(11)
        self.client_files = {
            "KUV.sh": b"#!/bin/sh\n",
            "data/big.pak": rng.randbytes(8 * MIB),                # exactly the threshold
            "data/copy-of-big.pak": None,                          # the same bytes: one index for both
            "data/almost.pak": rng.randbytes(8 * MIB - 1),         # one byte short of it
        }
        self.client_files["data/copy-of-big.pak"] = self.client_files["data/big.pak"]
        support.write_client(self.client, self.client_files)

    def publish(self, *extra):
        result = publish("--app-name", "Q", "--launch-exe", "KUV.sh", *extra, self.client, self.out)
        self.assertEqual(0, result.returncode, result.stderr)

    def objects(self):
        return set(os.listdir(self.out / "objects")) if (self.out / "objects").exists() else set()

    def indexes(self):
        folder = self.out / "chunks"
        return {p.name: p.read_bytes() for p in folder.iterdir()} if folder.exists() else {}

    def assert_index_describes(self, index, data):
        """Chunk lengths within the chunker's range covering `data`; random bytes: no two hashes alike."""
        at = 0
        hashes = set()
        for length, digest in read_chunk_index(index):
            self.assertTrue(CHUNK_MIN <= length <= CHUNK_MAX or at + length == len(data))
            hashes.add(digest)
            at += length
        self.assertEqual(len(data), at)
        self.assertEqual(len(read_chunk_index(index)), len(hashes))

    def test_large_files_get_an_index_named_by_their_digest(self):
        for extra in ((), ("--hard-links",)):
            with self.subTest(extra=extra):
                shutil.rmtree(self.out, ignore_errors=True)
                self.publish(*extra)
                big = self.client_files["data/big.pak"]
                sha = hashlib.sha256(big).hexdigest()
                indexes = self.indexes()
                self.assertEqual([sha], list(indexes), "the big file's digest only, once")
                self.assert_index_describes(indexes[sha], big)
                lines = (self.out / "content-types.tsv").read_text("utf-8").splitlines()
                self.assertIn(f"../chunks/{sha}\tapplication/octet-stream", lines)
                self.assertEqual(8, len(lines), "four files, three objects (two files hold the same bytes), one index")
                self.assertEqual({"files", "objects", "chunks", "releases", "content-types.tsv", "manifest.json"},
                                 set(os.listdir(self.out)))

    def test_a_new_release_keeps_indexes_it_needs_and_drops_the_others(self):
        # Only this release kept: what it does not need goes at once.
        self.publish = lambda *extra: ChunkIndexes.publish(self, "--keep-releases", "1", *extra)
        self.publish()
        old_sha = hashlib.sha256(self.client_files["data/big.pak"]).hexdigest()
        # data/almost.pak grows to the threshold: a new index; the old one of big.pak stays while
        # copy-of-big.pak keeps its bytes.
        almost = self.client_files["data/almost.pak"] + b"!"
        (self.client / "data" / "almost.pak").write_bytes(almost)
        (self.client / "data" / "big.pak").write_bytes(b"small now")
        kept = (self.out / "chunks" / old_sha).stat()
        self.publish()
        new_sha = hashlib.sha256(almost).hexdigest()
        self.assertEqual({old_sha, new_sha}, set(self.indexes()))
        self.assertEqual(kept.st_ino, (self.out / "chunks" / old_sha).stat().st_ino,
                         "an index already in place is not rewritten")
        self.assert_index_describes(self.indexes()[new_sha], almost)
        # The last large file goes: its index goes, and the emptied folder with it.
        (self.client / "data" / "copy-of-big.pak").unlink()
        (self.client / "data" / "almost.pak").unlink()
        (self.out / "chunks" / "left-by-hand.tmp").write_bytes(b"x")
        self.publish()
        self.assertFalse((self.out / "chunks").exists())
        self.assertNotIn("chunks/", (self.out / "content-types.tsv").read_text("utf-8"))
        self.assertFalse((self.out / ".publish-staging").exists())

    def test_indexes_and_objects_stay_while_a_kept_release_lists_them(self):
        releases = []
        for n in range(4):  # each release changes the large file
            (self.client / "data" / "big.pak").write_bytes(self.client_files["data/big.pak"][:-1] + bytes([n]))
            (self.client / "data" / "copy-of-big.pak").unlink(missing_ok=True)
            self.publish("--keep-releases", "2")
            releases.append(json.loads((self.out / "manifest.json").read_bytes()))
        kept = releases[-2:]
        self.assertEqual({entry["sha256"] for r in kept for entry in r["files"].values()}, self.objects())
        self.assertEqual({r["files"]["data/big.pak"]["sha256"] for r in kept}, set(self.indexes()))
        self.assertEqual({f"{r['version']}.json" for r in kept} | {"published.txt"}, set(os.listdir(self.out / "releases")))
        self.assertEqual("".join(f"{r['version']}\n" for r in kept),
                         (self.out / "releases" / "published.txt").read_text())
        for r in kept:  # everything a player who fetched either manifest asks for is there
            self.assertEqual(json.dumps(r, sort_keys=True),
                             json.dumps(json.loads((self.out / "releases" / f"{r['version']}.json").read_bytes()),
                                        sort_keys=True))
            for entry in r["files"].values():
                self.assertEqual(entry["size"], (self.out / "objects" / entry["sha256"]).stat().st_size)

    def test_refuses_a_client_folder_inside_the_chunks_folder(self):
        client = self.out / "chunks" / "client"
        support.write_client(client, {"KUV.sh": b"x"})
        result = publish("--app-name", "Q", "--launch-exe", "KUV.sh", client, self.out)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn("lies inside its chunks folder", result.stderr)
        self.assertEqual(b"x", (client / "KUV.sh").read_bytes())


class Objects(unittest.TestCase):
    """OUT_DIR/objects/<sha256>: every file's bytes under the name of their content."""

    def setUp(self):
        self.tmp = temp_folder(self)
        self.client = self.tmp / "client"
        self.out = self.tmp / "out"
        support.write_client(self.client, {**CLIENT, "data/same-as-title.ogg": CLIENT["bgm/title.ogg"]})

    def publish(self, *extra):
        result = publish("--app-name", "Q", "--launch-exe", "KUV.sh", *extra, self.client, self.out)
        self.assertEqual(0, result.returncode, result.stderr)
        return json.loads((self.out / "manifest.json").read_bytes())

    def test_files_beside_the_objects_by_default_and_objects_alone_with_layout_objects(self):
        for layout, files in (((), True), (("--layout", "objects"), False), (("--layout", "files"), True)):
            with self.subTest(layout=layout):
                manifest = self.publish(*layout)
                self.assertEqual("sha256", manifest["objects"])
                digests = {entry["sha256"] for entry in manifest["files"].values()}
                self.assertEqual(len(CLIENT), len(digests), "one object for the two files of the same bytes")
                self.assertEqual(digests, set(os.listdir(self.out / "objects")))
                for rel, entry in manifest["files"].items():
                    data = (self.client / rel).read_bytes()
                    self.assertEqual(data, (self.out / "objects" / entry["sha256"]).read_bytes(), rel)
                self.assertEqual(files, (self.out / "files").exists())
                lines = (self.out / "content-types.tsv").read_text("utf-8").splitlines()
                self.assertEqual(len(digests) + (len(manifest["files"]) if files else 0), len(lines), lines)
                self.assertIn(f"../objects/{sha(CLIENT['bgm/title.ogg'])}\taudio/ogg", lines)

    def test_an_object_in_place_is_never_written_again(self):
        self.publish()
        before = {name: os.stat(self.out / "objects" / name) for name in os.listdir(self.out / "objects")}
        (self.client / "data" / "config.json").write_bytes(b'{"v": 2}')
        (self.client / "a b.txt").rename(self.client / "renamed.txt")
        self.publish()
        for name, st in before.items():
            now = os.stat(self.out / "objects" / name)
            self.assertEqual((st.st_ino, st.st_mtime_ns, st.st_size), (now.st_ino, now.st_mtime_ns, now.st_size), name)
        self.assertEqual(b'{"v": 2}', (self.out / "objects" / sha(b'{"v": 2}')).read_bytes())


class UpdaterAgainstPublished(unittest.TestCase):
    """The console updater installs exactly what publish-release laid out, served by nginx."""

    def test_console_update_from_published_folder(self):
        if not PATCHER.exists():
            self.skipTest(f"{PATCHER} not built")
        with tempfile.TemporaryDirectory(prefix="publish-it-") as tmp:
            tmp = Path(tmp)
            support.write_client(tmp / "client", {**CLIENT, **IGNORED})
            result = publish_sample(tmp / "client", tmp / "site")
            self.assertEqual(0, result.returncode, result.stderr)
            pki = support.Pki(tmp / "pki")
            install = tmp / "install"
            install.mkdir()
            shutil.copy2(PATCHER, install / "patcher")
            with support.Nginx(tmp / "site", pki) as nginx:
                (install / "patch_config.json").write_text(json.dumps({"base_url": nginx.url}))
                env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
                run = subprocess.run(support.trusting(pki, [install / "patcher", "--console", "--no-launch"]),
                                     env=dict(env, LANG="C.UTF-8"), capture_output=True, text=True, timeout=120)
            self.assertEqual(0, run.returncode, run.stdout + run.stderr)
            self.assertIn(UPDATED, run.stdout)
            listed = {**CLIENT, "data/cache/deep.dat": IGNORED["data/cache/deep.dat"]}
            for rel, data in listed.items():
                self.assertEqual(data, install.joinpath(*rel.split("/")).read_bytes(), rel)
            self.assertFalse((install / "logs").exists())
            self.assertEqual((tmp / "site" / "manifest.json").read_bytes(),
                             (install / "manifest.local.json").read_bytes())


class DeltaUpdate(unittest.TestCase):
    """A large file changed a little: the updater copies the chunks it has and fetches the rest
    with single ranges, and falls back to the whole file without an index."""

    def setUp(self):
        if not PATCHER.exists():
            self.skipTest(f"{PATCHER} not built")
        self.tmp = temp_folder(self, "publish-delta-")
        self.pki = support.Pki(self.tmp / "pki")
        rng = random.Random(5)
        self.old = rng.randbytes(12 * MIB)
        # 4 KiB inserted at 3 MiB, 1 MiB overwritten at 8 MiB.
        new = self.old[:3 * MIB] + rng.randbytes(4096) + self.old[3 * MIB:]
        self.new = new[:8 * MIB] + rng.randbytes(MIB) + new[9 * MIB:]

    def publish(self, archive):
        support.write_client(self.tmp / "client", {"KUV.sh": b"#!/bin/sh\n", "data/archive.pak": archive})
        result = publish("--app-name", "Q", "--launch-exe", "KUV.sh", self.tmp / "client", self.tmp / "site")
        self.assertEqual(0, result.returncode, result.stderr)

    def update(self, install, nginx):
        (install / "patch_config.json").write_text(json.dumps({"base_url": nginx.url}))
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        run = subprocess.run(support.trusting(self.pki, [install / "patcher", "--console", "--no-launch"]),
                             env=dict(env, LANG="C.UTF-8"), capture_output=True, text=True, timeout=120)
        self.assertEqual(0, run.returncode, run.stdout + run.stderr)
        self.assertIn(UPDATED, run.stdout)
        self.assertEqual(self.new if self.published_new else self.old, (install / "data" / "archive.pak").read_bytes())
        self.assertEqual([], sorted(install.rglob("*.part")))

    def check(self, drop_index):
        install = self.tmp / "install"
        install.mkdir()
        shutil.copy2(PATCHER, install / "patcher")
        self.published_new = False
        self.publish(self.old)
        with support.Nginx(self.tmp / "site", self.pki, access_log=True) as nginx:
            self.update(install, nginx)
            self.published_new = True
            self.publish(self.new)
            if drop_index:
                shutil.rmtree(self.tmp / "site" / "chunks")
            before = len(nginx.logged())
            self.update(install, nginx)
            return nginx.logged()[before:]

    def test_fetches_only_the_changed_chunks(self):
        logged = self.check(drop_index=False)
        sha = hashlib.sha256(self.new).hexdigest()
        self.assertEqual([(200, f"GET /chunks/{sha} HTTP/1.1")], [(s, r) for s, _, r, _ in logged if "/chunks/" in r])
        # Named by its content, as publish-release announces in the manifest.
        ranges = [(status, rng) for status, _, r, rng in logged if r.startswith(f"GET /objects/{sha}")]
        self.assertTrue(ranges and all(status == 206 and rng.startswith("bytes=") and "-" in rng[6:-1]
                                       for status, rng in ranges), ranges)
        sent = sum(n for _, n, _, _ in logged)
        self.assertLess(sent, 2 * MIB, f"{sent} bytes sent for a 1 MiB change: {logged}")

    def test_without_an_index_the_whole_file(self):
        logged = self.check(drop_index=True)
        sha = hashlib.sha256(self.new).hexdigest()
        archive = [(status, n, rng) for status, n, r, rng in logged if r.startswith(f"GET /objects/{sha}")]
        self.assertEqual([(200, len(self.new), "-")], archive)


if __name__ == "__main__":
    unittest.main()
