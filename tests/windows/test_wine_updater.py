"""The shipped patcher.exe under Wine, against nginx and the fault server on https://localhost.

Wine's WinHTTP checks the host's trust store, so the test CA is trusted the same way as for the
Linux binary (a private mount namespace); Wine does not match IP addresses in certificates, so
every URL names localhost. The window-mode run needs Xvfb and saves its screenshots in
PATCHER_ARTIFACT_DIR.
"""

import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402
from window.xdisplay import Xvfb, text_row_extent  # noqa: E402

BIN_DIR = Path(os.environ.get("PATCHER_BIN_DIR", ""))
PATCHER = BIN_DIR / "patcher.exe"
FAKE_GAME = BIN_DIR / "fake_game.exe"
VERSION_INFO = BIN_DIR / "version_info.exe"
WINDOW_TEXTS = BIN_DIR / "window_texts.exe"
HOLD_FILE = BIN_DIR / "hold_file.exe"
ARTIFACTS = Path(os.environ.get("PATCHER_ARTIFACT_DIR", tempfile.gettempdir()))

NEEDED_TEXT = "\u9700\u8981\u66f4\u65b0\uff1a{n} \u500b\u6a94\u6848\u3002"  # 需要更新：{n} 個檔案。
UPDATED = "\u66f4\u65b0\u5b8c\u6210\u3002"        # 更新完成。
CURRENT = "\u5df2\u662f\u6700\u65b0\u7248\u672c\u3002"  # 已是最新版本。
LAUNCHING = "\u555f\u52d5\u904a\u6232\u2026"       # 啟動遊戲…
REMOVED = "\u79fb\u9664\u820a\u6a94 "              # 移除舊檔 {rel}
FIRST_INSTALL = "\u9996\u6b21\u5b89\u88dd"                      # 首次安裝
CHOOSER = "\u9078\u64c7\u904a\u6232\u5b89\u88dd\u8cc7\u6599\u593e"  # 選擇遊戲安裝資料夾
NO_ROOM_TITLE = "\u78c1\u789f\u7a7a\u9593\u4e0d\u8db3"            # 磁碟空間不足
MAIN_TITLE = "Quenvar Online \u2014 \u66f4\u65b0\u7a0b\u5f0f"   # Quenvar Online — 更新程式
DAMAGED = "\u6a94\u6848\u640d\u58de\uff1a"          # 檔案損壞：{rel}
VERIFYING = "\u6821\u9a57\u4e2d "                   # 校驗中, the progress line while hashing
PAUSE, RESUME, PAUSED = "\u66ab\u505c", "\u7e7c\u7e8c", "\u5df2\u66ab\u505c"  # 暫停, 繼續, 已暫停
HELD = "\u6b63\u88ab\u5176\u4ed6\u7a0b\u5f0f\u4f7f\u7528\uff0c\u8acb\u95dc\u9589\u5f8c\u518d\u8a66\u3002"  # 正被其他程式使用，請關閉後再試。
NO_ROOM = re.compile("\u78c1\u789f\u7a7a\u9593\u4e0d\u8db3\uff1a\u66f4\u65b0\u9700\u8981 ([0-9.]+) MB\uff0c(.+) "
                     "\u53ea\u5269 ([0-9.]+ [MG]B)\u3002")  # 磁碟空間不足：更新需要 {need}，{folder} 只剩 {free}。
BIG = bytes(range(256)) * 5000
MIB = 1048576


def setUpModule():
    if not PATCHER.exists() or shutil.which("wine") is None:
        raise unittest.SkipTest(f"{PATCHER} not built, or no wine")
    global TMP, PKI, WINE_ENV, OWN_PREFIX
    TMP = tempfile.TemporaryDirectory(prefix="patcher-wine-it-")
    PKI = support.Pki(Path(TMP.name) / "pki")
    WINE_ENV = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    WINE_ENV["WINEDEBUG"] = "-all"
    OWN_PREFIX = "WINEPREFIX" not in WINE_ENV
    if OWN_PREFIX:
        WINE_ENV["WINEPREFIX"] = str(Path(TMP.name) / "wine")
        subprocess.run(["wineboot", "-i"], env=WINE_ENV, capture_output=True, timeout=300, check=True)
    WINE_ENV.pop("DISPLAY", None)  # console runs need no display; the window test sets its own


def tearDownModule():
    subprocess.run(["wineserver", "-k"], env=WINE_ENV, capture_output=True)
    if not OWN_PREFIX:
        restart_persistent_wineserver()
    TMP.cleanup()


def restart_persistent_wineserver():
    """The shared prefix's server must stay up for the programs run after this suite; a minute
    without any is enough, and it then goes away by itself."""
    subprocess.run(["wineserver", "-w"], env=WINE_ENV, capture_output=True, timeout=60)
    # Both stay in the background (the system processes as long as the server): no pipe of ours
    # may stay open in them.
    for command in (["wineserver", "-p60"], ["wineboot"]):
        subprocess.run(command, env=WINE_ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)


def localhost(url):
    return url.replace("127.0.0.1", "localhost")


def download_lines(stdout):
    # A log line may follow the progress line (which has no line feed) on the same line.
    return re.findall("\u4e0b\u8f09 " + r"\(\d+/\d+\) [^\r\n]+", stdout)


def after(seconds, behaviour):
    def run(h, req):
        time.sleep(seconds)
        behaviour(h, req)
    return run


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Install:
    """An install folder (its name holds a space) with patcher.exe and a patch_config.json."""

    def __init__(self, base_url, **config):
        self.dir = Path(tempfile.mkdtemp(prefix="install dir-", dir=TMP.name))
        shutil.copy2(PATCHER, self.dir / "patcher.exe")
        (self.dir / "patch_config.json").write_text(json.dumps({"base_url": base_url, **config}))

    def command(self, *args):
        return support.trusting(PKI, ["wine", self.dir / "patcher.exe", *args])

    def run(self, *args, env=None):
        return subprocess.run(self.command(*args), env=env or WINE_ENV, cwd=TMP.name,
                              capture_output=True, encoding="utf-8", errors="replace", timeout=180)

    def file(self, rel):
        return self.dir.joinpath(*rel.split("/"))

    def find_ignoring_case(self, rel):
        """The files on disk whose path equals `rel` but for letter case."""
        want = rel.lower()
        return [p for p in self.dir.rglob("*") if p.is_file() and p.relative_to(self.dir).as_posix().lower() == want]

    def local_state(self):
        return (self.dir / "manifest.local.json").read_bytes()


class AgainstNginx(unittest.TestCase):
    def setUp(self):
        self.site = Path(tempfile.mkdtemp(prefix="site-", dir=TMP.name))
        self.nginx = support.Nginx(self.site, PKI, tls_protocols="TLSv1.2 TLSv1.3")
        self.nginx.__enter__()
        self.addCleanup(self.nginx.__exit__, None, None, None)
        self.install = Install(localhost(self.nginx.url) + "/")

    def assert_run(self, result, status, *lines):
        self.assertEqual(status, result.returncode, result.stdout + result.stderr)
        for line in lines:
            self.assertIn(line, result.stdout)

    def test_update_current_then_case_only_rename_and_dropped_file(self):
        release = {"KUV.exe": FAKE_GAME.read_bytes(), "a b.txt": b"space\n", "\u00e9t\u00e9/carte.dat": b"n" * 3000,
                   "Data/Big.pak": BIG, "\u00e9t\u00e9/\u00e9.dat": b"accent", "old.txt": b"old\n"}
        support.publish(release, self.site)
        inst = self.install
        self.assert_run(inst.run("--check"), 10, NEEDED_TEXT.format(n=len(release)))
        self.assertFalse(inst.file("a b.txt").exists(), "--check downloads nothing")

        self.assert_run(inst.run("--console", "--no-launch"), 0, UPDATED)
        for rel, data in release.items():
            self.assertEqual(data, inst.file(rel).read_bytes(), rel)
        self.assertEqual((self.site / "manifest.json").read_bytes(), inst.local_state())
        self.assert_run(inst.run("--check"), 0, CURRENT)

        # Only the letter case of Data/Big.pak and of é.dat (to É.dat) changes; old.txt is dropped.
        changed = {k: v for k, v in release.items() if k not in ("Data/Big.pak", "\u00e9t\u00e9/\u00e9.dat", "old.txt")}
        changed["data/big.PAK"] = BIG
        changed["\u00e9t\u00e9/\u00c9.dat"] = b"accent"
        support.publish(changed, self.site)
        self.assert_run(inst.run("--check"), 10, NEEDED_TEXT.format(n=2))
        result = inst.run("--console", "--no-launch")
        self.assert_run(result, 0, UPDATED, REMOVED + "old.txt")
        self.assertNotIn(REMOVED + "Data/Big.pak", result.stdout, "the renamed file is not dropped")
        self.assertNotIn(REMOVED + "\u00e9t\u00e9/\u00e9.dat", result.stdout, "non-ASCII case folds too")
        [renamed] = inst.find_ignoring_case("data/big.pak")
        self.assertEqual(BIG, renamed.read_bytes())
        [accented] = [p for p in (inst.dir / "\u00e9t\u00e9").iterdir() if p.name in ("\u00e9.dat", "\u00c9.dat")]
        self.assertEqual(b"accent", accented.read_bytes())
        self.assertFalse(inst.file("old.txt").exists())
        self.assertEqual((self.site / "manifest.json").read_bytes(), inst.local_state())

    def test_verify_repairs_a_flipped_byte_a_truncated_and_a_missing_file(self):
        release = {"KUV.exe": FAKE_GAME.read_bytes(), "Data/Big.pak": BIG, "a b.txt": b"space\n",
                   "\u00e9t\u00e9/carte.dat": b"n" * 3000}
        support.publish(release, self.site)
        inst = self.install
        self.assert_run(inst.run("--console", "--no-launch"), 0, UPDATED)
        flipped = bytearray(BIG)
        flipped[1000] ^= 0x80
        inst.file("Data/Big.pak").write_bytes(bytes(flipped))
        inst.file("\u00e9t\u00e9/carte.dat").write_bytes(b"n" * 10)
        inst.file("a b.txt").unlink()

        result = inst.run("--verify", "--check")
        self.assert_run(result, 10, VERIFYING, DAMAGED + "Data/Big.pak", NEEDED_TEXT.format(n=3))
        self.assertEqual(bytes(flipped), inst.file("Data/Big.pak").read_bytes(), "--check repairs nothing")
        self.assert_run(inst.run("--verify", "--console", "--no-launch"), 0, "(3/3)", UPDATED)
        for rel, data in release.items():
            self.assertEqual(data, inst.file(rel).read_bytes(), rel)
        self.assert_run(inst.run("--verify", "--check"), 0, CURRENT)

    def test_starts_the_game_from_the_install_folder_with_a_quoted_command_line(self):
        support.publish({"KUV.exe": FAKE_GAME.read_bytes()}, self.site)
        inst = self.install
        self.assert_run(inst.run("--console"), 0, UPDATED, LAUNCHING)
        marker = inst.file("started-in.txt")
        deadline = time.monotonic() + 30
        while not (marker.exists() and marker.read_bytes().count(b"\n") == 2) and time.monotonic() < deadline:
            time.sleep(0.1)
        folder, command_line = marker.read_text(encoding="utf-8").splitlines()
        self.assertEqual(windows_path(inst.dir).lower(), folder.rstrip("\\").lower())
        self.assertEqual(('"' + windows_path(inst.file("KUV.exe")) + '"').lower(), command_line.strip().lower())

    def test_paths_longer_than_max_path(self):
        # A deep install folder joined to a deep release path: 300 characters and more.
        deep = "/".join(["a folder name of forty characters each x"] * 4)
        rel = deep + "/\u00e9t\u00e9/" + "f" * 60 + ".dat"
        release = {"KUV.exe": FAKE_GAME.read_bytes(), rel: b"deep" * 3000, "Data/Big.pak": BIG}
        support.publish(release, self.site)
        inst = self.install
        folder = inst.dir.joinpath(*["deep install folder " + str(i) * 20 for i in range(3)])
        folder.mkdir(parents=True)
        shutil.move(inst.dir / "patcher.exe", folder / "patcher.exe")
        shutil.move(inst.dir / "patch_config.json", folder / "patch_config.json")
        inst.dir = folder
        self.assertGreater(len(windows_path(inst.file(rel))), 300)
        self.assert_run(inst.run("--console", "--no-launch"), 0, UPDATED)
        for name, data in release.items():
            self.assertEqual(data, inst.file(name).read_bytes(), name)
        self.assertEqual((self.site / "manifest.json").read_bytes(), inst.local_state())
        # A repair hashes and replaces it too, and a later release removes it.
        inst.file(rel).write_bytes(b"damaged")
        self.assert_run(inst.run("--verify", "--console", "--no-launch"), 0, UPDATED)
        self.assertEqual(release[rel], inst.file(rel).read_bytes())
        # A later release drops it and puts a file where its folders were: the walk of a folder of
        # nothing but dropped files, over 300 characters deep, removes it whole.
        support.publish({"KUV.exe": FAKE_GAME.read_bytes(), deep: b"a file now"}, self.site)
        self.assert_run(inst.run("--console", "--no-launch"), 0, UPDATED, REMOVED + rel)
        self.assertEqual(b"a file now", inst.file(deep).read_bytes())

    def test_reserved_device_names_are_refused_before_any_download(self):
        for rel in ("aux.txt", "data/Com1", "a."):
            with self.subTest(rel):
                support.publish({"readme.txt": b"x", rel: b"y"}, self.site)
                inst = Install(localhost(self.nginx.url))
                result = inst.run("--console", "--no-launch")
                self.assertEqual(1, result.returncode, result.stdout)
                self.assertIn(rel, result.stderr)
                self.assertFalse(inst.file("readme.txt").exists())

    def test_signed_releases_are_checked_through_bcrypt(self):
        # Signed by the openssl tool on the Linux side; patcher.exe verifies with CNG.
        keys = Path(tempfile.mkdtemp(prefix="keys-", dir=TMP.name))
        listed, other = support.ReleaseKey(keys, "listed"), support.ReleaseKey(keys, "other")
        contents = {"readme.txt": b"abc"}
        support.publish(contents, self.site)
        release = dict(json.loads(support.manifest_for(contents)), sequence=2)
        inst = self.install
        (inst.dir / "patch_config.json").write_text(
            json.dumps({"base_url": localhost(self.nginx.url), "release_keys": [listed.public]}))

        def serve(manifest):
            (self.site / "manifest.json").write_bytes(support.canonical_json(manifest))

        serve(support.sign(release, other, listed))  # two signatures, one by a listed key
        self.assert_run(inst.run("--console", "--no-launch"), 0, UPDATED)
        self.assertEqual((self.site / "manifest.json").read_bytes(), inst.local_state())
        self.assertEqual(b"abc", inst.file("readme.txt").read_bytes())

        tampered = support.sign(release, listed)
        tampered["files"]["readme.txt"]["size"] = 4
        refusals = [  # (what, the manifest served, a pattern of the whole message)
            ("one file's entry changed after signing", tampered,
             re.escape(f"manifest.json \u7c3d\u7ae0\u7121\u6548\uff1a\u91d1\u9470 {listed.key_id} "
                       "\u7684\u7c3d\u7ae0\u8207\u5167\u5bb9\u4e0d\u7b26\u3002")),
            ("signed by an unlisted key", support.sign(release, other),
             re.escape("manifest.json \u7c3d\u7ae0\u7121\u6548\uff1a\u6c92\u6709 release_keys "
                       "\u6240\u5217\u91d1\u9470\u7684\u7c3d\u7ae0\u3002")),
            ("an older release replayed", support.sign(dict(release, sequence=1), listed),
             re.escape("manifest.json \u7248\u672c\u904e\u820a\uff1asequence 1 "
                       "\u4f4e\u65bc\u5df2\u5b89\u88dd\u7684 2\u3002")),
            # manifest.json 已過期：expires …，本機時間 {now}。請確認電腦的日期與時間是否正確。
            ("expired", support.sign(dict(release, sequence=3, expires="2020-01-01T00:00:00Z"), listed),
             re.escape("manifest.json \u5df2\u904e\u671f\uff1aexpires 2020-01-01T00:00:00Z\uff0c\u672c\u6a5f"
                       "\u6642\u9593 ") + r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ" +
             re.escape("\u3002\u8acb\u78ba\u8a8d\u96fb\u8166\u7684\u65e5\u671f\u8207\u6642\u9593"
                       "\u662f\u5426\u6b63\u78ba\u3002")),
        ]
        for desc, manifest, pattern in refusals:
            with self.subTest(desc):
                serve(manifest)
                inst.file("readme.txt").unlink(missing_ok=True)
                for mode in (["--check"], ["--console", "--no-launch"]):
                    result = inst.run(*mode)
                    if result.returncode == 1 and not result.stderr:
                        # Seen once in a full Wine run: the status arrived, the error line did not.
                        # Under Wine only; run once more so the message itself is still checked.
                        result = inst.run(*mode)
                    self.assertEqual(1, result.returncode, result.stdout + result.stderr)
                    self.assertRegex(result.stderr.strip(), f"^{pattern}$")
                    self.assertFalse(inst.file("readme.txt").exists(), "nothing downloaded")

        p384 = support.ReleaseKey(keys, "p384", curve="P-384")
        (inst.dir / "patch_config.json").write_text(
            json.dumps({"base_url": localhost(self.nginx.url), "release_keys": [p384.public]}))
        result = inst.run("--check")
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertIn("patch_config.json \u7684 release_keys \u7121\u6548\uff1a\u7b2c 1 \u628a\u91d1\u9470"
                      "\u4e0d\u662f P-256 \u516c\u9470", result.stderr)

    def test_a_large_file_changed_a_little_is_put_together_from_ranges(self):
        # Published by the Windows publisher, so its chunk indexes are the ones read here.
        publisher = BIN_DIR / "publish-release.exe"
        client, site = Path(TMP.name) / "delta-client", Path(TMP.name) / "delta-site"
        rng = random.Random(9)
        old = rng.randbytes(10 * MIB)
        new = old[:2 * MIB] + rng.randbytes(4096) + old[2 * MIB:6 * MIB] + rng.randbytes(MIB) + old[7 * MIB:]

        def publish(archive):
            support.write_client(client, {"KUV.exe": b"MZ", "data/archive.pak": archive})
            result = subprocess.run(["wine", publisher, "--app-name", "Q", "--launch-exe", "KUV.exe",
                                     windows_path(client), windows_path(site)],
                                    env=WINE_ENV, capture_output=True, encoding="utf-8", errors="replace", timeout=180)
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)

        publish(old)
        with support.Nginx(site, PKI, access_log=True, tls_protocols="TLSv1.2 TLSv1.3") as nginx:
            install = Install(localhost(nginx.url))
            self.assert_run(install.run("--console", "--no-launch"), 0, UPDATED)
            publish(new)
            before = len(nginx.logged())
            self.assert_run(install.run("--console", "--no-launch"), 0, UPDATED)
            logged = nginx.logged()[before:]
        self.assertEqual(new, install.file("data/archive.pak").read_bytes())
        self.assertEqual([], sorted(install.dir.rglob("*.part")))
        sha = hashlib.sha256(new).hexdigest()
        self.assertIn((200, f"GET /chunks/{sha} HTTP/1.1"), [(st, r) for st, _, r, _ in logged])
        # Named by its content, as the publisher announces in the manifest.
        ranges = [(st, rng) for st, _, r, rng in logged if r.startswith(f"GET /objects/{sha}")]
        self.assertTrue(ranges and all(st == 206 and re.fullmatch(r"bytes=\d+-\d+", rng) for st, rng in ranges), ranges)
        self.assertLess(sum(n for _, n, _, _ in logged), 2 * MIB, logged)

    def test_files_named_by_content_come_from_their_objects(self):
        release = {"KUV.exe": b"MZ", "small.txt": b"small\n", "data/big.pak": BIG, "gone.txt": b"no object\n"}
        support.publish(release, self.site, objects=True)
        missing = hashlib.sha256(release["gone.txt"]).hexdigest()
        (self.site / "objects" / missing).unlink()
        with support.Nginx(self.site, PKI, access_log=True, tls_protocols="TLSv1.2 TLSv1.3") as nginx:
            self.install = Install(localhost(nginx.url))
            part = self.install.file("data/big.pak.part")
            part.parent.mkdir()
            part.write_bytes(BIG[:300000])
            self.assert_run(self.install.run("--console", "--no-launch"), 0, UPDATED)
            asked = [(r.split(" ")[1], rng) for _, _, r, rng in nginx.logged() if "/manifest.json" not in r]
        for rel, data in release.items():
            self.assertEqual(data, self.install.file(rel).read_bytes(), rel)
        objects = {"/objects/" + hashlib.sha256(data).hexdigest() for data in release.values()}
        self.assertEqual(["/files/gone.txt"], [path for path, _ in asked if not path.startswith("/objects/")])
        self.assertTrue({path for path, _ in asked if path.startswith("/objects/")} <= objects, asked)
        self.assertIn(("/objects/" + hashlib.sha256(BIG).hexdigest(), "bytes=300000-"), asked)
        self.assertEqual([], sorted(self.install.dir.rglob("*.part")))

    def test_invalid_command_line(self):
        for args in (["--bogus"], ["--c"], ["--console=yes"], ["extra"]):
            result = self.install.run(*args)
            self.assertEqual(2, result.returncode, args)
            self.assertIn("usage", result.stderr)


class Transitions(support.ReleaseTransitions, unittest.TestCase):
    """Release 1 installed, release 2 published: the updater's way from one to the other,
    with the self-update's rename aside."""

    UPDATER = "patcher.exe"

    def setUp(self):
        self.site = Path(tempfile.mkdtemp(prefix="site-", dir=TMP.name))
        self.nginx = support.Nginx(self.site, PKI, tls_protocols="TLSv1.2 TLSv1.3")
        self.nginx.__enter__()
        self.addCleanup(self.nginx.__exit__, None, None, None)

    def new_install(self):
        return Install(localhost(self.nginx.url))

    @staticmethod
    def updater_bytes():
        return PATCHER.read_bytes()

    def assert_updater_replaced(self, inst):
        """The running updater was renamed aside, and the next start removes it."""
        self.assertEqual(PATCHER.read_bytes(), inst.file("patcher.exe.old").read_bytes())
        result = inst.run("--check")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertFalse(inst.file("patcher.exe.old").exists())

    def refusals(self):
        return super().refusals() + [
            support.transitions.Refusal("the lock file in other letter case", {".Patcher.LOCK": b""},
                                        support.transitions.REFUSED_PATH + ".Patcher.LOCK"),
            support.transitions.Refusal("the updater as the game in other letter case", {},
                                        support.transitions.REFUSED_PATH + "PATCHER.EXE", launch_exe="PATCHER.EXE"),
            support.transitions.Refusal("two names of one file", {"Data.pak": b"1", "data.pak": b"2"},
                                        support.transitions.REFUSED_PATH + "Data.pak \u8207 data.pak"),  # 與
        ]


class VersionAndHelp(unittest.TestCase):
    def run_alone(self, *args):
        return subprocess.run(["wine", PATCHER, *args], env=WINE_ENV, capture_output=True, encoding="utf-8",
                              errors="replace", timeout=180)

    def test_version_is_printed_and_carried_by_the_version_resource(self):
        result = self.run_alone("--version")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertTrue(result.stdout.startswith("patcher.exe ") and result.stdout.endswith("\n"), result.stdout)
        text = result.stdout[len("patcher.exe "):-1]
        support.check_version_text(self, text)
        shown = subprocess.run(["wine", VERSION_INFO, windows_path(PATCHER)], env=WINE_ENV, capture_output=True,
                               encoding="utf-8", timeout=180)
        self.assertEqual(0, shown.returncode, shown.stderr)
        fixed = os.environ.get("PATCHER_PROJECT_VERSION", "") + ".0"
        self.assertEqual([fixed, text, text], shown.stdout.splitlines(), "file version, ProductVersion, FileVersion")

    def test_help_lists_every_option(self):
        result = self.run_alone("--help")
        self.assertEqual(0, result.returncode, result.stderr)
        for option in ("-h, --help", "--console", "--check", "--no-launch", "--version"):
            self.assertRegex(result.stdout, "\n  " + option + " +\\S", option)


class AgainstFaultServer(unittest.TestCase):
    def setUp(self):
        self.server = support.FaultServer(PKI)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.base = localhost(self.server.url) + "/client"

    def serve(self, contents):
        self.server.route("/client/manifest.json", support.body(support.manifest_for(contents)))
        for rel, data in contents.items():
            self.server.route(self.file_path(rel), support.body(data))

    @staticmethod
    def file_path(rel):
        from urllib.parse import quote
        return "/client/files/" + quote(rel.encode("utf-8"), safe="/-._~")

    def test_request_headers_encoding_order_and_one_connection(self):
        contents = {"z.bin": b"z" * 10, "a.bin": b"a" * 300, "m e.bin": b"m" * 10,
                    "\u00e9.txt": b"e", "\u6587/\u4ef6.dat": b"c" * 20}
        self.serve(contents)
        # One download at a time: the requests in plan order, on one kept-alive connection.
        install = Install(self.base, max_parallel_downloads=1)
        result = install.run("--console", "--no-launch")
        self.assertEqual(0, result.returncode, result.stderr)
        for req in self.server.requests:
            self.assertEqual("GET", req.method)
            expected = [("Host", f"localhost:{self.server.port}"), ("User-Agent", "KUVPatcher"),
                        ("Accept-Encoding", "identity")]
            if req.path.endswith("manifest.json"):
                expected.append(("Cache-Control", "no-cache"))
            # WinHTTP's own connection handling may add Connection: Keep-Alive; nothing else.
            sent = [(k, v) for k, v in req.headers if not (k.lower() == "connection" and v.lower() == "keep-alive")]
            self.assertEqual(sorted(expected), sorted(sent), req.path)
        self.assertEqual(["/client/manifest.json", "/client/files/%C3%A9.txt", "/client/files/m%20e.bin",
                          "/client/files/z.bin", "/client/files/%E6%96%87/%E4%BB%B6.dat",
                          "/client/files/a.bin"], [r.path for r in self.server.requests])
        self.assertEqual({1}, {r.connection for r in self.server.requests}, "one kept-alive connection")
        self.assertEqual(b"c" * 20, install.file("\u6587/\u4ef6.dat").read_bytes())

    def test_side_by_side_on_a_few_connections_stopped_together_on_the_first_failure(self):
        # WinHTTP under Wine speaks HTTP/1.1 only: the downloads share a connection per lane at most.
        contents = {f"f{i:02d}": bytes([i]) * (1000 * i) for i in range(1, 21)}
        self.serve(contents)
        install = Install(self.base, max_parallel_downloads=8)
        result = install.run("--console", "--no-launch")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        for rel, data in contents.items():
            self.assertEqual(data, install.file(rel).read_bytes(), rel)
        self.assertEqual([f"\u4e0b\u8f09 ({i}/20) f{i:02d}" for i in range(1, 21)], download_lines(result.stdout))
        connections = {r.connection for r in self.server.requests}
        self.assertLessEqual(len(connections), 8, connections)
        self.assertGreater(len(connections), 1, "several requests in flight")

        # Four lanes: f01..f03 are done at once and their lanes take f05..f07, which trickle; f04
        # fails while they do. A stopped transfer ends at its next read.
        self.server.clear_log()
        install = Install(self.base, max_parallel_downloads=4)
        self.server.route(self.file_path("f04"), after(1.0, support.status(404)))
        for rel in ("f05", "f06", "f07"):
            self.server.route(self.file_path(rel), support.drip(contents[rel], 10, 0.3))
        started = time.monotonic()
        result = install.run("--console", "--no-launch")
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertLess(time.monotonic() - started, 60, "the trickling transfers were stopped")
        self.assertIn("HTTP 404", result.stderr)
        asked = {r.path.rsplit("/", 1)[1] for r in self.server.requests if "/files/" in r.path}
        self.assertEqual({f"f{i:02d}" for i in range(1, 8)}, asked)
        self.assertLessEqual(len({r.connection for r in self.server.requests}), 4, "a connection per lane at most")
        self.assertFalse((install.dir / "manifest.local.json").exists(), "nothing recorded")

    def test_manifest_missing_three_times_fails(self):
        result = Install(self.base).run("--check")
        self.assertEqual(1, result.returncode)
        self.assertIn("HTTP 404", result.stderr)
        self.assertEqual(3, len(self.server.requests))

    def test_a_file_held_without_sharing_is_waited_for_then_named(self):
        old = {"KUV.exe": b"old game", "data/a.pak": b"old a", "readme.txt": b"old"}
        new = {"KUV.exe": b"new game", "data/a.pak": b"new a" * 1000, "readme.txt": b"new"}
        self.serve(old)
        install = Install(self.base, max_parallel_downloads=1)
        self.assertEqual(0, install.run("--console", "--no-launch").returncode)
        recorded = install.local_state()
        self.serve(new)
        holder = subprocess.Popen(["wine", HOLD_FILE, windows_path(install.file("data/a.pak"))], env=WINE_ENV,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.kill)
        self.assertEqual("held", holder.stdout.readline().strip())
        started = time.monotonic()
        result = install.run("--console", "--no-launch")
        waited = time.monotonic() - started
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        # Wine's Restart Manager cannot tell who holds it: the words without a program.
        self.assertEqual("data/a.pak " + HELD, result.stderr.strip())
        self.assertGreaterEqual(waited, 10, "tried again for 10 s")
        self.assertEqual(new["data/a.pak"], install.file("data/a.pak.part").read_bytes(), "the .part is kept")
        self.assertEqual(old["data/a.pak"], install.file("data/a.pak").read_bytes())
        self.assertEqual(recorded, install.local_state(), "nothing recorded")
        holder.stdin.close()
        self.assertEqual(0, holder.wait(timeout=60))
        self.server.clear_log()
        result = install.run("--console", "--no-launch")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        for rel, data in new.items():
            self.assertEqual(data, install.file(rel).read_bytes(), rel)
        self.assertNotIn(self.file_path("data/a.pak"), [r.path for r in self.server.requests], "the .part served")

    def test_an_update_larger_than_the_volume_is_refused_before_any_download(self):
        # The wineserver opens files for its clients, so the tmpfs is mounted where it sees it too.
        disk = Path(tempfile.mkdtemp(prefix="tmpfs-", dir=TMP.name))
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=48m", "tmpfs", disk], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", disk])
        install = Install(self.base)
        folder = disk / "install"
        shutil.copytree(install.dir, folder)
        install.dir = folder
        self.serve({"KUV.exe": b"game", **{f"data/{n}.pak": bytes([ord(n)]) * (7 * MIB) for n in "abcd"}})
        st = os.statvfs(disk)
        (disk / "filler").write_bytes(b"\0" * (st.f_bavail * st.f_frsize - 14 * MIB))
        for args in (("--console", "--no-launch"), ("--check",)):
            with self.subTest(args[0]):
                result = install.run(*args)
                self.assertEqual(1, result.returncode, result.stdout + result.stderr)
                found = NO_ROOM.search(result.stderr)
                self.assertIsNotNone(found, result.stderr)
                self.assertGreaterEqual(float(found.group(1)), 28 + 64)
                self.assertEqual(windows_path(folder).lower(), found.group(2).lower())
                # Wine reports the tmpfs through its drive mapping, not the volume of Z:'s root.
                self.assertIn(found.group(3), ("14.0 MB", "13.9 MB"))
        self.assertEqual(["/client/manifest.json"] * 2, [r.path for r in self.server.requests])

    def test_file_request_failures(self):
        cases = [
            # (description, behaviour of /files/f.bin, status, text in stderr, .part left?)
            ("10 redirects are followed", "chain10", 0, None, False),
            ("11 redirects are too many", "chain11", 1, "more than 10 redirects", False),
            ("a redirect to http is refused", support.redirect("http://localhost:9/f.bin", 301), 1,
             "not https", False),
            ("status 404: no retry", support.status(404), 1, "HTTP 404", False),
            # Not here: a body cut short by a TLS close_notify. Wine's schannel does not answer
            # the alert, so the server and the client wait on each other until the time-out.
        ]
        for desc, behaviour, status, text, part in cases:
            with self.subTest(desc):
                self.server.clear_log()
                install = Install(self.base)
                self.serve({"f.bin": BIG})
                path = self.file_path("f.bin")
                if behaviour in ("chain10", "chain11"):
                    support.redirect_chain(self.server, path, int(behaviour[-2:]), support.body(BIG), code=307)
                else:
                    self.server.route(path, behaviour)
                result = install.run("--console", "--no-launch")
                self.assertEqual(status, result.returncode, result.stdout + result.stderr)
                if text:
                    self.assertIn(text, result.stderr)
                self.assertEqual(part, install.file("f.bin.part").exists())
                self.assertEqual(status == 0, install.file("f.bin").exists())
                if status == 0:
                    self.assertEqual(hashlib.sha256(BIG).digest(),
                                     hashlib.sha256(install.file("f.bin").read_bytes()).digest())

    def test_continuing_a_part(self):
        half = len(BIG) // 2
        other = bytes(255 - b for b in BIG)
        cases = [
            # (description, .part an earlier run left, answer for f.bin, the requests' Range headers)
            ("the rest of a .part from an earlier run", BIG[:half], support.ranged(BIG), [f"bytes={half}-"]),
            ("a host that ignores ranges: the whole body", BIG[:half], support.body(BIG), [f"bytes={half}-"]),
            ("416: once more from byte 0", BIG[:half], support.refuse_ranges(BIG), [f"bytes={half}-", None]),
            ("the object changed between runs: once more from byte 0", other[:half], support.ranged(BIG),
             [f"bytes={half}-", None]),
            ("a reset within the run, continued", None,
             support.first_then(support.reset_mid_body(BIG[:300000], len(BIG)), support.ranged(BIG)),
             [None, "continued"]),
            ("the host down for a moment: the refused request tried again", None,
             support.first_then(support.redirect(f"https://localhost:{support.free_port()}/f.bin", 307),
                                support.ranged(BIG)), [None, None]),
        ]
        for desc, part, behaviour, ranges in cases:
            with self.subTest(desc):
                self.server.clear_log()
                install = Install(self.base)
                self.serve({"f.bin": BIG})
                self.server.route(self.file_path("f.bin"), behaviour)
                if part is not None:
                    install.file("f.bin.part").write_bytes(part)
                result = install.run("--console", "--no-launch")
                self.assertEqual(0, result.returncode, result.stdout + result.stderr)
                self.assertEqual(BIG, install.file("f.bin").read_bytes())
                self.assertFalse(install.file("f.bin.part").exists())
                got = [r.header("Range") for r in self.server.requests if r.path == self.file_path("f.bin")]
                if ranges[-1] == "continued":
                    self.assertRegex(got[-1] or "", r"^bytes=[1-9][0-9]*-$")
                    self.assertLessEqual(int(got[-1][6:-1]), 300000, "no byte more than arrived")
                    got[-1] = "continued"
                self.assertEqual(ranges, got)

    def test_a_trickling_host_fails_like_a_time_out_and_is_continued(self):
        # WinHTTP's floor is the updater's own check on its receive loop: 64 bytes every 2 s
        # must reach it piece by piece, and after 60 s under 1 KiB/s the body is cut and continued.
        data = BIG[:256 * 1024]
        self.serve({"f.bin": data})
        self.server.route(self.file_path("f.bin"), support.first_then(support.drip(data, 64, 2.0), support.ranged(data)))
        install = Install(self.base)
        result = install.run("--console", "--no-launch")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertEqual(data, install.file("f.bin").read_bytes())
        first, second = [r for r in self.server.requests if r.path == self.file_path("f.bin")]
        self.assertIsNone(first.header("Range"))
        self.assertRegex(second.header("Range") or "", r"^bytes=[1-9][0-9]*-$", "the trickled bytes are kept")
        self.assertGreaterEqual(second.time - first.time, 60, "not before a whole window")

    def test_certificate_failures(self):
        for name in ("untrusted", "wrong_host"):
            with self.subTest(name), support.FaultServer(PKI, getattr(PKI, name + "_cert"),
                                                         getattr(PKI, name + "_key")) as bad:
                result = Install(localhost(bad.url) + "/client").run("--check")
                self.assertEqual(1, result.returncode, result.stdout)
                self.assertIn("cannot fetch", result.stderr)
                self.assertEqual([], bad.requests, "no request passes a failed handshake")


class WindowMode(unittest.TestCase):
    """patcher.exe without options under Wine and Xvfb: the progress window while a slow file
    downloads, saved as screenshots; the run ends by itself with the files in place."""

    def setUp(self):
        for tool in ("Xvfb", "import"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed")
        xvfb = Xvfb(800, 600).__enter__()
        self.addCleanup(xvfb.__exit__, None, None, None)
        self.xvfb = xvfb
        self.display = xvfb.display
        self.env = dict(WINE_ENV, DISPLAY=self.display)
        # The earlier tests' wineserver and desktop process started without a display, and
        # windows of later programs would be made on that desktop, never on Xvfb.
        self.stop_wine()
        self.addCleanup(self.stop_wine)
        # The window asks for "Microsoft JhengHei" and the boxes use Wine's Tahoma; Wine has
        # neither with Chinese glyphs, so a Traditional Chinese face of the host stands in.
        for face in ("Microsoft JhengHei", "Tahoma"):
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", face,
                            "/d", "Noto Sans CJK TC", "/f"], env=self.env, capture_output=True, timeout=120)
        self.server = support.FaultServer(PKI)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)

    @staticmethod
    def stop_wine():
        subprocess.run(["wineserver", "-k"], env=WINE_ENV, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=WINE_ENV, capture_output=True, timeout=60)

    def screenshot(self, name):
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        out = ARTIFACTS / name
        subprocess.run(["import", "-display", self.display, "-window", "root", str(out)],
                       capture_output=True, timeout=30)
        return out

    def test_first_installation_refuses_a_folder_too_small_and_chooses_again(self):
        contents = {"KUV.exe": FAKE_GAME.read_bytes(), "readme.txt": b"hello"}
        self.server.route("/client/manifest.json", support.body(support.manifest_for(contents)))
        for rel, data in contents.items():
            self.server.route(f"/client/files/{rel}", support.body(data))
        download = Install(localhost(self.server.url) + "/client")  # a bare updater: a first installation
        # Where the wineserver, which opens files for its clients, sees the tmpfs too.
        small = Path(tempfile.mkdtemp(prefix="small-", dir=TMP.name))
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", small], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", small])
        roomy = Path(tempfile.mkdtemp(prefix="roomy-", dir=TMP.name))
        proc = subprocess.Popen(download.command("--no-launch"), env=self.env, cwd=TMP.name,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.kill)
        self.xvfb.keys(self.xvfb.wait_window(FIRST_INSTALL, proc, timeout=60), "Return")
        for folder in (small, roomy):
            chooser = self.xvfb.wait_window(CHOOSER, proc, timeout=60)
            self.xvfb.type(chooser, windows_path(folder))
            self.xvfb.keys(chooser, "Return")
            if folder == roomy:
                break
            box = self.xvfb.wait_window(NO_ROOM_TITLE, proc, timeout=60)
            self.xvfb.screenshot(box, ARTIFACTS / "wine-no-room-box.png")
            self.xvfb.keys(box, "Return")
        out, err = proc.communicate(timeout=60)
        self.assertEqual(0, proc.returncode, (out + err).decode(errors="replace"))
        self.assertEqual([], list(small.iterdir()), "nothing written on the volume too small")
        for rel, data in contents.items():
            self.assertEqual(data, roomy.joinpath(rel).read_bytes(), rel)

    def test_window_shows_progress_and_closes_after_the_update(self):
        slow = bytes(range(256)) * 8192  # 2 MiB, dripped over about 8 s
        contents = {"KUV.exe": FAKE_GAME.read_bytes(), "data/slow.pak": slow}
        self.server.route("/client/manifest.json", support.body(support.manifest_for(contents)))
        self.server.route("/client/files/KUV.exe", support.body(contents["KUV.exe"]))
        self.server.route("/client/files/data/slow.pak", support.drip(slow, 65536, 0.25))
        install = Install(localhost(self.server.url) + "/client")
        # An earlier installation (an empty local state): no first-installation questions.
        (install.dir / "manifest.local.json").write_text('{"files": {}}')
        proc = subprocess.Popen(install.command("--no-launch"), env=self.env, cwd=TMP.name,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.kill)
        shots = []
        deadline = time.monotonic() + 90
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(1.0)
            shots.append(self.screenshot(f"window-mode-{len(shots):02d}.png"))
        out, err = proc.communicate(timeout=30)
        self.assertEqual(0, proc.returncode, (out + err).decode(errors="replace"))
        self.assertEqual(slow, install.file("data/slow.pak").read_bytes())
        self.assertFalse(install.file("started-in.txt").exists(), "--no-launch starts nothing")
        # Some screenshot shows more than a blank screen: the window was drawn.
        colours = [subprocess.run(["identify", "-format", "%k", str(s)], capture_output=True, text=True).stdout
                   for s in shots if s.exists()]
        self.assertTrue(any(c.isdigit() and int(c) > 10 for c in colours), colours)


    def controls(self):
        """[(class, (x, y, width, height), shown, text)] of the main window's controls in the order
        they were made (heading, status, bar, second line, button), as Win32 gives them."""
        result = subprocess.run(["wine", WINDOW_TEXTS, "QuenvarPatcherWindow"], env=self.env, capture_output=True,
                                timeout=120)
        out = []
        for line in result.stdout.decode("utf-8", errors="replace").splitlines():
            cls, rect, shown, text = line.rstrip("\r").split("|", 3)
            out.append((cls, tuple(int(v) for v in rect.split()), shown == "1", text))
        return out

    def test_second_line_and_pause_button(self):
        if shutil.which("xdotool") is None:
            self.skipTest("xdotool is not installed")
        a, b = bytes(range(256)) * 12288, bytes(reversed(range(256))) * 12288  # 3 MiB each
        site = Path(tempfile.mkdtemp(prefix="site-", dir=TMP.name))
        support.publish({"KUV.exe": FAKE_GAME.read_bytes(), "data/a.pak": a, "data/b.pak": b}, site)
        with support.Nginx(site, PKI, access_log=True, limit_rate="250k", tls_protocols="TLSv1.2 TLSv1.3") as host, \
                support.ByteCounter(host.port) as counter:
            # The updater's own limit under what the host sends: WinHTTP's reads wait for it.
            install = Install(localhost(counter.url), max_download_rate=350)
            (install.dir / "manifest.local.json").write_text('{"files": {}}')
            parts = [install.file("data/a.pak.part"), install.file("data/b.pak.part")]
            proc = subprocess.Popen(install.command("--no-launch"), env=self.env, cwd=TMP.name,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(proc.kill)
            window = self.xvfb.wait_window(MAIN_TITLE, proc, timeout=120)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                shown = self.controls()
                if len(shown) == 5 and "/s" in shown[3][3] and shown[4][2]:
                    break
                time.sleep(0.3)
            heading, status, bar, detail, button = shown
            total = f"{(len(a) + len(b) + len(FAKE_GAME.read_bytes())) / 1e6:.1f} MB"
            self.assertRegex(detail[3], r"^\d+\.\d MB / " + re.escape(total) +
                             r" \u00b7 \d+(\.\d)? [KM]?B/s( \u00b7 \u5269\u9918\u7d04 \d+ \S+)?$")
            self.assertEqual(("Button", True, PAUSE), (button[0], button[2], button[3]))
            shot = self.xvfb.screenshot(window, ARTIFACTS / "wine-downloading-detail.png")
            self.assertEqual((460, 180), self.xvfb.geometry(window))
            self.assertIsNotNone(text_row_extent(2, shot), "the second line is drawn")

            x, y, width, height = button[1]
            self.xvfb.click(window, x + width // 2, y + height // 2)
            sizes = support.assert_paused(self, counter, parts, (a, b))
            shown = self.controls()
            self.assertEqual((PAUSED, RESUME), (shown[1][3], shown[4][3]))
            self.xvfb.screenshot(window, ARTIFACTS / "wine-paused.png")
            self.assertEqual((460, 180), self.xvfb.geometry(window))

            self.xvfb.click(window, x + width // 2, y + height // 2)
            out, err = proc.communicate(timeout=120)
            logged = host.logged()
        self.assertEqual(0, proc.returncode, (out + err).decode(errors="replace"))
        self.assertEqual(a, install.file("data/a.pak").read_bytes())
        self.assertEqual(b, install.file("data/b.pak").read_bytes())
        for rel, size in (("a.pak", sizes[0]), ("b.pak", sizes[1])):
            asked = [(st, rng) for st, _, request, rng in logged if f"/files/data/{rel} " in request]
            self.assertEqual((206, f"bytes={size}-"), asked[-1], f"{rel} continued from its .part: {asked}")

    def test_long_path_keeps_the_window_size_and_the_status_fits(self):
        if shutil.which("xdotool") is None:
            self.skipTest("xdotool is not installed")
        rel = "d" * 96 + "/" + "e" * 95 + "/big.pak"
        self.assertEqual(200, len(rel))
        slow = bytes(range(256)) * 8192  # 2 MiB, dripped over about 8 s
        contents = {"KUV.exe": FAKE_GAME.read_bytes(), rel: slow}
        self.server.route("/client/manifest.json", support.body(support.manifest_for(contents)))
        self.server.route("/client/files/KUV.exe", support.body(contents["KUV.exe"]))
        self.server.route("/client/files/" + rel, support.drip(slow, 65536, 0.25))
        install = Install(localhost(self.server.url) + "/client")
        (install.dir / "manifest.local.json").write_text('{"files": {}}')
        proc = subprocess.Popen(install.command("--no-launch"), env=self.env, cwd=TMP.name,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.kill)
        # Under Wine with no window manager, the X window is the client area.
        window = self.xvfb.wait_window(MAIN_TITLE, proc, timeout=120)
        part = install.file(rel + ".part")
        deadline = time.monotonic() + 60
        while not (part.exists() and part.stat().st_size >= 2 ** 20) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(part.exists(), "the long-path file is downloading")
        # The status names the file of the latest progress report, and the small file's may be
        # on screen a moment longer: shots are taken until the long path shows or the file is done.
        while True:
            shot = self.xvfb.screenshot(window, ARTIFACTS / "long-path.png")
            self.assertEqual((460, 180), self.xvfb.geometry(window))
            extent = text_row_extent(1, shot)
            if (extent and extent[1] - extent[0] > 300) or not part.exists():
                break
            time.sleep(0.2)
        self.assertIsNotNone(extent, "the status line is drawn")
        first, last = extent
        self.assertGreaterEqual(first, 10, "the text stays within the label")
        self.assertLessEqual(last, 450, "the text stays within the label")
        self.assertGreater(last - first, 300, "the line is cut to what fits, not emptied")
        out, err = proc.communicate(timeout=120)
        self.assertEqual(0, proc.returncode, (out + err).decode(errors="replace"))
        self.assertEqual(slow, install.file(rel).read_bytes())


if __name__ == "__main__":
    unittest.main()
