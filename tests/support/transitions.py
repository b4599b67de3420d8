"""Release transitions, shared by the Linux suite and the one under Wine: release 1 is installed,
release 2 published, the updater run, then the folder and the next run checked.

A test class mixes in ``ReleaseTransitions`` and provides ``self.site`` (the folder the static
host serves), ``new_install()`` (a fresh install folder with the updater, an object with
``run(*args)``, ``file(rel)``, ``local_state()`` and ``dir``), ``UPDATER`` (the updater's file
name), ``updater_bytes()`` (the shipped updater) and ``assert_updater_replaced(install)`` for
what the platform does beyond the bytes after a self-update.
"""

import json
from dataclasses import dataclass, field
from pathlib import Path

from .release import canonical_json, publish

UPDATED = "\u66f4\u65b0\u5b8c\u6210\u3002"              # 更新完成。
CURRENT = "\u5df2\u662f\u6700\u65b0\u7248\u672c\u3002"  # 已是最新版本。
REMOVED = "\u79fb\u9664\u820a\u6a94 "                   # 移除舊檔 {rel}
REFUSED_PATH = "manifest.json \u542b\u6709\u4e0d\u5141\u8a31\u7684\u8def\u5f91\uff1a"  # manifest.json 含有不允許的路徑：
MISMATCH = "\u4e0b\u8f09\u6821\u9a57\u5931\u6557\uff08sha256 \u4e0d\u7b26\uff09\uff1a"  # 下載校驗失敗（sha256 不符）：
KEEP = {"keep.txt": b"kept\n"}


@dataclass
class Transition:
    desc: str
    first: dict
    second: dict
    removed: tuple = ()      # the "移除舊檔" lines of the update, in order
    applied: bool = True     # False: nothing to do, and the local state keeps release 1's bytes
    before: str = ""         # a file the player deleted before the update
    replaces_updater: bool = False
    check_says: str = ""     # a line of --check before the update


@dataclass
class Refusal:
    desc: str
    second: dict
    message: str
    launch_exe: str = "KUV.exe"
    edit: object = None      # changes the manifest (a dict) before it is published
    kept: dict = field(default_factory=dict)  # files that must keep their bytes


def upper_case_digest(manifest):
    entry = manifest["files"]["new.txt"]
    entry["sha256"] = entry["sha256"].upper()


def size_off_by_one(manifest):
    manifest["files"]["new.txt"]["size"] += 1


def key_inside_new_txt(manifest):
    manifest["files"]["new.txt/y"] = dict(manifest["files"]["new.txt"])


class ReleaseTransitions:
    def publish(self, contents, launch_exe="KUV.exe", edit=None):
        publish(contents, self.site, launch_exe=launch_exe)
        if edit:
            manifest = json.loads((self.site / "manifest.json").read_bytes())
            edit(manifest)
            (self.site / "manifest.json").write_bytes(canonical_json(manifest))
        return (self.site / "manifest.json").read_bytes()

    def install_release_1(self, first):
        manifest = self.publish(first)
        inst = self.new_install()
        result = inst.run("--console", "--no-launch")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertEqual(manifest, inst.local_state())
        return inst

    def transitions(self):
        new_updater = self.updater_bytes() + b"\0release 2"
        return [
            Transition("file to folder", {"maps": b"old map", **KEEP}, {"maps/a.dat": b"A", **KEEP}, ("maps",)),
            Transition("folder to file", {"data/x": b"x", "data/sub/y": b"y", **KEEP}, {"data": b"D", **KEEP},
                       ("data/sub/y", "data/x")),
            Transition("a folder named like a download file, then that file",
                       {"big.bin.part/x": b"x", **KEEP}, {"big.bin": b"B", **KEEP}, ("big.bin.part/x",)),
            Transition("drop only", {"old.txt": b"old", **KEEP}, dict(KEEP), ("old.txt",),
                       check_says="\u9700\u8981\u66f4\u65b0\uff1a\u79fb\u9664 1 \u500b\u820a\u6a94\u3002"),  # 需要更新：移除 1 個舊檔。
            Transition("drop of a file the player deleted: nothing to do", {"old.txt": b"old", **KEEP}, dict(KEEP),
                       applied=False, before="old.txt"),
            Transition("self-update", dict(KEEP), {self.UPDATER: new_updater, **KEEP}, replaces_updater=True),
            Transition("a release that drops the updater never deletes it", {self.UPDATER: new_updater, **KEEP},
                       dict(KEEP), applied=False),
        ]

    def test_release_transitions(self):
        for t in self.transitions():
            with self.subTest(t.desc):
                inst = self.install_release_1(t.first)
                state_1 = inst.local_state()
                if t.before:
                    inst.file(t.before).unlink()
                manifest = self.publish(t.second)
                check = inst.run("--check")
                self.assertEqual(10 if t.applied else 0, check.returncode, check.stdout + check.stderr)
                self.assertIn(t.check_says, check.stdout)
                result = inst.run("--console", "--no-launch")
                self.assertEqual(0, result.returncode, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual([REMOVED + rel for rel in t.removed], [l for l in lines if l.startswith(REMOVED)])
                self.assertEqual(UPDATED if t.applied else CURRENT, lines[-1])
                for rel, data in t.second.items():
                    self.assertEqual(data, inst.file(rel).read_bytes(), rel)
                for rel in set(t.first) - set(t.second):
                    if rel == self.UPDATER:
                        self.assertEqual(t.first[rel], inst.file(rel).read_bytes(), "the updater stays")
                    else:
                        self.assertFalse(inst.file(rel).is_file(), rel)
                self.assertEqual(manifest if t.applied else state_1, inst.local_state())
                if t.replaces_updater:
                    self.assert_updater_replaced(inst)
                again = inst.run("--check")
                self.assertEqual(0, again.returncode, again.stdout + again.stderr)
                self.assertIn(CURRENT, again.stdout)
                self.assertEqual([], [p.name for p in inst.dir.rglob("*.part")])

    def refusals(self):
        return [
            Refusal("the configuration as a key", {"patch_config.json": b"{}"}, REFUSED_PATH + "patch_config.json",
                    kept={"patch_config.json": None}),
            Refusal("the local state as a key", {"manifest.local.json": b"{}"}, REFUSED_PATH + "manifest.local.json"),
            Refusal("the local state's temporary file", {"manifest.local.json.tmp": b"{}"},
                    REFUSED_PATH + "manifest.local.json.tmp"),
            Refusal("the lock file", {".patcher.lock": b""}, REFUSED_PATH + ".patcher.lock"),
            Refusal("a folder in place of the configuration", {"patch_config.json/x": b""},
                    REFUSED_PATH + "patch_config.json/x", kept={"patch_config.json": None}),
            Refusal("the updater as the game", {}, REFUSED_PATH + self.UPDATER, launch_exe=self.UPDATER),
            Refusal("a digest in upper case", {},
                    "new.txt \u7684 sha256 \u4e0d\u662f 64 \u500b\u5c0f\u5beb\u5341\u516d\u9032\u4f4d\u6578\u5b57\u3002",
                    edit=upper_case_digest),  # new.txt 的 sha256 不是 64 個小寫十六進位數字。
            Refusal("a size that is not the body's length", {}, MISMATCH + "new.txt", edit=size_off_by_one),
            Refusal("a character Windows forbids", {"what?.txt": b"?"}, REFUSED_PATH + "what?.txt"),
            Refusal("a download file beside its file", {"new.txt.part": b"p"},
                    REFUSED_PATH + "new.txt \u8207 new.txt.part"),  # 與
            Refusal("a file that is also a folder", {}, REFUSED_PATH + "new.txt \u8207 new.txt/y",
                    edit=key_inside_new_txt),
            Refusal("a folder named like a download file", {"new.txt.part/x": b"p"},
                    REFUSED_PATH + "new.txt \u8207 new.txt.part/x"),
        ]

    def test_refused_releases(self):
        """Refused before anything is downloaded (the size: when its file is verified); the
        install stays as release 1 left it, and so does the next run."""
        for r in self.refusals():
            with self.subTest(r.desc):
                inst = self.install_release_1(KEEP)
                state_1 = inst.local_state()
                kept = {rel: inst.file(rel).read_bytes() for rel in r.kept}
                self.publish({**KEEP, "new.txt": b"new\n", **r.second}, launch_exe=r.launch_exe, edit=r.edit)
                for _ in range(2):
                    result = inst.run("--console", "--no-launch")
                    self.assertEqual(1, result.returncode, result.stdout + result.stderr)
                    self.assertIn(r.message, result.stderr)
                    self.assertFalse(inst.file("new.txt").exists())
                    self.assertEqual([], [p.name for p in inst.dir.rglob("*.part")])
                    self.assertEqual(state_1, inst.local_state())
                    for rel, data in kept.items():
                        self.assertEqual(data, inst.file(rel).read_bytes(), rel)
