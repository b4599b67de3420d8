// S3 locations: the s3:// form, bucket names and the URL of a key.
#include "publisher/upload/s3_target.hpp"

#include "patchlib/printable.hpp"
#include "patchlib/release_layout.hpp"
#include "publisher/options.hpp"

namespace publisher {

namespace {

constexpr std::string_view SCHEME = "s3://";

// S3's rule for new buckets: 3 to 63 of a-z 0-9 . -, starting and ending with a letter or digit.
// Anything else could not be put in a host name, and is a typo more often than a bucket.
bool valid_bucket(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  for (const char c : name)
    if (!alnum(c) && c != '.' && c != '-') return false;
  return true;
}

}  // namespace

S3Target parse_s3_target(std::string_view text) {
  const auto refuse = [&text](const std::string& why) -> UsageError {
    return UsageError("--upload '" + patchlib::printable(text) + "': " + why);
  };
  if (text.substr(0, SCHEME.size()) != SCHEME) throw refuse("expected s3://BUCKET or s3://BUCKET/PREFIX");
  std::string_view rest = text.substr(SCHEME.size());
  const std::size_t slash = rest.find('/');
  S3Target target{std::string(rest.substr(0, slash)), {}};
  if (!valid_bucket(target.bucket))
    throw refuse("'" + patchlib::printable(target.bucket) +
                 "' is not a bucket name (3 to 63 lower-case letters, digits, dots and hyphens)");
  if (slash == std::string_view::npos) return target;
  std::string_view prefix = rest.substr(slash + 1);
  if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  if (prefix.empty()) return target;
  std::size_t start = 0;
  while (start <= prefix.size()) {
    const std::size_t end = std::min(prefix.find('/', start), prefix.size());
    const std::string_view segment = prefix.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..")
      throw refuse("the prefix has an empty, '.' or '..' segment");
    start = end + 1;
  }
  target.prefix = std::string(prefix) + "/";
  return target;
}

std::string describe(const S3Target& target) {
  std::string text = std::string(SCHEME) + target.bucket;
  if (!target.prefix.empty()) text += "/" + target.prefix.substr(0, target.prefix.size() - 1);
  return text;
}

S3Endpoint s3_endpoint(const S3Target& target, std::string_view endpoint_url, std::string_view region) {
  if (endpoint_url.empty()) {
    // A bucket with a dot would not match the wildcard certificate of the virtual host.
    if (target.bucket.find('.') != std::string::npos)
      return {"https://s3." + std::string(region) + ".amazonaws.com/" + target.bucket};
    return {"https://" + target.bucket + ".s3." + std::string(region) + ".amazonaws.com"};
  }
  std::string base(endpoint_url);
  if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0)
    throw UsageError("--endpoint '" + patchlib::printable(endpoint_url) + "' is not an http:// or https:// URL");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {base + "/" + target.bucket};
}

std::string key_url(const S3Endpoint& endpoint, std::string_view key) {
  return endpoint.bucket_url + "/" + patchlib::encode_url_path(key);
}

std::string query_encode(std::string_view value) { return patchlib::encode_url_query(value); }

}  // namespace publisher
