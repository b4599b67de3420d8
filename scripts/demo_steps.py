"""The demo's steps after the build: sample client, publishing, HTTPS host, three updater runs.

Usage: demo_steps.py BIN_DIR   (BIN_DIR holds `patcher` and `publish-release`)
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
import support  # noqa: E402

GAME = """#!/bin/sh
# Stand-in for the game: says where it was started.
echo "[game] Quenvar Online (stand-in) started in: $(pwd)"
pwd > started-in.txt
"""


def say(text):
    print(f"\n== {text}", flush=True)


def make_client(folder: Path):
    files = {
        "KUV.exe": GAME.encode(),
        "readme.txt": "Quenvar Online sample client\n".encode(),
        "data/kuv.pak": os.urandom(3 * 1048576 + 12345),
        "maps/first map.dat": os.urandom(40000),
        "語音/主題曲.ogg": os.urandom(150000),
        "config/défaut.ini": b"[video]\nwidth=1280\n",
    }
    shutil.rmtree(folder, ignore_errors=True)
    support.write_client(folder, files)
    os.chmod(folder / "KUV.exe", 0o755)


def publish(bin_dir: Path, client: Path, site: Path):
    tool = bin_dir / "publish-release"
    shutil.rmtree(site, ignore_errors=True)
    if tool.exists():
        subprocess.run([tool, "--app-name", "Quenvar Online", "--launch-exe", "KUV.exe", client, site],
                       check=True)
    else:  # the publishing tool is not built: the same layout from the test helper
        contents = {p.relative_to(client).as_posix(): p.read_bytes()
                    for p in sorted(client.rglob("*")) if p.is_file()}
        support.publish(contents, site, launch_exe="KUV.exe")
    manifest = json.loads((site / "manifest.json").read_text(encoding="utf-8"))
    print(f"published version {manifest['version']}: {len(manifest['files'])} files")


def run_updater(pki, install: Path, *args):
    argv = [install / "patcher", *args]
    print("$ " + " ".join(str(a) for a in [Path("patcher"), *args]), flush=True)
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    result = subprocess.run(support.trusting(pki, argv), cwd=install, env=env)
    print(f"(exit status {result.returncode})", flush=True)
    if result.returncode not in (0, 10):
        raise SystemExit(f"the updater failed with status {result.returncode}")
    return result.returncode


def wait_for_game(install: Path):
    marker = install / "started-in.txt"
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not (marker.exists() and marker.read_text()):
        time.sleep(0.05)
    time.sleep(0.1)  # let the game's line reach the terminal
    marker.unlink(missing_ok=True)


def main():
    bin_dir = Path(sys.argv[1]).resolve()
    work = Path(tempfile.mkdtemp(prefix="quenvar-demo-"))
    try:
        client, site, install = work / "client", work / "site", work / "install"
        say("Sample client and throwaway CA")
        make_client(client)
        pki = support.Pki(work / "pki")
        for p in sorted(client.rglob("*")):
            if p.is_file():
                print(f"  {p.relative_to(client).as_posix():24} {p.stat().st_size:>9} bytes")

        say("Publishing the release")
        publish(bin_dir, client, site)

        with support.Nginx(site, pki) as host:
            say(f"Serving it over HTTPS (TLS 1.3) at {host.url}")
            install.mkdir()
            shutil.copy2(bin_dir / "patcher", install / "patcher")
            (install / "patch_config.json").write_text(json.dumps({"base_url": host.url}) + "\n")
            print(f"fresh install folder {install}: patcher, patch_config.json")

            say("Run 1: fresh install folder, full download, then the game starts")
            run_updater(pki, install, "--console")
            wait_for_game(install)

            say("Run 2: nothing changed")
            run_updater(pki, install, "--check")
            run_updater(pki, install, "--console", "--no-launch")

            say("Run 3: a new release changes readme.txt and drops maps/first map.dat")
            (client / "readme.txt").write_text("Quenvar Online sample client, patch 2\n", encoding="utf-8")
            (client / "maps" / "first map.dat").unlink()
            publish(bin_dir, client, site)
            run_updater(pki, install, "--check")
            run_updater(pki, install, "--console", "--no-launch")
            files = sorted(p.relative_to(install).as_posix() for p in install.rglob("*") if p.is_file())
            print("install folder now holds:\n  " + "\n  ".join(files))

            if os.environ.get("DISPLAY"):  # window mode needs a display; the steps above do not
                import demo_window
                demo_window.run(pki, host.url, bin_dir, install, work)
        say("Done")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
