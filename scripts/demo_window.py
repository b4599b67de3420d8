"""The demo's window-mode step, shown when a display is present: the installed folder in the
progress window, then a first installation from a bare executable, its dialogs answered by
xdotool with pauses so they can be watched."""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "tests" / "window"))
import support  # noqa: E402
from xdisplay import XDisplay  # noqa: E402

FIRST_INSTALL = "首次安裝"
CHOOSER = "選擇遊戲安裝資料夾"
PAUSE = 1.5  # seconds each dialog stays up before it is answered


def say(text):
    print(f"\n== {text}", flush=True)


def start(pki, folder: Path):
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    print(f"$ {folder / 'patcher'}", flush=True)
    return subprocess.Popen(support.trusting(pki, [folder / "patcher"]), cwd=folder, env=env)


def wait_for_game(folder: Path):
    marker = folder / "started-in.txt"
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not (marker.exists() and marker.read_text()):
        time.sleep(0.05)
    time.sleep(0.1)
    marker.unlink(missing_ok=True)


def run(pki, base_url: str, bin_dir: Path, install: Path, work: Path):
    display = XDisplay(os.environ["DISPLAY"])

    say("Window mode: the installed folder is current; the window shows, the game starts, it closes")
    proc = start(pki, install)
    print(f"(exit status {proc.wait(timeout=120)})")
    wait_for_game(install)

    say("Window mode: first installation from a bare executable")
    download, chosen = work / "download", work / "games" / "Quenvar Online"
    download.mkdir()
    chosen.parent.mkdir()
    shutil.copy2(bin_dir / "patcher", download / "patcher")
    (download / "patch_config.json").write_text(json.dumps({"base_url": base_url}) + "\n")
    print(f"bare folder {download}: patcher, patch_config.json")
    proc = start(pki, download)
    if shutil.which("xdotool") is None:
        print("(xdotool is missing: answer the dialogs by hand)")
    else:
        box = display.wait_window(FIRST_INSTALL, proc)
        time.sleep(PAUSE)
        display.keys(box, "Return")
        chooser = display.wait_window(CHOOSER, proc)
        time.sleep(PAUSE / 2)
        display.keys(chooser, "ctrl+l")
        display.type(chooser, str(chosen))
        time.sleep(PAUSE)
        display.keys(chooser, "Return")
        print(f"chosen folder (new): {chosen}")
    print(f"(exit status {proc.wait(timeout=300)})")
    wait_for_game(chosen)
    files = sorted(p.relative_to(chosen).as_posix() for p in chosen.rglob("*") if p.is_file())
    print("chosen folder now holds:\n  " + "\n  ".join(files))
    print("player configuration:\n" + (chosen / "patch_config.json").read_text(encoding="utf-8"))
