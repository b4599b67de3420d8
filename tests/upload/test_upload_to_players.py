"""End to end: publish-release --upload into the Swift store, an nginx TLS cache in front of its
public bucket as the CDN, and the shipped updater installing the release and then updating to a
second one uploaded the same way. The cache keeps what the store marks immutable and passes the
manifest (no-cache) through, as a CDN does."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402
from support import swift_store  # noqa: E402
from test_upload import PUBLISH, blob, publish  # noqa: E402
import test_upload  # noqa: E402

BIN_DIR = Path(os.environ.get("PATCHER_BIN_DIR", ""))
PATCHER = BIN_DIR / "patcher"
MIB = 1 << 20
UPDATED = "\u66f4\u65b0\u5b8c\u6210\u3002"  # 更新完成。

RELEASE_1 = {
    "KUV.sh": b"#!/bin/sh\n",
    "small.txt": b"release one\n",
    "data/kuv.pak": blob("pak", 9 * MIB),  # past the chunk index threshold: updated by delta
}
PAK = RELEASE_1["data/kuv.pak"]
RELEASE_2 = dict(RELEASE_1, **{"small.txt": b"release two!\n",
                               "data/kuv.pak": PAK[:4 * MIB] + blob("two", MIB) + PAK[5 * MIB:]})


def setUpModule():
    global TMP, PKI, STORE
    if not swift_store.have_swift():
        raise unittest.SkipTest("the object store needs Debian's python3-swift and memcached")
    TMP, PKI = support.module_scratch(PATCHER, "patcher-upload-e2e-")
    if not PUBLISH.exists():
        raise unittest.SkipTest(f"{PUBLISH} not built")
    test_upload.TMP = TMP  # publish() makes its client folders there
    STORE = swift_store.SwiftStore(Path(TMP.name) / "store")
    STORE.__enter__()
    unittest.addModuleCleanup(STORE.__exit__, None, None, None)


class ThroughTheCdn(unittest.TestCase):
    """The Linux updater; the suite under Wine runs the same case with patcher.exe."""

    CDN_TLS = "TLSv1.3"

    def setUp(self):
        STORE.create_bucket("game")
        self.cdn = support.CachingProxy(STORE.endpoint, PKI, "plain", tls_protocols=self.CDN_TLS)
        self.cdn.__enter__()
        self.addCleanup(self.cdn.__exit__, None, None, None)
        self.out = Path(tempfile.mkdtemp(prefix="out-", dir=TMP.name))
        self.install = self.install_updater(f"{self.cdn.url}/v1/AUTH_{swift_store.ACCOUNT}/game/live")

    def install_updater(self, base_url):
        """An install folder holding the updater and its patch_config.json."""
        install = Path(tempfile.mkdtemp(prefix="install-", dir=TMP.name))
        shutil.copy2(PATCHER, install / "patcher")
        (install / "patch_config.json").write_text(json.dumps({"base_url": base_url}))
        return install

    def run_updater(self):
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        return subprocess.run(support.trusting(PKI, [self.install / "patcher", "--console", "--no-launch"]),
                              env=env, cwd=TMP.name, capture_output=True, text=True, timeout=120)

    def upload(self, release):
        publish(release, self.out)
        result = subprocess.run([str(PUBLISH), "--upload", "s3://game/live", str(self.out)], capture_output=True,
                                text=True, timeout=300, env=STORE.environment())
        self.assertEqual(0, result.returncode, result.stderr)

    def update(self, release):
        result = self.run_updater()
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertIn(UPDATED, result.stdout)
        for rel, data in release.items():
            self.assertEqual(hashlib.sha256(data).hexdigest(),
                             hashlib.sha256(self.install.joinpath(*rel.split("/")).read_bytes()).hexdigest(), rel)

    def test_the_updater_installs_a_release_and_updates_to_the_next_through_the_cdn(self):
        self.upload(RELEASE_1)
        self.update(RELEASE_1)
        self.upload(RELEASE_2)
        before = len(self.cdn.logged())
        self.update(RELEASE_2)
        asked = [(request.split(" ")[1], cache) for _, cache, request, _ in self.cdn.logged()[before:]]
        new_pak = hashlib.sha256(RELEASE_2["data/kuv.pak"]).hexdigest()
        # A delta: ranges of the new object, not the whole file again, and no stale manifest.
        self.assertTrue(any(path.endswith(f"/objects/{new_pak}") for path, _ in asked), asked)
        self.assertFalse([path for path, _ in asked if "/files/" in path], asked)
        manifests = [cache for path, cache in asked if path.endswith("/manifest.json")]
        self.assertTrue(manifests and "HIT" not in manifests, asked)


if __name__ == "__main__":
    unittest.main()
