"""Files published under the names of their content (objects/<sha256>), fetched by the shipped updater
from nginx, and behind the caches that CDNs and LAN caches run: a plain cache and a 1 MiB slice cache,
each of which keeps what it has fetched under a URL and ignores "Cache-Control: no-cache"."""

import hashlib
import json
import os
import shutil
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
PUBLISH = BIN_DIR / "publish-release"
MIB = 1 << 20
UPDATED = "\u66f4\u65b0\u5b8c\u6210\u3002"  # 更新完成。


def setUpModule():
    global TMP, PKI
    TMP, PKI = support.module_scratch(PATCHER, "patcher-objects-")


def blob(seed: str, size: int) -> bytes:
    block = hashlib.sha256(seed.encode()).digest() * 2048  # 64 KiB
    return (block * (size // len(block) + 1))[:size]


def changed_in_the_middle(data: bytes, seed: str) -> bytes:
    """`data` with one MiB in its middle replaced: a delta fetches about that much."""
    middle = len(data) // 2
    return data[:middle] + blob(seed, MIB) + data[middle + MIB:]


RELEASE_1 = {
    "KUV.sh": b"#!/bin/sh\n",
    "small.txt": b"release one\n",
    "data/kuv.pak": blob("pak", 9 * MIB),  # past the chunk index threshold: updated by delta
}
RELEASE_2 = dict(RELEASE_1, **{"small.txt": b"release two!\n",
                               "data/kuv.pak": changed_in_the_middle(RELEASE_1["data/kuv.pak"], "two")})


def publish_release(client: dict, out: Path, objects: bool):
    """publish-release of `client` into `out` (objects/<sha256> and files/<rel>, the manifest naming
    objects); without `objects`, the manifest rewritten without its "objects" member, so that the
    updater takes the layout by path alone."""
    folder = Path(tempfile.mkdtemp(prefix="client-", dir=TMP.name))
    support.write_client(folder, client)
    result = subprocess.run([PUBLISH, "--app-name", "Quenvar Online", "--launch-exe", "KUV.sh", folder, out],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(result.stdout + result.stderr)
    manifest = json.loads((out / "manifest.json").read_bytes())
    if manifest.get("objects") != "sha256":
        raise AssertionError(f"the manifest does not announce objects: {manifest}")
    if not objects:
        del manifest["objects"]
        (out / "manifest.json").write_bytes(support.canonical_json(manifest))


class Install:
    def __init__(self, base_url):
        self.dir = Path(tempfile.mkdtemp(prefix="install-", dir=TMP.name))
        shutil.copy2(PATCHER, self.dir / "patcher")
        (self.dir / "patch_config.json").write_text(json.dumps({"base_url": base_url}))

    def run(self):
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        return subprocess.run(support.trusting(PKI, [self.dir / "patcher", "--console", "--no-launch"]),
                              env=env, cwd=TMP.name, capture_output=True, text=True, timeout=120)

    def holds(self, release: dict) -> bool:
        return all(self.dir.joinpath(*rel.split("/")).read_bytes() == data for rel, data in release.items())

    def leftovers(self):
        return sorted(p.name for p in self.dir.rglob("*.part"))


class AgainstNginx(unittest.TestCase):
    def setUp(self):
        self.site = Path(tempfile.mkdtemp(prefix="site-", dir=TMP.name))
        publish_release(RELEASE_1, self.site, objects=True)
        self.nginx = support.Nginx(self.site, PKI, access_log=True)
        self.nginx.__enter__()
        self.addCleanup(self.nginx.__exit__, None, None, None)
        self.install = Install(self.nginx.url)

    def requested(self):
        return [(request.split(" ")[1], range_header) for _, _, request, range_header in self.nginx.logged()
                if not request.startswith("GET /manifest.json")]

    def assert_updated(self, result, release):
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertIn(UPDATED, result.stdout)
        self.assertTrue(self.install.holds(release))
        self.assertEqual([], self.install.leftovers())

    def test_every_file_comes_from_its_object_and_a_delta_from_the_new_one(self):
        self.assert_updated(self.install.run(), RELEASE_1)
        paths = [path for path, _ in self.requested()]
        self.assertEqual(3, len(paths))
        self.assertTrue(all(path.startswith("/objects/") for path in paths), paths)

        publish_release(RELEASE_2, self.site, objects=True)
        before = len(self.nginx.logged())
        self.assert_updated(self.install.run(), RELEASE_2)
        new_pak = "/objects/" + hashlib.sha256(RELEASE_2["data/kuv.pak"]).hexdigest()
        asked = [(path, rng) for path, rng in self.requested()[before - 1:]]
        ranges = [rng for path, rng in asked if path == new_pak]
        self.assertTrue(ranges and all(rng.startswith("bytes=") for rng in ranges), asked)
        self.assertFalse([path for path, _ in asked if path.startswith("/files/")], asked)

    def test_an_object_the_host_lacks_comes_from_the_files_path(self):
        sha = hashlib.sha256(RELEASE_1["small.txt"]).hexdigest()
        (self.site / "objects" / sha).unlink()
        self.assert_updated(self.install.run(), RELEASE_1)
        paths = [path for path, _ in self.requested()]
        self.assertEqual(1, paths.count("/objects/" + sha))
        self.assertEqual(["/files/small.txt"], [path for path in paths if path.startswith("/files/")])

    def test_a_part_is_continued_from_the_object(self):
        held = RELEASE_1["data/kuv.pak"][:3 * MIB]
        part = self.install.dir / "data" / "kuv.pak.part"
        part.parent.mkdir()
        part.write_bytes(held)
        self.assert_updated(self.install.run(), RELEASE_1)
        sha = hashlib.sha256(RELEASE_1["data/kuv.pak"]).hexdigest()
        self.assertIn(("/objects/" + sha, f"bytes={len(held)}-"), self.requested())


class ReleaseLandsMidUpdate(unittest.TestCase):
    """A player part-way through fetching release 1 (one download at a time, a slowed link) when
    release 2 is published: with objects, what release 1 names stays, so the run ends with release 1
    whole and the next one with release 2; by path, the files still to come are release 2's (a check
    that the case is a real one)."""

    RELEASE_1 = dict(RELEASE_1, **{"data/first.pak": blob("first", 3 * MIB)})
    RELEASE_2 = dict(RELEASE_2, **{"data/first.pak": blob("first, two", 3 * MIB)})

    def first_run_while_release_2_lands(self, objects):
        site = Path(tempfile.mkdtemp(prefix="site-", dir=TMP.name))
        publish_release(self.RELEASE_1, site, objects)
        # 1 MB/s: first.pak takes 3 s, and release 2 (12 MiB to hash and copy) is in place before
        # the next file is asked for, even on a busy machine.
        nginx = support.Nginx(site, PKI, limit_rate="1m")
        nginx.__enter__()
        self.addCleanup(nginx.__exit__, None, None, None)
        install = Install(nginx.url)
        (install.dir / "patch_config.json").write_text(json.dumps({"base_url": nginx.url,
                                                                    "max_parallel_downloads": 1}))
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        running = subprocess.Popen(support.trusting(PKI, [install.dir / "patcher", "--console", "--no-launch"]),
                                   env=env, cwd=TMP.name, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        part = install.dir / "data" / "first.pak.part"
        deadline = time.monotonic() + 60
        while not (part.exists() and part.stat().st_size >= MIB) and running.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the download never started")
            time.sleep(0.02)
        self.assertIsNone(running.poll(), "release 1 was fetched before release 2 could land")
        publish_release(self.RELEASE_2, site, objects)
        output, _ = running.communicate(timeout=120)
        return install, running.returncode, output

    def test_the_run_finishes_its_release_and_the_next_takes_the_new_one(self):
        install, returncode, output = self.first_run_while_release_2_lands(objects=True)
        self.assertEqual(0, returncode, output)
        self.assertTrue(install.holds(self.RELEASE_1))
        self.assertEqual([], install.leftovers())
        result = install.run()
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertTrue(install.holds(self.RELEASE_2))
        self.assertEqual([], install.leftovers())

    def test_by_path_the_run_meets_the_new_release(self):
        install, returncode, output = self.first_run_while_release_2_lands(objects=False)
        self.assertFalse(returncode == 0 and install.holds(self.RELEASE_1), output)


class BehindCaches(unittest.TestCase):
    """Release 1 installed through the cache, release 2 published under the same paths, the update
    through the same cache: with objects it ends with release 2 exactly; by path, the cache's copies
    of release 1 stand in the way (a check that the cache is a real one)."""

    def update_through(self, kind, objects):
        site = Path(tempfile.mkdtemp(prefix="site-", dir=TMP.name))
        publish_release(RELEASE_1, site, objects)
        with support.Nginx(site, PKI) as origin, support.CachingProxy(origin.url, PKI, kind) as cache:
            install = Install(cache.url)
            first = install.run()
            self.assertEqual(0, first.returncode, first.stdout + first.stderr)
            self.assertTrue(install.holds(RELEASE_1))
            publish_release(RELEASE_2, site, objects)
            return install, install.run()

    def test_objects_update_through_each_cache(self):
        for kind in ("plain", "slice"):
            with self.subTest(kind):
                install, result = self.update_through(kind, objects=True)
                self.assertEqual(0, result.returncode, result.stdout + result.stderr)
                self.assertTrue(install.holds(RELEASE_2))
                self.assertEqual([], install.leftovers())

    def test_files_by_path_meet_the_cached_release(self):
        for kind in ("plain", "slice"):
            with self.subTest(kind):
                install, result = self.update_through(kind, objects=False)
                self.assertFalse(result.returncode == 0 and install.holds(RELEASE_2),
                                 "the cache served release 2 by path: it is no cache")


if __name__ == "__main__":
    unittest.main()
