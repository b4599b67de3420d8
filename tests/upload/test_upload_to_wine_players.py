"""End to end under Wine: publish-release --upload (the Linux build: the Windows one does not
upload) into the Swift store, an nginx TLS cache in front of its public bucket as the CDN, and the
shipped patcher.exe installing the release and then updating to a second one uploaded the same
way. The case is the Linux suite's; the Wine prefix, the trusted test CA and the install folder
are the Wine suite's. WinHTTP under Wine offers TLS 1.2 at most and does not match IP addresses in
certificates, so the CDN is reached as https://localhost."""

import subprocess
import sys
import unittest
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TESTS))
sys.path.insert(0, str(TESTS / "windows"))
from support import swift_store  # noqa: E402
import test_upload  # noqa: E402
import test_upload_to_players as players  # noqa: E402
import test_wine_updater as wine  # noqa: E402


def setUpModule():
    if not swift_store.have_swift():
        raise unittest.SkipTest("the object store needs Debian's python3-swift and memcached")
    if not test_upload.PUBLISH.exists():
        raise unittest.SkipTest(f"{test_upload.PUBLISH} not built (the linux preset)")
    wine.setUpModule()
    unittest.addModuleCleanup(stop_wine)
    players.TMP = test_upload.TMP = wine.TMP
    players.PKI = wine.PKI
    players.STORE = swift_store.SwiftStore(Path(wine.TMP.name) / "store")
    players.STORE.__enter__()
    unittest.addModuleCleanup(players.STORE.__exit__, None, None, None)


def stop_wine():
    # Only a prefix of this suite's own: a shared one's server serves the tests running beside it.
    if wine.OWN_PREFIX:
        subprocess.run(["wineserver", "-k"], env=wine.WINE_ENV, capture_output=True)
    wine.TMP.cleanup()


class ThroughTheCdnUnderWine(players.ThroughTheCdn):
    CDN_TLS = "TLSv1.2 TLSv1.3"

    def install_updater(self, base_url):
        self.updater = wine.Install(wine.localhost(base_url))
        return self.updater.dir

    def run_updater(self):
        return self.updater.run("--console", "--no-launch")


if __name__ == "__main__":
    unittest.main()
