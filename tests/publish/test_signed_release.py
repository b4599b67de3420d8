"""Signed releases end to end on Linux: publish-release makes keys and signs, nginx serves the
result, and the shipped updater (which trusts the key through release_keys) installs it or
refuses it before downloading anything."""

import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402

BIN_DIR = Path(os.environ.get("PATCHER_BIN_DIR", ""))
PUBLISH = BIN_DIR / "publish-release"
PATCHER = BIN_DIR / "patcher"
UPDATED = "\u66f4\u65b0\u5b8c\u6210\u3002"  # 更新完成。
CURRENT = "\u5df2\u662f\u6700\u65b0\u7248\u672c\u3002"  # 已是最新版本。
SIGNATURE_BAD = "manifest.json \u7c3d\u7ae0\u7121\u6548\uff1a"  # manifest.json 簽章無效：
TOO_OLD = "manifest.json \u7248\u672c\u904e\u820a\uff1a"  # manifest.json 版本過舊：
P256_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def publish(*args):
    return subprocess.run([PUBLISH, *map(str, args)], capture_output=True, text=True, timeout=120)


def setUpModule():
    if not PUBLISH.exists():
        raise unittest.SkipTest(f"{PUBLISH} not built")


class Keys(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="signed-it-")
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)

    def test_new_key_is_private_to_its_owner_and_prints_only_the_public_key(self):
        key = self.tmp / "release.pem"
        old_umask = os.umask(0)  # the file's mode must not depend on the caller's umask
        try:
            result = publish("--new-key", key)
        finally:
            os.umask(old_umask)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(0o600, stat.S_IMODE(key.stat().st_mode))
        spki = base64.b64decode(result.stdout.strip(), validate=True)
        self.assertTrue(spki.startswith(P256_SPKI_PREFIX), "a P-256 SubjectPublicKeyInfo, as release_keys takes it")
        self.assertIn(hashlib.sha256(spki).hexdigest()[:16], result.stderr)
        private = key.read_text()
        self.assertIn("PRIVATE KEY", private)
        body = "".join(line for line in private.splitlines() if not line.startswith("-----"))
        for text in (result.stdout, result.stderr):
            self.assertNotIn("PRIVATE", text)
            self.assertNotIn(body[:40], text.replace("\n", ""))

    def test_new_key_never_replaces_a_file(self):
        key = self.tmp / "release.pem"
        key.write_text("the old key")
        result = publish("--new-key", key)
        self.assertEqual(1, result.returncode)
        self.assertIn("cannot create the key file", result.stderr)
        self.assertEqual("the old key", key.read_text())

    def test_usage(self):
        for args in (["--new-key", self.tmp / "k.pem", "--app-name", "Q"], ["--new-key", self.tmp / "k.pem", "x"],
                     ["--app-name", "Q", "--launch-exe", "K", "--sequence", "-1", "c", "o"],
                     ["--app-name", "Q", "--launch-exe", "K", "--sequence", "18446744073709551616", "c", "o"],
                     ["--app-name", "Q", "--launch-exe", "K", "--expires-in", "0", "c", "o"],
                     ["--app-name", "Q", "--launch-exe", "K", "--expires-in", "1.5", "c", "o"]):
            with self.subTest(args=args):
                result = publish(*args)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn("usage: publish-release", result.stderr)
        self.assertFalse((self.tmp / "k.pem").exists())


class Signing(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="signed-it-")
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)
        self.client = self.tmp / "client"
        self.out = self.tmp / "out"
        support.write_client(self.client, {"KUV.sh": b"#!/bin/sh\n", "data/a.pak": b"a" * 100})
        self.key = self.tmp / "a.pem"
        self.public = publish("--new-key", self.key).stdout.strip()

    def publish(self, *extra):
        return publish("--app-name", "Q", "--launch-exe", "KUV.sh", *extra, self.client, self.out)

    def manifest(self):
        return json.loads((self.out / "manifest.json").read_bytes())

    def test_signed_manifest_is_canonical_and_carries_sequence_and_signatures(self):
        other = self.tmp / "b.pem"
        publish("--new-key", other)
        result = self.publish("--sign-key", self.key, "--sign-key", other, "--expires-in", "30")
        self.assertEqual(0, result.returncode, result.stderr)
        data = (self.out / "manifest.json").read_bytes()
        self.assertEqual(support.canonical_json(json.loads(data)), data, "round-trips through a canonical writer")
        manifest = json.loads(data)
        self.assertEqual(1, manifest["sequence"])
        self.assertRegex(manifest["expires"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        key_id = hashlib.sha256(base64.b64decode(self.public)).hexdigest()[:16]
        self.assertEqual(key_id, manifest["signatures"][0]["key"])
        self.assertEqual(2, len(manifest["signatures"]))
        for entry in manifest["signatures"]:
            self.assertEqual(64, len(base64.b64decode(entry["sig"], validate=True)))
        self.assertIn(f"(sequence 1, signed by {key_id}, ", result.stderr)

    def test_sequence_grows_and_a_lower_one_is_refused(self):
        self.assertEqual(0, self.publish("--sign-key", self.key).returncode)
        self.assertEqual(0, self.publish("--sign-key", self.key).returncode)
        self.assertEqual(2, self.manifest()["sequence"])
        self.assertEqual(0, self.publish("--sign-key", self.key, "--sequence", "10").returncode)
        before = (self.out / "manifest.json").read_bytes()
        for sequence in ("10", "9"):
            with self.subTest(sequence=sequence):
                result = self.publish("--sign-key", self.key, "--sequence", sequence)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(f"--sequence {sequence} is not above 10", result.stderr)
                self.assertEqual(before, (self.out / "manifest.json").read_bytes(), "the release in OUT_DIR stays")
        # An unsigned run keeps counting, so a later signed one still rises above what players have.
        self.assertEqual(0, self.publish("--unsigned").returncode)
        self.assertEqual(11, self.manifest()["sequence"])
        self.assertNotIn("signatures", self.manifest())

    def test_an_unsigned_release_over_a_signed_one_needs_unsigned(self):
        self.assertEqual(0, self.publish("--sign-key", self.key).returncode)
        before = (self.out / "manifest.json").read_bytes()
        result = self.publish()
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn("error: the release already in OUT_DIR is signed and this one would not be, so every player who "
                      "checks signatures would refuse it: sign it with --sign-key, or pass --unsigned", result.stderr)
        self.assertEqual(before, (self.out / "manifest.json").read_bytes(), "the signed release stays")
        self.assertEqual(0, self.publish("--unsigned").returncode)
        self.assertNotIn("signatures", self.manifest())
        self.assertEqual(2, self.manifest()["sequence"])
        result = self.publish("--unsigned", "--sign-key", self.key)
        self.assertEqual(2, result.returncode, result.stderr)
        self.assertIn("--unsigned and --sign-key cannot be given together", result.stderr)

    def test_an_unreadable_manifest_in_out_dir_needs_a_sequence_to_sign_after(self):
        self.out.mkdir()
        (self.out / "manifest.json").write_bytes(b'{"sequence": 41, "files": {')  # cut short
        result = self.publish("--sign-key", self.key)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn(f"error: the manifest already in OUT_DIR cannot be read ('{self.out / 'manifest.json'}' is not a "
                      "manifest: invalid JSON", result.stderr)
        self.assertIn("pass --sequence N above the last one published", result.stderr)
        self.assertFalse((self.out / "files").exists(), "refused before any work")
        result = self.publish("--sign-key", self.key, "--sequence", "42")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(42, self.manifest()["sequence"])

    def test_unsigned_release_has_no_signing_members(self):
        self.assertEqual(0, self.publish().returncode)
        self.assertEqual({"app_name", "files", "launch_exe", "objects", "schema", "version"}, set(self.manifest()))

    def test_unusable_key_files_fail_before_hashing(self):
        p384 = support.ReleaseKey(self.tmp, "p384", curve="P-384")
        (self.tmp / "garbage.pem").write_text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
        for key, message in ((self.tmp / "missing.pem", "cannot open the key file"),
                             (self.tmp / "garbage.pem", "not an unencrypted PEM private key"),
                             (p384.pem, "not an ECDSA P-256 key")):
            with self.subTest(key=key.name):
                result = self.publish("--sign-key", key)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse((self.out / "manifest.json").exists())


class UpdaterAgainstSignedRelease(unittest.TestCase):
    """publish-release --sign-key, nginx, and the shipped updater with release_keys."""

    def setUp(self):
        if not PATCHER.exists():
            self.skipTest(f"{PATCHER} not built")
        tmp = tempfile.TemporaryDirectory(prefix="signed-it-")
        self.addCleanup(tmp.cleanup)
        self.tmp = Path(tmp.name)
        self.site = self.tmp / "site"
        self.key = self.tmp / "release.pem"
        self.public = publish("--new-key", self.key).stdout.strip()
        self.install = self.tmp / "install"
        self.install.mkdir()
        shutil.copy2(PATCHER, self.install / "patcher")
        self.pki = support.Pki(self.tmp / "pki")
        self.nginx = support.Nginx(self.site, self.pki)
        self.site.mkdir()
        self.nginx.__enter__()
        self.addCleanup(self.nginx.__exit__, None, None, None)
        (self.install / "patch_config.json").write_text(
            json.dumps({"base_url": self.nginx.url, "release_keys": [self.public]}))

    def release(self, contents, *extra):
        client = self.tmp / "client"
        shutil.rmtree(client, ignore_errors=True)
        support.write_client(client, contents)
        result = publish("--app-name", "Q", "--launch-exe", "KUV.sh", "--sign-key", self.key, *extra, client,
                         self.site)
        self.assertEqual(0, result.returncode, result.stderr)

    def run_patcher(self, *args):
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        return subprocess.run(support.trusting(self.pki, [self.install / "patcher", *args]),
                              env=dict(env, LANG="C.UTF-8"), capture_output=True, text=True, timeout=120)

    def assert_refused(self, message):
        for mode in (["--check"], ["--console", "--no-launch"]):
            with self.subTest(mode=mode):
                run = self.run_patcher(*mode)
                self.assertEqual(1, run.returncode, run.stdout + run.stderr)
                self.assertEqual([message], [line for line in run.stderr.splitlines() if line], run.stderr)

    def test_installs_a_signed_release_and_refuses_a_tampered_or_replayed_one(self):
        self.release({"KUV.sh": b"#!/bin/sh\n", "a.pak": b"one"})
        first = (self.site / "manifest.json").read_bytes()
        self.release({"KUV.sh": b"#!/bin/sh\n", "a.pak": b"two"})
        second = json.loads((self.site / "manifest.json").read_bytes())
        self.assertEqual("sha256", second["objects"])
        run = self.run_patcher("--console", "--no-launch")
        self.assertEqual(0, run.returncode, run.stdout + run.stderr)
        self.assertIn(UPDATED, run.stdout)
        self.assertEqual((self.site / "manifest.json").read_bytes(), (self.install / "manifest.local.json").read_bytes(),
                         "the local state is the signed manifest as received")
        installed = {p.name: p.read_bytes() for p in self.install.iterdir()}

        # The host swaps in a file of its own and fixes the manifest's hash: the signature breaks.
        manifest = json.loads((self.site / "manifest.json").read_bytes())
        (self.site / "files" / "a.pak").write_bytes(b"evil")
        manifest["files"]["a.pak"] = {"sha256": hashlib.sha256(b"evil").hexdigest(), "size": 4}
        (self.site / "manifest.json").write_bytes(support.canonical_json(manifest))
        key_id = manifest["signatures"][0]["key"]
        self.assert_refused(f"{SIGNATURE_BAD}\u91d1\u9470 {key_id} \u7684\u7c3d\u7ae0\u8207\u5167\u5bb9\u4e0d\u7b26\u3002")

        # The host serves the older signed release again: its signature holds, its sequence is lower.
        (self.site / "manifest.json").write_bytes(first)
        (self.site / "files" / "a.pak").write_bytes(b"one")
        self.assert_refused(f"{TOO_OLD}sequence 1 \u4f4e\u65bc\u5df2\u5b89\u88dd\u7684 2\u3002")

        # The host takes the objects member out, or names them otherwise: the signature covers it.
        for objects in (None, "sha1"):
            with self.subTest(objects=objects):
                changed = {k: v for k, v in second.items() if k != "objects"}
                if objects:
                    changed["objects"] = objects
                (self.site / "manifest.json").write_bytes(support.canonical_json(changed))
                self.assert_refused(f"{SIGNATURE_BAD}\u91d1\u9470 {key_id} \u7684\u7c3d\u7ae0\u8207\u5167\u5bb9\u4e0d\u7b26\u3002")

        # The host drops the signature.
        del manifest["signatures"]
        (self.site / "manifest.json").write_bytes(support.canonical_json(manifest))
        self.assert_refused(f"{SIGNATURE_BAD}\u6c92\u6709\u7c3d\u7ae0\u3002")

        self.assertEqual(installed, {p.name: p.read_bytes() for p in self.install.iterdir()},
                         "nothing downloaded or removed")
        self.assertEqual([], [n for n in os.listdir(self.install) if n.endswith(".part")])

    def test_a_release_with_nothing_to_fetch_is_recorded_so_an_older_one_is_refused(self):
        five = {"KUV.sh": b"#!/bin/sh\n", "a.pak": b"five"}
        self.release(five, "--sequence", "5")
        self.assertEqual(0, self.run_patcher("--console", "--no-launch").returncode)
        self.release({"KUV.sh": b"#!/bin/sh\n", "a.pak": b"six"})  # the player does not run it
        six = self.tmp / "site-6"
        shutil.copytree(self.site, six)
        self.release(five)  # 7, with 5's files
        state = self.install / "manifest.local.json"
        state_5 = state.read_bytes()

        check = self.run_patcher("--check")
        self.assertEqual(0, check.returncode, check.stdout + check.stderr)
        self.assertIn(CURRENT, check.stdout)
        self.assertEqual(state_5, state.read_bytes(), "--check writes nothing")

        run = self.run_patcher("--console", "--no-launch")
        self.assertEqual(0, run.returncode, run.stdout + run.stderr)
        self.assertEqual(CURRENT, run.stdout.splitlines()[-1])
        self.assertEqual((self.site / "manifest.json").read_bytes(), state.read_bytes(),
                         "the local state is release 7 as received")
        recorded = state.stat()
        self.assertEqual(0, self.run_patcher("--console", "--no-launch").returncode)
        self.assertEqual((recorded.st_ino, recorded.st_mtime_ns), (state.stat().st_ino, state.stat().st_mtime_ns),
                         "an up-to-date run does not write it again")

        # The host serves release 6 again: its signature holds, its sequence is below the one recorded.
        shutil.rmtree(self.site / "files")
        shutil.copytree(six / "files", self.site / "files")
        shutil.copy(six / "manifest.json", self.site / "manifest.json")
        self.assert_refused(f"{TOO_OLD}sequence 6 \u4f4e\u65bc\u5df2\u5b89\u88dd\u7684 7\u3002")
        self.assertEqual(b"five", (self.install / "a.pak").read_bytes())


if __name__ == "__main__":
    unittest.main()
