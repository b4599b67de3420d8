"""Runs patcher_http_test (http_fetch with short time-outs) against the scripted HTTPS server."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import support  # noqa: E402

BIN_DIR = Path(os.environ.get("PATCHER_BIN_DIR", ""))


def pattern(n):
    """Byte i is i mod 251, as http_fetch_test.cpp expects."""
    return (bytes(range(251)) * (n // 251 + 1))[:n]


class HttpFetch(unittest.TestCase):
    def test_http_fetch(self):
        binary = BIN_DIR / "patcher_http_test"
        if not binary.exists():
            self.skipTest(f"{binary} not built")
        with tempfile.TemporaryDirectory() as tmp:
            pki = support.Pki(Path(tmp))
            self.run_against_server(binary, pki)

    def run_against_server(self, binary, pki):
        with support.FaultServer(pki) as server:
            for n in (0, 1000, 1048576, 2097155, 3000000, 10):
                server.route(f"/pattern/{n}", support.body(pattern(n)))
            server.route("/until-close", support.until_close(pattern(3000)))
            server.route("/stall-head", support.stall(3))
            server.route("/stall-body", support.stall(3, b"x" * 5000, after=1000))
            server.route("/drip", support.drip(b"d" * 10, 1, 0.4))
            server.route("/drip-queued", support.drip(b"q" * 7, 1, 0.4))
            server.route("/flood", support.header_flood(500))
            server.route("/ranged", support.ranged(pattern(3000)))
            server.route("/reset", support.reset_mid_body(pattern(300000), 1048576))
            server.route("/cut-short", support.cut_short(pattern(300000), 1048576))
            env = dict(os.environ, PATCHER_FAULT_URL=server.url, PATCHER_DEAD_PORT=str(support.free_port()))
            for name in [k for k in env if k.lower() in ("https_proxy", "no_proxy", "all_proxy")]:
                del env[name]
            result = subprocess.run(support.trusting(pki, [binary]), env=env,
                                    capture_output=True, text=True, timeout=300)
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)
            self.assertNotIn("SKIPPED", result.stdout)


if __name__ == "__main__":
    unittest.main()
