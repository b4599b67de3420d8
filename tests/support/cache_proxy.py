"""Debian's nginx as a caching proxy in front of an origin host: the caches that CDNs and LAN caches for
game downloads run, on loopback over TLS.

Two kinds, as such caches are set up in the field:
- ``"plain"``: every 200 and 206 answer kept for an hour under its URL; a range is served from the
  whole object once it is cached.
- ``"slice"``: large objects cut into 1 MiB slices, each fetched from the origin with a range and
  cached under its URL and slice (``slice 1m; proxy_cache_key $uri$slice_range``).
Neither passes a request's ``Cache-Control: no-cache`` on or lets it bypass the cache, as such caches
do not; ``manifest.json`` alone goes to the origin every time, as a publisher configures it."""

from .nginx import NginxProcess, access_log_rows, nginx_conf

_HTTP = """\
    log_format cache '$status $upstream_cache_status "$request" "$http_range"';
    access_log {prefix}/access.log cache;
    proxy_cache_path {prefix}/cache levels=1:2 keys_zone=game:10m max_size=2g inactive=1h use_temp_path=off;
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name localhost;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols {tls_protocols};
        proxy_http_version 1.1;
        proxy_ssl_protocols TLSv1.2 TLSv1.3;
        proxy_set_header Connection "";
        location = /manifest.json {{
            proxy_pass {origin};
            proxy_cache off;
        }}
        location / {{
            proxy_pass {origin};
            proxy_cache game;
            proxy_cache_valid 200 206 1h;
            {slice}
        }}
    }}
"""

_SLICE = """slice 1m;
            proxy_cache_key $uri$slice_range;
            proxy_set_header Range $slice_range;"""


class CachingProxy(NginxProcess):
    """nginx caching `origin` (a base URL such as an ``Nginx``'s ``url``); `url` is the cache's base URL."""

    def __init__(self, origin, pki, kind="plain", tls_protocols="TLSv1.3"):
        if kind not in ("plain", "slice"):
            raise ValueError(f"unknown cache kind {kind!r}")
        self.origin = origin
        self.pki = pki
        self.kind = kind
        self.tls_protocols = tls_protocols

    def __enter__(self):
        return self._start("patcher-cache-", lambda prefix: nginx_conf(prefix, _HTTP.format(
            prefix=prefix, port=self.port, cert=self.pki.cert, key=self.pki.key, tls_protocols=self.tls_protocols,
            origin=self.origin, slice=_SLICE if self.kind == "slice" else "")), "nginx cache")

    def logged(self):
        """[(status, cache status, request line, Range header or "-")] of the requests so far."""
        return access_log_rows(self.log_path)
