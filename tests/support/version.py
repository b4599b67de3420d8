"""What the updater's --version must say about the build under test."""

import os
import re
import subprocess
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]


def check_version_text(test, text):
    """Checks `text` (what follows the program name): the project version that CMake passes in
    PATCHER_PROJECT_VERSION, then, in a git checkout, the commit of HEAD in brackets ("-dirty"
    may follow it); the version alone when the source is not a checkout."""
    match = re.fullmatch(r"(\S+)(?: \(([0-9a-f]{7,40})(-dirty)?\))?", text)
    test.assertIsNotNone(match, text)
    test.assertEqual(os.environ.get("PATCHER_PROJECT_VERSION"), match.group(1), text)
    head = subprocess.run(["git", "-C", str(SOURCE_DIR), "rev-parse", "HEAD"], capture_output=True, text=True)
    if head.returncode == 0 and (SOURCE_DIR / ".git").exists():
        test.assertIsNotNone(match.group(2), f"no commit in {text!r}")
        test.assertTrue(head.stdout.strip().startswith(match.group(2)), f"{text!r} is not HEAD {head.stdout}")
    else:
        test.assertIsNone(match.group(2), text)
