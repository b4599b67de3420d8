#include "publisher/upload/s3_target.hpp"

#include <gtest/gtest.h>

#include <string>

#include "publisher/options.hpp"

namespace publisher {
namespace {

TEST(S3Target, ReadsBucketAndPrefix) {
  struct Case {
    const char* text;
    const char* bucket;
    const char* prefix;
  };
  const Case cases[] = {
      {"s3://releases", "releases", ""},
      {"s3://releases/", "releases", ""},
      {"s3://releases/game/live", "releases", "game/live/"},
      {"s3://releases/game/live/", "releases", "game/live/"},
      {"s3://my.bucket-1/x", "my.bucket-1", "x/"},
  };
  for (const Case& c : cases) {
    const S3Target t = parse_s3_target(c.text);
    EXPECT_EQ(c.bucket, t.bucket) << c.text;
    EXPECT_EQ(c.prefix, t.prefix) << c.text;
    EXPECT_EQ(std::string(c.text).substr(0, std::string(c.text).find_last_not_of('/') + 1), describe(t)) << c.text;
  }
}

TEST(S3Target, RefusesWhatIsNoBucketOrPrefix) {
  const char* const cases[] = {"releases",         "https://releases/x", "s3://",
                               "s3://ab",          "s3://Releases",      "s3://rel_eases",
                               "s3://-releases",   "s3://releases//x",   "s3://releases/a/../b",
                               "s3://releases/./b"};
  for (const char* text : cases) EXPECT_THROW(parse_s3_target(text), UsageError) << text;
}

TEST(S3Target, AddressesPathStyleOnAnEndpointAndVirtualHostedOnAws) {
  struct Case {
    const char* desc;
    const char* target;
    const char* endpoint;
    const char* url;
  };
  const Case cases[] = {
      {"AWS", "s3://releases/live", "", "https://releases.s3.eu-west-1.amazonaws.com/live/files/a%20b.txt"},
      {"AWS, a dotted bucket", "s3://my.releases", "",
       "https://s3.eu-west-1.amazonaws.com/my.releases/live/files/a%20b.txt"},
      {"an endpoint", "s3://releases", "http://127.0.0.1:9000/", "http://127.0.0.1:9000/releases/live/files/a%20b.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.url, key_url(s3_endpoint(parse_s3_target(c.target), c.endpoint, "eu-west-1"), "live/files/a b.txt"))
        << c.desc;
  EXPECT_THROW(s3_endpoint(parse_s3_target("s3://releases"), "127.0.0.1:9000", "us-east-1"), UsageError);
}

// The encoding itself is patchlib's (one table, release_layout_test.cpp): here, the key after the bucket.
TEST(S3Target, EncodesKeysAsTheyAreSigned) {
  EXPECT_EQ("http://h/b/files/%C3%A9t%C3%A9/a%2Bb%3D%25.txt~",
            key_url({"http://h/b"}, "files/\u00e9t\u00e9/a+b=%.txt~"));
}

}  // namespace
}  // namespace publisher
