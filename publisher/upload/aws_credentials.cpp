// Credentials as the AWS command-line tools find them: the environment first, then a profile of
// the shared credentials file.
#include "publisher/upload/aws_credentials.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/printable.hpp"

namespace publisher {

namespace {

using Section = std::map<std::string, std::string>;

std::string trimmed(std::string_view s) {
  const std::size_t start = s.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const std::size_t end = s.find_last_not_of(" \t\r");
  return std::string(s.substr(start, end - start + 1));
}

// The "key = value" lines of the section [name] of an INI file; empty when the file or the
// section is missing. The config file names profiles "[profile NAME]", the credentials file "[NAME]".
Section ini_section(const std::string& path, const std::string& name) {
  std::ifstream in(patchlib::path_from_utf8(path));
  Section out;
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text.front() == '[' && text.back() == ']') {
      inside = trimmed(std::string_view(text).substr(1, text.size() - 2)) == name;
      continue;
    }
    const std::size_t eq = text.find('=');
    if (inside && eq != std::string::npos) out[trimmed(text.substr(0, eq))] = trimmed(text.substr(eq + 1));
  }
  return out;
}

std::string aws_file(const EnvFn& env, std::string_view variable, std::string_view name) {
  if (auto path = env(variable); path && !path->empty()) return *path;
  const auto home = env("HOME");
  return home ? *home + "/.aws/" + std::string(name) : std::string();
}

std::string value_of(const Section& s, const std::string& key) {
  const auto it = s.find(key);
  return it == s.end() ? std::string() : it->second;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

AwsCredentials load_aws_credentials(const EnvFn& env) {
  const auto set = [&env](std::string_view name) {
    const auto value = env(name);
    return value && !value->empty() ? *value : std::string();
  };
  const std::string profile = set("AWS_PROFILE").empty() ? "default" : set("AWS_PROFILE");
  const std::string credentials_file = aws_file(env, "AWS_SHARED_CREDENTIALS_FILE", "credentials");
  const std::string config_file = aws_file(env, "AWS_CONFIG_FILE", "config");
  AwsCredentials c;
  // A profile named on purpose wins over keys left in the environment, as the AWS tools do.
  const bool from_env =
      !set("AWS_ACCESS_KEY_ID").empty() && !set("AWS_SECRET_ACCESS_KEY").empty() && set("AWS_PROFILE").empty();
  Section creds, config;
  if (!credentials_file.empty()) creds = ini_section(credentials_file, profile);
  if (!config_file.empty()) config = ini_section(config_file, profile == "default" ? profile : "profile " + profile);
  if (from_env) {
    c.access_key_id = set("AWS_ACCESS_KEY_ID");
    c.secret_access_key = set("AWS_SECRET_ACCESS_KEY");
    c.session_token = set("AWS_SESSION_TOKEN");
  } else {
    c.access_key_id = value_of(creds, "aws_access_key_id");
    c.secret_access_key = value_of(creds, "aws_secret_access_key");
    c.session_token = value_of(creds, "aws_session_token");
    if (c.access_key_id.empty() || c.secret_access_key.empty())
      throw patchlib::Error("no AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or give profile '" +
                            patchlib::printable(profile) + "' aws_access_key_id and aws_secret_access_key in '" +
                            patchlib::printable(credentials_file) + "'");
  }
  c.region = set("AWS_REGION");
  if (c.region.empty()) c.region = set("AWS_DEFAULT_REGION");
  if (c.region.empty()) c.region = value_of(creds, "region");
  if (c.region.empty()) c.region = value_of(config, "region");
  if (c.region.empty()) c.region = "us-east-1";
  return c;
}

}  // namespace publisher
