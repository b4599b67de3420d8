"""Window mode of the shipped updater in a real GTK window on Xvfb, driven like a player would."""

import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402
from xdisplay import Xvfb, text_row_extent  # noqa: E402

BIN_DIR = Path(os.environ.get("PATCHER_BIN_DIR", ""))
PATCHER = BIN_DIR / "patcher"
ARTIFACTS = Path(os.environ.get("PATCHER_ARTIFACT_DIR", tempfile.gettempdir()))

MAIN_TITLE = "Quenvar Online \u2014 \u66f4\u65b0\u7a0b\u5f0f"   # Quenvar Online — 更新程式
FIRST_INSTALL = "\u9996\u6b21\u5b89\u88dd"                      # 首次安裝
CHOOSER = "\u9078\u64c7\u904a\u6232\u5b89\u88dd\u8cc7\u6599\u593e"  # 選擇遊戲安裝資料夾
NO_ROOM = "\u78c1\u789f\u7a7a\u9593\u4e0d\u8db3"                 # 磁碟空間不足
FAILED = "\u66f4\u65b0\u5931\u6557"                             # 更新失敗
LAUNCH_FAILED = "\u555f\u52d5\u5931\u6557"                      # 啟動失敗
UPDATED = "\u66f4\u65b0\u5b8c\u6210\u3002"                      # 更新完成。

GAME = b"#!/bin/sh\npwd > started-in.txt\n"
RELEASE = {
    "KUV.sh": GAME,
    "readme.txt": b"hello\n",
    "\u8cc7\u6599/map.dat": b"m" * 3000,
}
BIG = bytes(range(256)) * (8 * 4096)  # 8 MiB: eight progress chunks of 1 MiB


def setUpModule():
    if not PATCHER.exists():
        raise unittest.SkipTest(f"{PATCHER} not built")
    for tool in ("Xvfb", "xdotool", "import", "convert", "xprop", "nginx"):
        if shutil.which(tool) is None:
            raise unittest.SkipTest(f"{tool} is not installed")
    global TMP, PKI, X
    TMP = tempfile.TemporaryDirectory(prefix="patcher-window-")
    PKI = support.Pki(Path(TMP.name) / "pki")
    X = Xvfb()
    X.__enter__()


def tearDownModule():
    X.__exit__(None, None, None)
    TMP.cleanup()


def base_env():
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env["LANG"] = "C.UTF-8"
    # The folder chooser records recent folders under HOME: keep that out of the real one.
    env["HOME"] = str(Path(TMP.name) / "home")
    Path(env["HOME"]).mkdir(exist_ok=True)
    return env


def new_folder(prefix):
    return Path(tempfile.mkdtemp(prefix=prefix, dir=TMP.name))


def bare_updater(base_url):
    """A folder holding only the updater and the configuration that names the host."""
    folder = new_folder("download-")
    shutil.copy2(PATCHER, folder / "patcher")
    (folder / "patch_config.json").write_text(json.dumps({"base_url": base_url, "channel": "beta"}))
    return folder


def installed(base_url, contents, launch_exe="KUV.sh"):
    """An install folder already holding `contents` as its applied release."""
    folder = bare_updater(base_url)
    support.write_client(folder, contents)
    (folder / "manifest.local.json").write_bytes(support.manifest_for(contents, launch_exe))
    if (folder / launch_exe).exists():
        (folder / launch_exe).chmod(0o755)
    return folder


def start(folder, *args, display=True):
    env = X.client_env(base_env()) if display else {k: v for k, v in base_env().items()
                                                     if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    proc = subprocess.Popen(support.trusting(PKI, [folder / "patcher", *args]), env=env, cwd=TMP.name,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return proc


def finish(test, proc, timeout=60):
    """Waits for the updater to end; returns (status, stdout, stderr)."""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        test.fail(f"the updater did not end within {timeout} s\n{out}\n{err}")
    return proc.returncode, out, err


def wait_for(condition, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def game_started_in(folder, timeout=10.0):
    marker = folder / "started-in.txt"
    wait_for(lambda: marker.exists() and marker.read_text().strip(), timeout, "the game to start")
    return marker.read_text().strip()


def bar_fill(pixels):
    """The extent (first x, last x) of the bar's highlight colour on the row where it is widest,
    or None. The highlight is the theme's blue; nothing else in the window is blue."""
    width, height, rgb = pixels
    best = None
    for y in range(height):
        xs = [x for x in range(width)
              if rgb[3 * (y * width + x) + 2] > 150
              and rgb[3 * (y * width + x) + 2] > rgb[3 * (y * width + x)] + 60]
        if xs and (best is None or len(xs) > best[1] - best[0] + 1):
            best = (xs[0], xs[-1])
    return best


class WindowMode(unittest.TestCase):
    def setUp(self):
        self.site = new_folder("site-")
        support.publish(RELEASE, self.site, launch_exe="KUV.sh")
        self.nginx = support.Nginx(self.site, PKI)
        self.nginx.__enter__()
        self.addCleanup(self.nginx.__exit__, None, None, None)

    def kill_on_cleanup(self, proc):
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))

    def test_unsigned_release_is_refused_when_keys_are_configured(self):
        key = support.ReleaseKey(new_folder("keys-"), "release")
        folder = installed(self.nginx.url, {"KUV.sh": RELEASE["KUV.sh"]})
        config = json.loads((folder / "patch_config.json").read_text())
        (folder / "patch_config.json").write_text(json.dumps(dict(config, release_keys=[key.public])))
        proc = start(folder, "--no-launch")
        self.kill_on_cleanup(proc)
        box = X.wait_window(FAILED, proc)
        X.keys(box, "Return")
        status, out, err = finish(self, proc)
        self.assertEqual(0, status, err)
        self.assertEqual(["KUV.sh", "manifest.local.json", "patch_config.json", "patcher"],
                         sorted(p.name for p in folder.iterdir()), "nothing downloaded")

    def test_up_to_date_client_starts_the_game_and_closes(self):
        # The manifest is held back for a while, so that the window is surely up while the run
        # checks, however loaded the machine is; up to date, it closes on its own.
        with support.FaultServer(PKI) as server:
            server.route("/c/manifest.json", support.stall(2.0, support.manifest_for(RELEASE, "KUV.sh")))
            folder = installed(server.url + "/c", RELEASE)
            proc = start(folder)
            self.kill_on_cleanup(proc)
            X.wait_window(MAIN_TITLE, proc)
            status, out, err = finish(self, proc)
        self.assertEqual(0, status, err)
        self.assertEqual(str(folder), game_started_in(folder))
        self.assertEqual([], X.windows(MAIN_TITLE))

    def test_fresh_install_through_the_dialogs(self):
        download = bare_updater(self.nginx.url + "/")
        chosen = Path(TMP.name) / "games" / "Quenvar Online"
        chosen.parent.mkdir(exist_ok=True)
        proc = start(download)
        self.kill_on_cleanup(proc)

        info = X.wait_window(FIRST_INSTALL, proc)
        self.assertEqual([], X.windows(MAIN_TITLE), "the main window is hidden during first installation")
        X.screenshot(info, ARTIFACTS / "first-install-box.png")
        X.keys(info, "Return")
        chooser = X.wait_window(CHOOSER, proc)
        X.keys(chooser, "ctrl+l")
        X.type(chooser, str(chosen.parent / "." / "x" / ".." / chosen.name))  # a new folder, named
        X.screenshot(chooser, ARTIFACTS / "folder-chooser.png")
        X.keys(chooser, "Return")

        status, out, err = finish(self, proc)
        self.assertEqual(0, status, err)
        for rel, data in RELEASE.items():
            self.assertEqual(data, chosen.joinpath(*rel.split("/")).read_bytes(), rel)
        self.assertEqual((self.site / "manifest.json").read_bytes(), (chosen / "manifest.local.json").read_bytes())
        self.assertEqual(support.canonical_json({"app_name": "Quenvar Online", "base_url": self.nginx.url + "/",
                                                 "launch_exe": "KUV.exe"}),
                         (chosen / "patch_config.json").read_bytes())
        copy, original = chosen / "patcher", download / "patcher"
        self.assertEqual(original.read_bytes(), copy.read_bytes())
        self.assertEqual(stat.S_IMODE(original.stat().st_mode), stat.S_IMODE(copy.stat().st_mode))
        self.assertEqual(original.stat().st_mtime_ns, copy.stat().st_mtime_ns)
        self.assertEqual(["patch_config.json", "patcher"], sorted(p.name for p in download.iterdir()),
                         "nothing is written beside the bare executable")
        self.assertEqual(str(chosen), game_started_in(chosen))

    def test_a_folder_too_small_for_the_release_is_refused_and_another_chosen(self):
        download = bare_updater(self.nginx.url + "/")
        # The tmpfs where the updater's own mount namespace, made at its start, sees it too.
        small = new_folder("small-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", small], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", small])
        chosen = new_folder("roomy-") / "Quenvar Online"
        proc = start(download)
        self.kill_on_cleanup(proc)

        X.keys(X.wait_window(FIRST_INSTALL, proc), "Return")
        for folder in (small / "Quenvar Online", chosen):
            chooser = X.wait_window(CHOOSER, proc)
            X.keys(chooser, "ctrl+l")
            X.type(chooser, str(folder))
            X.keys(chooser, "Return")
            if folder == chosen:
                break
            box = X.wait_window(NO_ROOM, proc)  # the release and the room kept free: 64 MiB
            X.screenshot(box, ARTIFACTS / "no-room-box.png")
            self.assertEqual([], X.windows(MAIN_TITLE))
            X.keys(box, "Return")

        status, out, err = finish(self, proc)
        self.assertEqual(0, status, err)
        # The chooser itself makes the folder it was told to create; nothing is written into it.
        self.assertEqual([], [p for p in small.rglob("*") if not p.is_dir()], "nothing written on the small volume")
        for rel, data in RELEASE.items():
            self.assertEqual(data, chosen.joinpath(*rel.split("/")).read_bytes(), rel)

    def test_game_that_cannot_start_shows_the_launch_box(self):
        folder = installed(self.nginx.url, RELEASE)
        # Bytes no system can run, of the listed size so that nothing is fetched again (the
        # updater sets the execute permission itself, so a missing one no longer stops a start).
        game = folder / "KUV.sh"
        game.write_bytes(bytes(game.stat().st_size))
        proc = start(folder)
        self.kill_on_cleanup(proc)
        box = X.wait_window(LAUNCH_FAILED, proc)
        X.keys(box, "Return")
        status, out, err = finish(self, proc)
        self.assertEqual(0, status, err)
        self.assertFalse((folder / "started-in.txt").exists())

    def test_cancelled_chooser_writes_nothing(self):
        download = bare_updater(self.nginx.url)
        home = Path(base_env()["HOME"])
        def files():  # the toolkit keeps its own settings under HOME; the updater writes nowhere
            return sorted(str(p) for p in Path(TMP.name).rglob("*") if home not in p.parents and p != home)
        before = files()
        proc = start(download)
        self.kill_on_cleanup(proc)
        X.keys(X.wait_window(FIRST_INSTALL, proc), "Return")
        X.keys(X.wait_window(CHOOSER, proc), "Escape")
        status, out, err = finish(self, proc)
        self.assertEqual(0, status, err)
        self.assertEqual("", out)
        self.assertEqual(before, files())
        self.assertEqual([], X.windows(MAIN_TITLE))

    def test_no_display_falls_back_to_console_mode(self):
        folder = installed(self.nginx.url, {"readme.txt": b"old\n"})
        proc = start(folder, "--no-launch", display=False)
        self.kill_on_cleanup(proc)
        status, out, err = finish(self, proc)
        self.assertEqual(0, status, err)
        self.assertIn(UPDATED, out)
        self.assertEqual("", err, "no word about the window")
        self.assertEqual(RELEASE["readme.txt"], (folder / "readme.txt").read_bytes())


class Repair(unittest.TestCase):
    """--verify in the window: a sparse file of several GiB takes seconds to hash, so the bar can
    be looked at while it does."""

    def kill_on_cleanup(self, proc):
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))

    def test_hashing_shows_the_determinate_bar(self):
        site = new_folder("site-")
        support.publish(RELEASE, site, launch_exe="KUV.sh")
        doc = json.loads(support.manifest_for(RELEASE, "KUV.sh"))
        huge = 6 << 30
        # No file has this hash: hashing finds the file damaged, and its download then fails
        # (the host has no such file), which ends the run with the error box.
        doc["files"]["data/huge.pak"] = {"sha256": "0" * 64, "size": huge}
        manifest = support.canonical_json(doc)
        (site / "manifest.json").write_bytes(manifest)
        with support.Nginx(site, PKI) as host:
            folder = installed(host.url, RELEASE)
            (folder / "data").mkdir()
            with open(folder / "data" / "huge.pak", "wb") as f:
                f.truncate(huge)
            (folder / "manifest.local.json").write_bytes(manifest)
            proc = start(folder, "--verify", "--no-launch")
            self.kill_on_cleanup(proc)
            window = X.wait_window(MAIN_TITLE, proc)
            seen = []
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and proc.poll() is None and not X.windows(FAILED):
                fill = bar_fill(X.screenshot(window, ARTIFACTS / "verifying.png"))
                seen.append(fill)
                # From the bar's left end, past an animation block and short of the end.
                if fill and abs(fill[0] - 30) <= 3 and 0.3 < (fill[1] - fill[0] + 1) / 400 < 0.97:
                    break
            else:
                self.fail(f"no screenshot showed a part-filled determinate bar: {seen}")
            box = X.wait_window(FAILED, proc, timeout=120)
            X.keys(box, "Return")
            status, out, err = finish(self, proc)
        self.assertEqual(0, status, err)
        self.assertEqual(RELEASE["readme.txt"], (folder / "readme.txt").read_bytes())


class ThrottledDownload(unittest.TestCase):
    """The release's big file trickles in, so the window can be looked at while it downloads."""

    def setUp(self):
        self.server = support.FaultServer(PKI)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        contents = dict(RELEASE, **{"data/big.pak": BIG})
        self.server.route("/c/manifest.json", support.body(support.manifest_for(contents, "KUV.sh")))
        for rel, data in contents.items():
            from urllib.parse import quote
            behaviour = (support.drip(data, 256 * 1024, 0.15) if rel == "data/big.pak" else support.body(data))
            self.server.route("/c/files/" + quote(rel.encode("utf-8"), safe="/-._~"), behaviour)
        self.folder = installed(self.server.url + "/c", {"KUV.sh": GAME, "old.txt": b"dropped\n"})
        self.part = self.folder / "data" / "big.pak.part"

    def kill_on_cleanup(self, proc):
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))

    def test_update_shows_the_determinate_bar_and_percentage(self):
        proc = start(self.folder, "--no-launch")
        self.kill_on_cleanup(proc)
        window = X.wait_window(MAIN_TITLE, proc)
        self.assertEqual((460, 180), X.geometry(window))
        hints = X.size_hints(window)
        self.assertIn("minimum size: 460 by 180", hints)
        self.assertIn("maximum size: 460 by 180", hints)

        wait_for(lambda: self.part.exists() and self.part.stat().st_size >= 3 * 2 ** 20, what="3 MiB downloaded")
        small = sum(len(d) for rel, d in RELEASE.items() if rel != "KUV.sh")  # needed besides big.pak
        total = len(BIG) + small
        # The window draws at its next poll: look until the bar shows at least two chunks.
        deadline = time.monotonic() + 5
        while True:
            shown = X.screenshot(window, ARTIFACTS / "downloading.png")
            received = self.part.stat().st_size if self.part.exists() else len(BIG)
            fill = bar_fill(shown)
            if fill and (fill[1] - fill[0] + 1) / 400 > 2 * 2 ** 20 / total or time.monotonic() > deadline:
                break
        self.assertIsNotNone(fill, "the bar shows a highlight")
        first, last = fill
        self.assertLessEqual(abs(first - 30), 3, f"a determinate bar fills from its left end: {fill}")
        fraction = (last - first + 1) / 400
        self.assertGreater(fraction, 2 * 2 ** 20 / total, f"wider than an animation block: {fill}")
        self.assertLessEqual(fraction, (received + small) / total + 0.02, f"no more than was received: {fill}")

        status, out, err = finish(self, proc)
        self.assertEqual(0, status, err)
        self.assertEqual(BIG, (self.folder / "data" / "big.pak").read_bytes())
        self.assertFalse((self.folder / "old.txt").exists())
        self.assertFalse((self.folder / "started-in.txt").exists(), "--no-launch starts nothing")

    def test_second_window_finds_the_folder_locked(self):
        first = start(self.folder, "--no-launch")
        self.kill_on_cleanup(first)
        X.wait_window(MAIN_TITLE, first)
        wait_for(lambda: self.part.exists(), what="the first run to download")
        second = start(self.folder, "--no-launch")
        self.kill_on_cleanup(second)
        box = X.wait_window(FAILED, second)
        X.screenshot("root", ARTIFACTS / "second-run-locked.png")
        X.keys(box, "Return")
        status, out, err = finish(self, second)
        self.assertEqual(0, status, err)
        status, out, err = finish(self, first)
        self.assertEqual(0, status, err)
        self.assertEqual(BIG, (self.folder / "data" / "big.pak").read_bytes())

    def test_closing_the_window_ends_the_program_during_a_download(self):
        proc = start(self.folder, "--no-launch")
        self.kill_on_cleanup(proc)
        window = X.wait_window(MAIN_TITLE, proc)
        wait_for(lambda: self.part.exists() and self.part.stat().st_size >= 2 ** 20, what="a chunk")
        X.close_window(window)
        status, out, err = finish(self, proc, timeout=5)
        self.assertEqual(0, status, err)
        self.assertLess(self.part.stat().st_size, len(BIG), "the download was cut off by the close")
        self.assertFalse((self.folder / "data" / "big.pak").exists())


class PauseAndResume(unittest.TestCase):
    """Two large files come slowly from nginx (its limit_rate, and the updater's own
    max_download_rate) through a byte counter: the window shows the sizes, the rate and the time
    left under the bar, and its button, reached with Tab, pauses and resumes the downloads."""

    A = bytes(range(256)) * (16 * 1024)        # 4 MiB
    B = bytes(reversed(range(256))) * (16 * 1024)

    def test_pause_stops_the_host_keeps_the_parts_and_resume_continues_them(self):
        contents = {"KUV.sh": GAME, "data/a.pak": self.A, "data/b.pak": self.B}
        site = new_folder("site-")
        support.publish(contents, site, launch_exe="KUV.sh")
        with support.Nginx(site, PKI, access_log=True, limit_rate="300k") as host, \
                support.ByteCounter(host.port) as counter:
            folder = installed(counter.url, {"KUV.sh": GAME})
            # The updater's own limit holds it under what the host sends: the held transfers
            # are paused too.
            config = json.loads((folder / "patch_config.json").read_text())
            (folder / "patch_config.json").write_text(json.dumps(dict(config, max_download_rate=400)))
            parts = [folder / "data" / "a.pak.part", folder / "data" / "b.pak.part"]
            proc = start(folder, "--no-launch")
            self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
            window = X.wait_window(MAIN_TITLE, proc)
            wait_for(lambda: all(p.exists() and p.stat().st_size >= 2 ** 20 for p in parts), what="1 MiB of each")
            # Bands of dark pixels: heading, status, the second line, the button's label. The line
            # grows by the rate and the time left once the rate spans a second.
            def second_line():
                shot = X.screenshot(window, ARTIFACTS / "downloading-detail.png")
                return text_row_extent(3, shot) and text_row_extent(2, shot)
            wait_for(lambda: (second_line() or (0, 0))[1] - (second_line() or (0, 0))[0] > 150, timeout=20,
                     what="the second line with sizes, rate and time left")
            first, last = second_line()
            self.assertEqual((460, 180), X.geometry(window))
            self.assertGreaterEqual(first, 10)
            self.assertLessEqual(last, 450)

            X.keys(window, "Escape")
            time.sleep(0.3)
            self.assertEqual([window], X.windows(MAIN_TITLE), "Escape closes nothing")
            X.keys(window, "Tab", "space")
            sizes = support.assert_paused(self, counter, parts, (self.A, self.B))
            X.screenshot(window, ARTIFACTS / "paused.png")
            self.assertEqual((460, 180), X.geometry(window))
            self.assertIsNone(proc.poll(), "paused, not ended")

            X.keys(window, "space")  # the button keeps the focus: resume
            status, out, err = finish(self, proc)
            logged = host.logged()
        self.assertEqual(0, status, err)
        for rel, data in contents.items():
            self.assertEqual(data, folder.joinpath(*rel.split("/")).read_bytes(), rel)
        self.assertEqual([], sorted(folder.rglob("*.part")))
        for rel, size in (("a.pak", sizes[0]), ("b.pak", sizes[1])):
            asked = [(st, rng) for st, _, request, rng in logged if f"/files/data/{rel} " in request]
            self.assertEqual((206, f"bytes={size}-"), asked[-1], f"{rel} continued from its .part: {asked}")


class LongPath(unittest.TestCase):
    """A file whose path is 200 characters long trickles in: the status line shows as much of
    it as fits, and the window keeps its size."""

    REL = "d" * 96 + "/" + "e" * 95 + "/big.pak"

    def setUp(self):
        self.assertEqual(200, len(self.REL))
        self.server = support.FaultServer(PKI)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        contents = {"KUV.sh": GAME, self.REL: BIG}
        self.server.route("/c/manifest.json", support.body(support.manifest_for(contents, "KUV.sh")))
        self.server.route("/c/files/KUV.sh", support.body(GAME))
        self.server.route("/c/files/" + self.REL, support.drip(BIG, 256 * 1024, 0.15))
        self.folder = installed(self.server.url + "/c", {"KUV.sh": GAME})
        self.part = self.folder.joinpath(*self.REL.split("/")).with_name("big.pak.part")

    def test_window_keeps_its_size_and_the_status_fits(self):
        proc = start(self.folder, "--no-launch")
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        window = X.wait_window(MAIN_TITLE, proc)
        wait_for(lambda: self.part.exists() and self.part.stat().st_size >= 2 * 2 ** 20, what="2 MiB downloaded")
        # The status has read the long path since the download began ("下載 (2/2) ..." and then
        # "更新中 ...% — ..."); once the window has drawn it, the window has had every chance to grow.
        wait_for(lambda: text_row_extent(1, X.screenshot(window, ARTIFACTS / "long-path.png")) is not None,
                 what="the status line drawn")
        self.assertEqual((460, 180), X.geometry(window))
        hints = X.size_hints(window)
        self.assertIn("minimum size: 460 by 180", hints)
        self.assertIn("maximum size: 460 by 180", hints)
        first, last = text_row_extent(1, X.screenshot(window, ARTIFACTS / "long-path.png"))
        self.assertGreaterEqual(first, 10, "the text stays within the label's margin")
        self.assertLessEqual(last, 450, "the text stays within the label's margin")
        self.assertGreater(last - first, 300, "the line is cut to what fits, not emptied")

        status, out, err = finish(self, proc)
        self.assertEqual(0, status, err)
        self.assertEqual(BIG, self.folder.joinpath(*self.REL.split("/")).read_bytes())


if __name__ == "__main__":
    unittest.main()
