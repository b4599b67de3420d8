"""Release signing done apart from the C++ code, with the openssl command-line tool, so the
updater's verification (OpenSSL or BCrypt) is checked against an independent signer.

- ``ReleaseKey(folder, name)``: a new ECDSA P-256 key; ``public`` is its base64 DER
  SubjectPublicKeyInfo (the form ``release_keys`` takes), ``key_id`` its manifest identifier.
- ``sign(manifest, *keys)``: the manifest (a dict) with ``signatures`` by each key, each over the
  canonical bytes of the manifest without ``signatures``.
"""

import base64
import hashlib
import subprocess
from pathlib import Path

from .release import canonical_json


def _openssl(*args, data=None):
    return subprocess.run(["openssl", *map(str, args)], input=data, capture_output=True, check=True,
                          timeout=60).stdout


def _raw_signature(der: bytes) -> bytes:
    """DER SEQUENCE { INTEGER r, INTEGER s } as r||s, 32 bytes each (P-256 lengths fit one byte)."""
    assert der[0] == 0x30
    pos = 2
    parts = []
    for _ in range(2):
        assert der[pos] == 0x02
        length = der[pos + 1]
        value = der[pos + 2:pos + 2 + length]
        parts.append(value.lstrip(b"\0").rjust(32, b"\0"))
        pos += 2 + length
    return parts[0] + parts[1]


class ReleaseKey:
    def __init__(self, folder, name, curve="P-256"):
        self.pem = Path(folder) / f"{name}.pem"
        _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", f"ec_paramgen_curve:{curve}", "-out", self.pem)
        self.spki = _openssl("pkey", "-in", self.pem, "-pubout", "-outform", "DER")
        self.public = base64.b64encode(self.spki).decode("ascii")
        self.key_id = hashlib.sha256(self.spki).hexdigest()[:16]

    def signature(self, message: bytes) -> str:
        der = _openssl("dgst", "-sha256", "-sign", self.pem, data=message)
        return base64.b64encode(_raw_signature(der)).decode("ascii")


def sign(manifest: dict, *keys) -> dict:
    unsigned = {k: v for k, v in manifest.items() if k != "signatures"}
    message = canonical_json(unsigned)
    return {**unsigned, "signatures": [{"key": k.key_id, "sig": k.signature(message)} for k in keys]}
