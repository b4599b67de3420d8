"""The scratch space a test module shares: a temporary folder and a throwaway PKI inside it."""

import tempfile
import unittest
from pathlib import Path

from .pki import Pki


def module_scratch(program: Path, prefix: str):
    """For setUpModule: skips the module when `program` is not built; otherwise makes a temporary
    folder named with `prefix` and a Pki in it, removed when the module's tests are done.
    Returns (the TemporaryDirectory, the Pki)."""
    if not Path(program).exists():
        raise unittest.SkipTest(f"{program} not built")
    tmp = tempfile.TemporaryDirectory(prefix=prefix)
    unittest.addModuleCleanup(tmp.cleanup)
    return tmp, Pki(Path(tmp.name) / "pki")
