// The credentials and region of an upload, found where the AWS tools look for them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace publisher {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;  // never printed, logged or written anywhere
  std::string session_token;      // empty unless temporary credentials
  std::string region;
};

/// Reads an environment variable; nullopt when it is not set.
using EnvFn = std::function<std::optional<std::string>(std::string_view)>;

/// The process environment.
std::optional<std::string> process_env(std::string_view name);

/// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN) when both are set;
/// otherwise the profile AWS_PROFILE (default "default") of the shared credentials file
/// (AWS_SHARED_CREDENTIALS_FILE, default ~/.aws/credentials). The region is AWS_REGION, else
/// AWS_DEFAULT_REGION, else the profile's "region" in either file, else us-east-1. Throws
/// patchlib::Error when no keys are found, naming where it looked (never a key's value).
AwsCredentials load_aws_credentials(const EnvFn& env = process_env);

}  // namespace publisher
