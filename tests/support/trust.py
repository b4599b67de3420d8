"""Runs a program with the test CA added to the system trust store, in a private mount namespace."""

import os
from pathlib import Path

SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")

# $0 is the combined bundle; the mount is private to the namespace and ends with the program.
_SCRIPT = 'mount --bind "$0" ' + str(SYSTEM_BUNDLE) + ' && exec "$@"'


def trusted_bundle(pki) -> Path:
    """The system bundle followed by the test CA, written once beside the certificates."""
    bundle = Path(pki.folder) / "trusted-bundle.crt"
    if not bundle.exists():
        bundle.write_bytes(SYSTEM_BUNDLE.read_bytes() + b"\n" + Path(pki.ca_pem).read_bytes())
    return bundle


def trusting(pki, argv):
    """The command line that runs `argv` (a list) trusting the test CA. Needs root."""
    if os.geteuid() != 0:
        raise PermissionError("trusting the test CA needs root (unshare -m and mount --bind)")
    return ["unshare", "-m", "sh", "-c", _SCRIPT, str(trusted_bundle(pki)), *map(str, argv)]
