"""A throwaway certificate authority and server certificates, made with the openssl tool."""

import subprocess
from pathlib import Path


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _make_ca(folder: Path, name: str):
    key, pem = folder / f"{name}.key", folder / f"{name}.pem"
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", str(key), "-out", str(pem), "-days", "30", "-subj", f"/CN={name}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, pem


def _make_leaf(folder: Path, name: str, ca_key: Path, ca_pem: Path, alt_names: str):
    key, csr, pem = folder / f"{name}.key", folder / f"{name}.csr", folder / f"{name}.pem"
    ext = folder / f"{name}.ext"
    ext.write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   f"extendedKeyUsage=serverAuth\nsubjectAltName={alt_names}\n")
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", str(key), "-out", str(csr), "-subj", f"/CN={name}")
    _openssl("x509", "-req", "-in", str(csr), "-CA", str(ca_pem), "-CAkey", str(ca_key),
             "-CAcreateserial", "-out", str(pem), "-days", "30", "-extfile", str(ext))
    return key, pem


class Pki:
    """Certificates in `folder`: see the package docstring for the members."""

    def __init__(self, folder):
        folder = Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        self.folder = folder
        ca_key, self.ca_pem = _make_ca(folder, "patcher-test-ca")
        self.key, self.cert = _make_leaf(folder, "server", ca_key, self.ca_pem,
                                         "DNS:localhost,IP:127.0.0.1")
        self.wrong_host_key, self.wrong_host_cert = _make_leaf(
            folder, "wrong-host", ca_key, self.ca_pem, "DNS:elsewhere.invalid")
        other_key, self.untrusted_ca_pem = _make_ca(folder, "patcher-untrusted-ca")
        self.untrusted_key, self.untrusted_cert = _make_leaf(
            folder, "untrusted", other_key, self.untrusted_ca_pem, "DNS:localhost,IP:127.0.0.1")
