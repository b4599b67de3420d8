#include "publisher/upload/aws_credentials.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"
#include "test_support/test_support.hpp"

namespace publisher {
namespace {

using Env = std::map<std::string, std::string>;

EnvFn env_of(const Env& vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

const char* const CREDENTIALS =
    "[default]\n"
    "aws_access_key_id = AKIDDEFAULT\n"
    "aws_secret_access_key = default-secret\n"
    "\n"
    "# a comment\n"
    "[ci]\n"
    "aws_access_key_id=AKIDCI\n"
    "aws_secret_access_key=ci-secret\n"
    "aws_session_token = ci-token\n"
    "region = eu-north-1\n";

TEST(AwsCredentials, FoundWhereTheAwsToolsLook) {
  test_support::TempDir dir;
  test_support::write_file(dir / ".aws/credentials", CREDENTIALS);
  test_support::write_file(dir / ".aws/config", "[profile ci]\nregion = ap-south-1\n[default]\nregion = eu-west-3\n");
  const std::string home = patchlib::path_to_utf8(dir.path());
  struct Case {
    const char* desc;
    Env env;
    AwsCredentials expected;
  };
  const Case cases[] = {
      {"the environment first",
       {{"HOME", home},
        {"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "env-secret"},
        {"AWS_SESSION_TOKEN", "env-token"},
        {"AWS_REGION", "us-west-2"}},
       {"AKIDENV", "env-secret", "env-token", "us-west-2"}},
      {"AWS_DEFAULT_REGION when AWS_REGION is not set",
       {{"HOME", home},
        {"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "env-secret"},
        {"AWS_DEFAULT_REGION", "sa-east-1"}},
       {"AKIDENV", "env-secret", "", "sa-east-1"}},
      {"the default profile, its region from the config file",
       {{"HOME", home}},
       {"AKIDDEFAULT", "default-secret", "", "eu-west-3"}},
      {"a named profile wins over keys in the environment",
       {{"HOME", home}, {"AWS_PROFILE", "ci"}, {"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_SECRET_ACCESS_KEY", "x"}},
       {"AKIDCI", "ci-secret", "ci-token", "eu-north-1"}},
      {"another credentials file",
       {{"AWS_SHARED_CREDENTIALS_FILE", patchlib::path_to_utf8(dir / ".aws/credentials")}, {"AWS_PROFILE", "ci"}},
       {"AKIDCI", "ci-secret", "ci-token", "eu-north-1"}},
      {"us-east-1 when no region is set anywhere",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"}},
       {"AKIDENV", "env-secret", "", "us-east-1"}},
  };
  for (const Case& c : cases) {
    const AwsCredentials got = load_aws_credentials(env_of(c.env));
    EXPECT_EQ(c.expected.access_key_id, got.access_key_id) << c.desc;
    EXPECT_EQ(c.expected.secret_access_key, got.secret_access_key) << c.desc;
    EXPECT_EQ(c.expected.session_token, got.session_token) << c.desc;
    EXPECT_EQ(c.expected.region, got.region) << c.desc;
  }
}

TEST(AwsCredentials, MissingKeysNameWhereTheyWereLookedForButNoValue) {
  test_support::TempDir dir;
  test_support::write_file(dir / "credentials", CREDENTIALS);
  const std::string file = patchlib::path_to_utf8(dir / "credentials");
  try {
    load_aws_credentials(env_of(
        {{"AWS_SHARED_CREDENTIALS_FILE", file}, {"AWS_PROFILE", "nope"}, {"AWS_SECRET_ACCESS_KEY", "lonely-secret"}}));
    FAIL() << "no error";
  } catch (const patchlib::Error& e) {
    EXPECT_EQ(
        "no AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or give profile 'nope' "
        "aws_access_key_id and aws_secret_access_key in '" +
            file + "'",
        e.what());
  }
}

}  // namespace
}  // namespace publisher
