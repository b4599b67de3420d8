"""Servers and certificates for the integration tests: real HTTPS on loopback only.

Import it from a test file with::

    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the tests/ folder
    import support

Pieces (each a context manager that cleans up after itself):

- ``support.Pki(folder)``: a throwaway CA (``ca_pem``) with a server certificate for localhost
  and 127.0.0.1 (``cert``, ``key``), a certificate from a second CA that nothing trusts
  (``untrusted_cert``, ``untrusted_key``) and one from the trusted CA for another host name
  (``wrong_host_cert``, ``wrong_host_key``). Made with the openssl command-line tool.
- ``support.Nginx(root, pki)``: Debian's nginx serving folder ``root`` on 127.0.0.1, a free
  port, TLS 1.3 only, keep-alive on; ``url`` is "https://127.0.0.1:<port>". ``limit_rate``
  throttles each response (nginx's own setting, such as "2m"); ``access_log=True`` logs each
  request's line, status, body bytes sent and Range header (``logged()`` reads them); ``user="www-data"``
  runs its workers as that user, as Debian's packaged nginx does. It runs from its own temporary prefix
  and is stopped on exit.
- ``support.CachingProxy(origin_url, pki, kind)``: nginx as a caching proxy in front of an origin,
  ``kind`` "plain" (whole answers cached an hour) or "slice" (1 MiB slices cached under their
  range), neither letting ``Cache-Control: no-cache`` through; ``manifest.json`` is never cached.
- ``support.FaultServer(pki)``: a threaded HTTPS server (Python ssl + http.server) whose answer
  per path is scripted: ``server.route("/files/a", support.fail_then(2, 503, support.body(b"x")))``.
  Behaviours: ``body``, ``until_close``, ``status``, ``fail_then``, ``redirect``, ``redirect_chain``,
  ``cut_short``, ``reset_mid_body``, ``stall``, ``drip``, ``header_flood``, and for ranges and
  caches ``ranged``, ``refuse_ranges``, ``first_then``, ``stale_unless_no_cache``. Every request is
  logged in ``server.requests`` (``Request``: method, path, headers in order, connection
  number). Unrouted paths answer 404.
- ``support.ByteCounter(target_port)``: a TCP forwarder on 127.0.0.1 in front of a host (``url``)
  that counts the bytes the host sent through it (``received()``); ``support.assert_paused(test,
  counter, parts, bodies)`` checks that a pause asked for a second before holds.
- ``support.trusting(pki, argv)``: the command line that runs ``argv`` with the test CA trusted
  by the system store: a private mount namespace (``unshare -m``, needs root) in which the system
  bundle plus the test CA is bind-mounted over /etc/ssl/certs/ca-certificates.crt. The program
  under test is the shipped one; only its view of the trust store changes.
- ``support.manifest_for(contents)``, ``support.publish(contents, out_dir)``: a release given as
  {relative path: bytes} as its canonical manifest (``objects="sha256"`` adds the member that
  publish-release writes), or laid out as the static host serves it (manifest.json and files/<rel>).
- ``support.ReleaseKey(folder, name)``, ``support.sign(manifest, *keys)``: release signing with
  the openssl command-line tool, apart from the C++ code (see signing.py).
- ``support.swift_store.SwiftStore(folder)``: an S3-compatible object store on loopback (Swift with
  s3api and tempauth, from Debian's python3-swift, run by /usr/bin/python3 with a memcached of its
  own), in ``folder``; ``endpoint``, ``environment()`` for the AWS variables, ``create_bucket``,
  anonymous ``get``/``head`` of a public bucket, and ``s3_requests(bucket)``, the S3 requests the
  proxy answered in order. ``clock_offset`` sets its clock ahead, ``workers`` forks workers.
- ``support.free_port()``: a TCP port on 127.0.0.1 that is free now.
- ``support.ReleaseTransitions``: a mixin with the table of release transitions (release 1
  installed, release 2 published, update, the folder and the next run checked) and the table of
  releases the updater refuses, run by the Linux suite and the one under Wine.
- ``support.check_version_text(test, text)``: checks what --version printed after the program
  name against the project version (PATCHER_PROJECT_VERSION) and the source tree's commit.
- ``support.module_scratch(program, prefix)``: for ``setUpModule``: skips the module when the
  program under test is not built, else a temporary folder with a Pki in it, both removed after
  the module's tests.
"""

from .pki import Pki
from .nginx import Nginx, free_port
from .cache_proxy import CachingProxy
from .byte_counter import ByteCounter, assert_paused
from .fault_server import (FaultServer, Request, body, until_close, status, fail_then, redirect, redirect_chain,
                           cut_short, reset_mid_body, stall, drip, header_flood, ranged, refuse_ranges, first_then,
                           stale_unless_no_cache)
from .trust import trusting, SYSTEM_BUNDLE
from .scratch import module_scratch
from .version import check_version_text
from . import release
from .release import canonical_json, manifest_for, publish, write_client
from .transitions import ReleaseTransitions
from .signing import ReleaseKey, sign

__all__ = ["Pki", "Nginx", "CachingProxy", "ByteCounter", "assert_paused", "free_port", "FaultServer", "Request", "body", "until_close", "status", "fail_then",
           "redirect", "redirect_chain", "cut_short", "reset_mid_body", "stall", "drip",
           "header_flood", "ranged", "refuse_ranges", "first_then", "stale_unless_no_cache", "trusting", "SYSTEM_BUNDLE", "module_scratch", "check_version_text", "canonical_json",
           "manifest_for", "publish", "ReleaseTransitions", "write_client", "ReleaseKey",
           "sign"]
