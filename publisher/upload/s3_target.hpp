// Where an upload goes: the bucket and prefix of "s3://BUCKET[/PREFIX]" and the URL of each key,
// path-style on an S3-compatible endpoint, virtual-hosted style on AWS itself.
#pragma once

#include <string>
#include <string_view>

namespace publisher {

struct S3Target {
  std::string bucket;
  std::string prefix;  // "" or "a/b/": the keys of the release are prefix + its paths
};

/// Parses "s3://BUCKET" or "s3://BUCKET/PREFIX" (a final "/" optional). Throws UsageError
/// for any other text, a bucket name S3 would refuse, or an empty path segment in PREFIX.
S3Target parse_s3_target(std::string_view text);

/// "s3://BUCKET/PREFIX" as messages show it.
std::string describe(const S3Target& target);

/// The store's address: the base URL of the bucket, which each key's encoded path follows.
struct S3Endpoint {
  std::string bucket_url;  // "https://bucket.s3.eu-west-1.amazonaws.com" or "http://host:port/bucket"
};

/// The endpoint for `target`: path-style under `endpoint_url` when one is given (--endpoint or
/// AWS_ENDPOINT_URL: MinIO, Swift, Ceph and the like), else AWS's own host for `region`. Throws
/// UsageError when `endpoint_url` is not an http:// or https:// URL.
S3Endpoint s3_endpoint(const S3Target& target, std::string_view endpoint_url, std::string_view region);

/// The URL of `key` ("prefix/objects/…"), its bytes other than A-Z a-z 0-9 - . _ ~ / written as
/// upper-case %XX: libcurl signs the path exactly as sent, and S3 canonicalises it that way.
std::string key_url(const S3Endpoint& endpoint, std::string_view key);

/// `value` encoded for a query string the same way, "/" included (patchlib::encode_url_query).
std::string query_encode(std::string_view value);

}  // namespace publisher
