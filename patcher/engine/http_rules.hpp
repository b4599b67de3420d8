// What both HTTPS backends (http_curl.cpp, http_winhttp.cpp) decide alike: the Range header,
// the redirects that are followed, and which proxy, if any, a request takes. Pure logic, so it
// is tested on every platform; each backend feeds it its own request, environment and settings.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patcher/engine/http.hpp"

namespace patcher {

/// Redirects followed for one request; one more fails it.
inline constexpr int MAX_REDIRECTS = 10;

/// Whether a response with this status is a redirect to follow (301, 302, 303, 307 or 308),
/// given that it names a Location.
bool is_followed_redirect(long status);

/// The value of the Range header that `request` asks for: "bytes=N-", or "bytes=N-M" with
/// `range_to`; empty when it asks for the whole object.
std::string range_value(const HttpRequest& request);

/// The proxy for https requests and the hosts that are reached directly.
struct ProxyRule {
  /// "host:port" of the proxy; empty: every request goes direct.
  std::string proxy;
  /// The proxy as the setting names it ("http://user:secret@proxy:3128/"), for a client that
  /// takes a proxy URL whole, its scheme and credentials included (libcurl); empty with `proxy`.
  std::string proxy_as_set;
  /// Lower-case patterns of host names reached directly; "*" matches any run of characters,
  /// and "<local>" matches every name without a dot.
  std::vector<std::string> direct;
};

/// The rule from the environment when any proxy variable (http_proxy, https_proxy, ftp_proxy,
/// all_proxy, no_proxy, in any letter case) is set to a non-empty value: https_proxy names the
/// proxy and no_proxy (comma-separated; "example.com" or ".example.com" covers that domain and
/// its subdomains; "*" covers every host) the hosts reached directly. nullopt when none is set.
std::optional<ProxyRule> proxy_rule_from_environment(std::span<const std::pair<std::string, std::string>> env);

/// The rule from the user's fixed proxy settings: `proxy` is either one "host:port" for every
/// scheme or a list such as "http=a:80;https=b:8080" (only the https entry counts), and `bypass`
/// the list of hosts reached directly, separated by ";", "," or white space.
ProxyRule proxy_rule_from_internet_settings(std::string_view proxy, std::string_view bypass);

/// Whether a request to `host` (a name, an IPv4 address or a bracketed IPv6 one) goes without
/// the proxy: the rule names none, or lists the host among those reached directly.
bool goes_direct(const ProxyRule& rule, std::string_view host);

/// "host:port" of the proxy that a request to `host` takes, or "" for a direct connection.
std::string proxy_for_host(const ProxyRule& rule, std::string_view host);

}  // namespace patcher
