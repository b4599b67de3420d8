"""Sample releases for the tests: a manifest in canonical JSON, laid out as the static host serves it."""

import hashlib
import json
import os
import shutil
from pathlib import Path


def canonical_json(value) -> bytes:
    """The canonical text: keys in code point order, two-space indent, nothing escaped above
    U+007F, no final line feed (Python's json writer gives exactly that with these settings)."""
    return json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False,
                      separators=(",", ": ")).encode("utf-8")


def fingerprint(files: dict) -> str:
    lines = "\n".join(f"{rel}:{files[rel]['sha256']}" for rel in sorted(files))
    return hashlib.sha256(lines.encode("utf-8")).hexdigest()[:16]


def manifest_for(contents: dict, launch_exe="KUV.exe", app_name="Quenvar Online", objects=None) -> bytes:
    """The manifest bytes of a release given as {relative path: bytes}; with `objects` ("sha256",
    as publish-release writes it) the member that announces objects/<sha256>."""
    files = {rel: {"sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}
             for rel, data in contents.items()}
    doc = {"app_name": app_name, "files": files, "launch_exe": launch_exe, "schema": 1, "version": fingerprint(files)}
    if objects:
        doc["objects"] = objects
    return canonical_json(doc)


def write_client(folder, contents: dict):
    """Writes {relative path: bytes} under `folder`."""
    for rel, data in contents.items():
        path = Path(folder, *rel.split("/"))
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def publish(contents: dict, out_dir, launch_exe="KUV.exe", app_name="Quenvar Online"):
    """Lays out a release as the published client directory: manifest.json and files/<rel>.
    Replaces what `out_dir` held before."""
    out_dir = Path(out_dir)
    shutil.rmtree(out_dir, ignore_errors=True)
    write_client(out_dir / "files", contents)
    (out_dir / "manifest.json").write_bytes(manifest_for(contents, launch_exe, app_name))
