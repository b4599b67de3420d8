#include "patcher/engine/http_rules.hpp"

#include <gtest/gtest.h>

namespace patcher {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

TEST(HttpRules, RangeValueAsksForTheBytesRequested) {
  struct Case {
    const char* desc;
    std::optional<std::uint64_t> from, to;
    std::string expect;
  };
  const Case cases[] = {
      {"no range: the whole object", std::nullopt, std::nullopt, ""},
      {"from the start", 0, std::nullopt, "bytes=0-"},
      {"from byte N to the end", 1048576, std::nullopt, "bytes=1048576-"},
      {"bytes N to M, both included", 100, 999, "bytes=100-999"},
      {"past 4 GiB", 5000000000, 5000000001, "bytes=5000000000-5000000001"},
      {"an end without a start asks for nothing", std::nullopt, 999, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expect, range_value(HttpRequest{.url = "https://h/f", .range_from = c.from, .range_to = c.to}))
        << c.desc;
}

TEST(HttpRules, FollowsTheFiveRedirectStatusesOnly) {
  for (const long status : {301, 302, 303, 307, 308}) EXPECT_TRUE(is_followed_redirect(status)) << status;
  // 304 answers a conditional request and 305/306 are obsolete: following them would loop or misroute.
  for (const long status : {200, 206, 300, 304, 305, 306, 309, 404})
    EXPECT_FALSE(is_followed_redirect(status)) << status;
}

TEST(ProxyRule, EnvironmentDecidesWhenAnyProxyVariableIsSet) {
  struct Case {
    const char* desc;
    Env env;
    bool from_env;
    std::string proxy;
  };
  const Case cases[] = {
      {"nothing set", {{"PATH", "/bin"}}, false, ""},
      {"set but empty counts as unset", {{"https_proxy", ""}}, false, ""},
      {"http_proxy alone: environment decides, https goes direct", {{"http_proxy", "http://p:1"}}, true, ""},
      {"ALL_PROXY in upper case counts", {{"ALL_PROXY", "p:1"}}, true, ""},
      {"no_proxy alone counts", {{"No_Proxy", "x"}}, true, ""},
      {"https_proxy with scheme, credentials and path",
       {{"https_proxy", "http://u:pw@proxy.lan:3128/"}},
       true,
       "proxy.lan:3128"},
      {"HTTPS_PROXY in upper case", {{"HTTPS_PROXY", "proxy.lan:8080"}}, true, "proxy.lan:8080"},
      {"lower case wins over upper case", {{"HTTPS_PROXY", "upper:1"}, {"https_proxy", "lower:2"}}, true, "lower:2"},
      {"missing port: 1080", {{"https_proxy", "proxy.lan"}}, true, "proxy.lan:1080"},
      {"IPv6 proxy keeps its port", {{"https_proxy", "http://[::1]:3128"}}, true, "[::1]:3128"},
      {"IPv6 proxy without port", {{"https_proxy", "[::1]"}}, true, "[::1]:1080"},
  };
  for (const Case& c : cases) {
    const auto rule = proxy_rule_from_environment(c.env);
    ASSERT_EQ(c.from_env, rule.has_value()) << c.desc;
    if (rule) {
      EXPECT_EQ(c.proxy, rule->proxy) << c.desc;
    }
  }
}

TEST(ProxyRule, NoProxyListsHostsReachedDirectly) {
  const Env env = {{"https_proxy", "proxy:3128"}, {"NO_PROXY", " Example.COM, .cdn.test ,10.0.0.1,,"}};
  const ProxyRule rule = *proxy_rule_from_environment(env);
  struct Case {
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"example.com", true},     {"EXAMPLE.com", true}, {"a.b.example.com", true},
      {"badexample.com", false}, {"cdn.test", true},    {"x.cdn.test", true},
      {"10.0.0.1", true},        {"10.0.0.10", false},  {"other.host", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.direct ? "" : "proxy:3128", proxy_for_host(rule, c.host)) << c.host;

  const ProxyRule all = *proxy_rule_from_environment(Env{{"https_proxy", "proxy:1"}, {"no_proxy", "*"}});
  EXPECT_EQ("", proxy_for_host(all, "anything.example"));
}

TEST(ProxyRule, KeepsTheProxyAsSetForClientsThatTakeItWhole) {
  struct Case {
    const char* desc;
    ProxyRule rule;
    std::string as_set;
  };
  const Case cases[] = {
      {"scheme and credentials kept", *proxy_rule_from_environment(Env{{"https_proxy", "http://u:pw@proxy.lan:3128/"}}),
       "http://u:pw@proxy.lan:3128/"},
      {"no https proxy", *proxy_rule_from_environment(Env{{"http_proxy", "p:1"}}), ""},
      {"a value naming no host", *proxy_rule_from_environment(Env{{"https_proxy", "http://"}}), ""},
      {"the https entry of the Internet settings", proxy_rule_from_internet_settings("http=h:1;https=s:2", ""), "s:2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.as_set, c.rule.proxy_as_set) << c.desc;
    EXPECT_EQ(c.as_set.empty(), goes_direct(c.rule, "cdn.example")) << c.desc;
  }
}

TEST(ProxyRule, InternetSettingsProxyAndBypass) {
  struct Case {
    const char* desc;
    const char* proxy;
    const char* bypass;
    const char* host;
    std::string expect;
  };
  const Case cases[] = {
      {"no proxy configured", "", "", "cdn.example", ""},
      {"one proxy for all schemes", "proxy.corp:8080", "", "cdn.example", "proxy.corp:8080"},
      {"missing port: 80", "proxy.corp", "", "cdn.example", "proxy.corp:80"},
      {"per-scheme list: the https entry", "http=h:1;https=s:2;ftp=f:3", "", "cdn.example", "s:2"},
      {"per-scheme list without https: direct", "http=h:1;ftp=f:3", "", "cdn.example", ""},
      {"wildcard bypass", "p:1", "*.corp.example;10.*", "files.corp.example", ""},
      {"wildcard bypass, letter case ignored", "p:1", "*.Corp.Example", "FILES.corp.example", ""},
      {"IP wildcard bypass", "p:1", "*.corp.example;10.*", "10.1.2.3", ""},
      {"not in bypass", "p:1", "*.corp.example;10.*", "cdn.example", "p:1"},
      {"<local>: a name without a dot", "p:1", "<local>", "intranet", ""},
      {"<local>: a dotted name still uses the proxy", "p:1", "<local>", "cdn.example", "p:1"},
      {"bypass entry with a scheme", "p:1", "https://cdn.example", "cdn.example", ""},
      {"exact bypass does not cover subdomains", "p:1", "cdn.example", "a.cdn.example", "p:1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expect, proxy_for_host(proxy_rule_from_internet_settings(c.proxy, c.bypass), c.host)) << c.desc;
}

}  // namespace
}  // namespace patcher
