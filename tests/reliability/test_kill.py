"""SIGKILL at many moments of a multi-file update: after every kill each file holds its old or its
new content and the local state is the old or the new document; a rerun always converges."""

import collections
import os
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import JOURNAL, PATCHER, Install, blob, broken_rule, clean_environment, exact_final_faults, serve_release
import support

MIB = 1 << 20
DROPPED = {f"gone/old_{i:03d}.dat": blob(f"gone {i}", 100) for i in range(150)}
OLD = {
    "KUV.exe": b"old game\n",
    "readme.txt": b"release 1\n",                 # same size in both: only the hash tells
    "data/a.pak": blob("a old", 3 * MIB // 2),
    "data/b.pak": blob("b", 3 * MIB // 2),         # unchanged
    "docs/c.txt": b"unchanged\n",
    "gone.pak": blob("gone", MIB),
    **DROPPED,
}
NEW = {
    "KUV.exe": b"new game, longer\n",
    "readme.txt": b"release 2\n",
    "data/a.pak": blob("a new", 2 * MIB),
    "data/b.pak": OLD["data/b.pak"],
    "docs/c.txt": OLD["docs/c.txt"],
    "new/empty.dat": b"",
    "new/n1.bin": blob("n1", MIB + MIB // 2),
    "new/n2.bin": blob("n2", MIB + 7),
    **{f"new/s{i}.txt": f"small {i}\n".encode() for i in range(6)},
}
# The throttle: 64 KiB every 15 ms, about 4 MB/s, so the 4.5 MiB to fetch take a second or two.
SLOW = lambda data: support.drip(data, 64 * 1024, 0.015)  # noqa: E731


def setUpModule():
    global TMP, PKI
    TMP, PKI = support.module_scratch(PATCHER, "patcher-kill-")


class KillAtAnyMoment(unittest.TestCase):
    def setUp(self):
        self.server = support.FaultServer(PKI)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        serve_release(self.server, "/slow", NEW, SLOW)
        serve_release(self.server, "/fast", NEW)

    def start(self, inst):
        proc = subprocess.Popen(inst.argv(PKI), env=clean_environment(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        # unshare and sh exec the updater in place, so the pid is the updater's once it shows.
        comm = Path(f"/proc/{proc.pid}/comm")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                if comm.read_text().strip() == "patcher":
                    break
            except OSError:
                break
        return proc

    def kill_at(self, inst, trigger):
        """Runs the throttled update and kills it when `trigger` fires; False when it ended first."""
        kind, arg = trigger
        if kind == "after":
            fired = lambda: time.monotonic() >= start + arg  # noqa: E731
        else:
            path = inst.file(arg)
            before = path.stat().st_ino if path.exists() else None

            def fired():
                try:
                    ino = path.stat().st_ino
                except OSError:
                    return kind == "vanishes"
                return kind == "appears" or (kind == "replaced" and ino != before)
        proc = self.start(inst)
        start = time.monotonic()
        deadline = start + 60
        while proc.poll() is None and time.monotonic() < deadline:
            if fired():
                os.kill(proc.pid, signal.SIGKILL)
                break
            if kind == "after":
                time.sleep(0.001)
        proc.wait(timeout=60)
        return proc.returncode == -signal.SIGKILL

    def converge(self, inst):
        inst.set_base(self.server.url + "/fast")
        for _ in range(3):
            result = inst.run(PKI)
            if result.returncode == 0:
                return
        self.fail(f"no convergence: {result.stdout}{result.stderr}")

    @staticmethod
    def phase(tree):
        """Where the run was when it was killed, told from what it left."""
        fetch = [rel for rel in NEW if OLD.get(rel) != NEW[rel]]
        fetched = sum(tree.get(rel) == NEW[rel] for rel in fetch)
        if tree.get("manifest.local.json") == support.manifest_for(NEW):
            return "local state written"
        if "manifest.local.json.tmp" in tree:
            return "writing the local state"
        if any(rel not in tree for rel in DROPPED) or "gone.pak" not in tree:
            return "removing dropped files"
        return f"{fetched} of {len(fetch)} files fetched"

    def test_every_kill_leaves_old_or_new_and_a_rerun_converges(self):
        # One uninterrupted throttled run first: it shows the rule's other half (the exact final
        # tree) and gives the run's length, across which the timed kills are spread.
        inst = Install(TMP.name, self.server.url + "/slow", OLD)
        began = time.monotonic()
        result = inst.run(PKI)
        length = time.monotonic() - began
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertEqual([], exact_final_faults(inst.tree(), NEW))
        inst.remove()

        timed = [("after", length * (i + 0.5) / 32) for i in range(32)]
        watched = ([("appears", rel + ".part") for rel in ("KUV.exe", "new/n2.bin", "new/n1.bin", "data/a.pak")]
                   + [("replaced", rel) for rel in ("new/empty.dat", "new/s0.txt", "new/s3.txt", "readme.txt",
                                                   "KUV.exe", "new/n2.bin", "new/n1.bin", "data/a.pak")]
                   + [("vanishes", rel) for rel in ("gone.pak", "gone/old_000.dat", "gone/old_075.dat",
                                                   "gone/old_149.dat")]
                   + [("appears", "manifest.local.json.tmp")])
        tried, broken, phases = 0, [], collections.Counter()
        for n, trigger in enumerate(timed + watched):
            inst = Install(TMP.name, self.server.url + "/slow", OLD)
            # Every fourth timed point also kills the first rerun, on a half-updated folder.
            triggers = [trigger] + ([("after", length / 2)] if n % 4 == 0 and n < len(timed) else [])
            for t in triggers:
                killed = self.kill_at(inst, t)
                tree = inst.tree()
                if killed:
                    tried += 1
                    phases[self.phase(tree)] += 1
                broken += [f"{t}: {fault}" for fault in broken_rule(tree, OLD, NEW)]
            self.converge(inst)
            broken += [f"{trigger}, after rerun: {fault}" for fault in exact_final_faults(inst.tree(), NEW)]
            inst.remove()
        print(f"\nrun length {length:.1f} s; kill points tried: {tried}, broken: {len(broken)}; by phase: {dict(phases)}", flush=True)
        self.assertEqual([], broken)
        self.assertGreaterEqual(tried, 30, "most kill points land before the run ends")



class FirstInstallationKilled(unittest.TestCase):
    """A first installation (no local state) killed late: the next run fetches only the files that
    the journal does not record as verified and in place."""

    start = KillAtAnyMoment.start
    converge = KillAtAnyMoment.converge

    def setUp(self):
        self.server = support.FaultServer(PKI)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        # The largest file, fetched last, slow enough to be still on its way when the journal
        # records the one before it (records are written every second): 2 MiB in 16 s.
        serve_release(self.server, "/slow", NEW,
                      lambda data: support.drip(data, 64 * 1024, 0.5 if data == NEW["data/a.pak"] else 0.0))
        serve_release(self.server, "/fast", NEW)

    def test_the_next_run_fetches_only_what_the_journal_lacks(self):
        inst = Install(TMP.name, self.server.url + "/slow")
        journal = inst.file(JOURNAL)
        proc = self.start(inst)
        deadline = time.monotonic() + 60
        # Killed once the journal records the second-largest file: only the largest is left.
        def placed():
            lines = journal.read_bytes().splitlines() if journal.exists() else []
            return {line.split(b" ", 3)[3].decode() for line in lines if line.startswith(b"placed ")}

        while "new/n1.bin" not in placed():
            self.assertIsNone(proc.poll(), "the run ended before it was killed")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.005)
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=60)
        recorded = placed()
        self.assertIn("new/n1.bin", recorded)

        before = len(self.server.requests)
        self.converge(inst)
        fetched = {r.path.removeprefix("/fast/files/") for r in self.server.requests[before:]
                   if r.path.startswith("/fast/files/")}
        self.assertFalse(fetched & recorded, f"fetched again: {sorted(fetched & recorded)}")
        self.assertIn("data/a.pak", fetched)
        self.assertLessEqual(fetched, set(NEW) - recorded)
        self.assertEqual([], exact_final_faults(inst.tree(), NEW))


if __name__ == "__main__":
    unittest.main()
