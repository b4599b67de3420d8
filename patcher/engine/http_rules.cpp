// The rules both HTTPS backends share. The proxy decision: environment variables first, then
// the user's fixed Internet settings.
#include "patcher/engine/http_rules.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "patchlib/ascii_case.hpp"

namespace patcher {

namespace {

constexpr std::array<std::string_view, 5> PROXY_VARIABLES = {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy",
                                                             "no_proxy"};

std::atomic<int> connections_per_host{MAX_HOST_CONNECTIONS};

bool is_separator(char c, std::string_view separators) { return separators.find(c) != std::string_view::npos; }

std::vector<std::string> split(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i], separators)) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end], separators)) ++end;
    if (end > i) parts.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return parts;
}

// "http://user:secret@proxy:3128/" -> "proxy:3128"; a missing port becomes `default_port`.
std::string proxy_address(std::string_view value, std::string_view default_port) {
  if (const auto scheme = value.find("://"); scheme != std::string_view::npos) value.remove_prefix(scheme + 3);
  value = value.substr(0, value.find('/'));
  if (const auto at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);
  if (value.empty()) return {};
  // The port follows the last ':' unless that colon lies inside a bracketed IPv6 address.
  const auto colon = value.rfind(':');
  const auto bracket = value.rfind(']');
  const bool has_port = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
  if (has_port) return std::string(value);
  return std::string(value) + ":" + std::string(default_port);
}

// Shell-style "*" match over ASCII-lower-cased text.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string range_value(const HttpRequest& request) {
  if (!request.range_from) return {};
  return "bytes=" + std::to_string(*request.range_from) + "-" +
         (request.range_to ? std::to_string(*request.range_to) : std::string());
}

std::optional<ProxyRule> proxy_rule_from_environment(std::span<const std::pair<std::string, std::string>> env) {
  bool any_set = false;
  std::string https_proxy, no_proxy;
  for (const auto& [name, value] : env) {
    const std::string key = patchlib::ascii_lower(name);
    if (value.empty() || std::find(PROXY_VARIABLES.begin(), PROXY_VARIABLES.end(), key) == PROXY_VARIABLES.end())
      continue;
    any_set = true;
    // The lower-case spelling wins when both are set, as curl reads it.
    if (key == "https_proxy" && (https_proxy.empty() || name == key)) https_proxy = value;
    if (key == "no_proxy" && (no_proxy.empty() || name == key)) no_proxy = value;
  }
  if (!any_set) return std::nullopt;
  ProxyRule rule{.proxy = proxy_address(https_proxy, "1080"), .proxy_as_set = https_proxy, .direct = {}};
  if (rule.proxy.empty()) rule.proxy_as_set.clear();
  for (std::string entry : split(patchlib::ascii_lower(no_proxy), ", \t")) {
    if (entry == "*") {
      rule.direct.push_back("*");
      continue;
    }
    if (entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    rule.direct.push_back(entry);         // the domain itself
    rule.direct.push_back("*." + entry);  // and every name below it
  }
  return rule;
}

ProxyRule proxy_rule_from_internet_settings(std::string_view proxy, std::string_view bypass) {
  ProxyRule rule;
  const std::vector<std::string> entries = split(proxy, "; \t\r\n");
  const bool per_scheme = std::any_of(entries.begin(), entries.end(),
                                      [](const std::string& e) { return e.find('=') != std::string::npos; });
  for (const std::string& entry : entries) {
    const auto eq = entry.find('=');
    if (!per_scheme) {
      rule.proxy_as_set = entry;
      break;
    }
    // With per-scheme entries, https goes through a proxy only when an https entry names one.
    if (eq != std::string::npos && patchlib::ascii_lower(std::string_view(entry).substr(0, eq)) == "https") {
      rule.proxy_as_set = entry.substr(eq + 1);
      break;
    }
  }
  rule.proxy = proxy_address(rule.proxy_as_set, "80");
  if (rule.proxy.empty()) rule.proxy_as_set.clear();
  for (std::string entry : split(patchlib::ascii_lower(bypass), ";, \t\r\n")) {
    if (const auto scheme = entry.find("://"); scheme != std::string::npos) entry.erase(0, scheme + 3);
    if (!entry.empty()) rule.direct.push_back(entry);
  }
  return rule;
}

bool goes_direct(const ProxyRule& rule, std::string_view host) {
  if (rule.proxy.empty()) return true;
  std::string name = patchlib::ascii_lower(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  return std::any_of(rule.direct.begin(), rule.direct.end(), [&](const std::string& pattern) {
    return pattern == "<local>" ? name.find('.') == std::string::npos && name.find(':') == std::string::npos
                                : wildcard_match(pattern, name);
  });
}

std::string proxy_for_host(const ProxyRule& rule, std::string_view host) {
  return goes_direct(rule, host) ? std::string() : rule.proxy;
}

void set_host_connections(int connections) { connections_per_host = std::clamp(connections, 1, MAX_HOST_CONNECTIONS); }

int host_connections() { return connections_per_host; }

}  // namespace patcher
