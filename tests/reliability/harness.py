"""What the reliability tests share: the shipped updater in an install folder of its own, laid-out
releases, and a checker for "every file holds its old or its new content"."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from urllib.parse import quote

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402

BIN_DIR = Path(os.environ.get("PATCHER_BIN_DIR", ""))
PATCHER = BIN_DIR / "patcher"
LOCAL_STATE = "manifest.local.json"
# What the updater itself keeps in the install folder besides the game's files.
# The journal holds what an unfinished update has placed; the local state's writing removes it.
JOURNAL = "manifest.local.journal"
OWN_FILES = {"patcher", "patch_config.json", LOCAL_STATE, JOURNAL, ".patcher.lock"}


def blob(seed: str, size: int) -> bytes:
    """`size` bytes that differ for every seed."""
    block = hashlib.sha256(seed.encode()).digest() * 2048  # 64 KiB
    return (block * (size // len(block) + 1))[:size]


def clean_environment():
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env["LANG"] = "C.UTF-8"
    return env


def url_path(rel: str) -> str:
    return quote(rel.encode("utf-8"), safe="/-._~")


def serve_release(server, prefix: str, contents: dict, file_behaviour=support.body):
    """Routes `prefix`/manifest.json and `prefix`/files/<rel> on a FaultServer; returns the
    manifest bytes. `file_behaviour(data)` gives each file's answer."""
    manifest = support.manifest_for(contents)
    server.route(f"{prefix}/manifest.json", support.body(manifest))
    for rel, data in contents.items():
        server.route(f"{prefix}/files/{url_path(rel)}", file_behaviour(data))
    return manifest


def config_for(base_url):
    # One download at a time: these tests check what a fault leaves behind in plan order (the
    # smaller files already in place); side by side, the first fault stops those in flight.
    return {"base_url": base_url, "max_parallel_downloads": 1}


class Install:
    """An install folder holding the shipped updater (a hard link, or a copy) and a
    patch_config.json, optionally with an installed release and its local state."""

    def __init__(self, parent, base_url, installed: dict = None):
        self.dir = Path(tempfile.mkdtemp(prefix="install-", dir=parent))
        try:
            os.link(PATCHER, self.dir / "patcher")
        except OSError:
            shutil.copy2(PATCHER, self.dir / "patcher")
        self.set_base(base_url)
        if installed is not None:
            support.write_client(self.dir, installed)
            (self.dir / LOCAL_STATE).write_bytes(support.manifest_for(installed))

    def set_base(self, base_url):
        (self.dir / "patch_config.json").write_text(json.dumps(config_for(base_url)))

    def argv(self, pki):
        return support.trusting(pki, [self.dir / "patcher", "--console", "--no-launch"])

    def run(self, pki, timeout=120):
        return subprocess.run(self.argv(pki), env=clean_environment(), capture_output=True, text=True,
                              timeout=timeout)

    def file(self, rel):
        return self.dir.joinpath(*rel.split("/"))

    def tree(self):
        """{relative path: bytes} of every file in the folder."""
        out = {}
        for root, _, names in os.walk(self.dir):
            for name in names:
                path = Path(root, name)
                rel = path.relative_to(self.dir).as_posix()
                out[rel] = b"" if rel == "patcher" else path.read_bytes()  # the updater: not read
        return out

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def broken_rule(tree: dict, old: dict, new: dict) -> list:
    """What in `tree` (an install folder's files) breaks "every file under its final name holds
    its old or its new content, and the local state is the old or the new document"."""
    faults = []
    for rel in sorted(set(old) | set(new)):
        allowed = {c for c in (old.get(rel), new.get(rel)) if c is not None}
        if rel not in tree:
            if rel in old and rel in new:
                faults.append(f"{rel}: missing, but both releases have it")
        elif tree[rel] not in allowed:
            faults.append(f"{rel}: {len(tree[rel])} bytes that are neither its old nor its new content")
    states = {support.manifest_for(old), support.manifest_for(new)}
    if tree.get(LOCAL_STATE) not in states:
        faults.append(f"{LOCAL_STATE}: neither the old nor the new document")
    for rel in tree:
        known = rel in old or rel in new or rel in OWN_FILES
        temporary = rel == LOCAL_STATE + ".tmp" or (rel.endswith(".part") and rel[:-5] in new)
        if not (known or temporary):
            faults.append(f"{rel}: a file neither release has")
    return faults


def exact_final_faults(tree: dict, new: dict) -> list:
    """What in `tree` differs from the new release fully applied."""
    faults = [f"{rel}: not the new content" for rel in new if tree.get(rel) != new[rel]]
    if tree.get(LOCAL_STATE) != support.manifest_for(new):
        faults.append(f"{LOCAL_STATE}: not the new document")
    faults += [f"{rel}: left over" for rel in tree if rel not in new and rel not in OWN_FILES]
    return faults


class Namespace:
    """A private mount namespace, trusting the test CA, kept alive by a sleeping process so that
    several runs and checks see the same mounts. `setup` is a shell script run in it first (it
    mounts what the test needs). Files inside are reached from here through /proc/<pid>/root."""

    def __init__(self, pki, setup: str):
        script = f"set -e\n{setup}\necho ready\nexec sleep 3600"
        self._holder = subprocess.Popen(support.trusting(pki, ["sh", "-c", script]), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self._holder.stdout.readline()
        if line.strip() != "ready":
            self._holder.kill()
            raise RuntimeError(f"namespace setup failed: {self._holder.communicate()[1]}")

    def view(self, path) -> Path:
        """Where `path` of the namespace is seen from outside it."""
        return Path(f"/proc/{self._holder.pid}/root") / Path(path).relative_to("/")

    def run(self, argv, timeout=120):
        return subprocess.run(["nsenter", "-t", str(self._holder.pid), "-m", "--", *map(str, argv)],
                              env=clean_environment(), capture_output=True, text=True, timeout=timeout)

    def sh(self, script):
        result = self.run(["sh", "-c", f"set -e\n{script}"])
        if result.returncode != 0:
            raise RuntimeError(f"{script}: {result.stderr}")

    def close(self):
        self._holder.kill()
        self._holder.wait()
        self._holder.stdout.close()
        self._holder.stderr.close()


class InstallIn:
    """An install folder `folder` inside a Namespace (on whatever the setup mounted there), with the
    shipped updater bind-mounted into it so that it takes no room, and an installed release."""

    def __init__(self, ns: Namespace, folder, base_url, installed: dict):
        self.ns, self.folder = ns, Path(folder)
        self.dir = ns.view(folder)  # for reading and writing from the test
        self.dir.mkdir(parents=True, exist_ok=True)
        (self.dir / "patcher").touch()
        ns.sh(f"mount --bind '{PATCHER}' '{self.folder}/patcher'")
        self.set_base(base_url)
        support.write_client(self.dir, installed)
        (self.dir / LOCAL_STATE).write_bytes(support.manifest_for(installed))

    set_base = Install.set_base

    def run(self, args=("--console", "--no-launch")):
        return self.ns.run([self.folder / "patcher", *args])

    def file(self, rel):
        return self.dir.joinpath(*rel.split("/"))

    tree = Install.tree
