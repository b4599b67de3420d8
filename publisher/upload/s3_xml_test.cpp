#include "publisher/upload/s3_xml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace publisher {
namespace {

TEST(S3Xml, ReadsTextsAndBlocks) {
  const std::string listing =
      "<ListBucketResult><Marker/><IsTruncated>true</IsTruncated>"
      "<Contents><Key>live/a &amp; b&#x2F;&#233;.txt</Key><Size>12</Size></Contents>"
      "<Contents><Key>live/c</Key><Size>0</Size></Contents></ListBucketResult>";
  const auto blocks = xml_blocks(listing, "Contents");
  ASSERT_EQ(2u, blocks.size());
  EXPECT_EQ("live/a & b/\u00e9.txt", xml_text(blocks[0], "Key"));
  EXPECT_EQ("0", xml_text(blocks[1], "Size"));
  EXPECT_EQ("", xml_text(listing, "Marker"));
  EXPECT_EQ("true", xml_text(listing, "IsTruncated"));
  EXPECT_FALSE(xml_text(listing, "NextMarker"));
  EXPECT_EQ("a &bogus; &#xZZ; <", xml_text("<T>a &bogus; &#xZZ; &lt;</T>", "T"));
}

TEST(S3Xml, ErrorsSayTheStoresCodeAndWhatToDo) {
  struct Case {
    const char* desc;
    long status;
    std::string body;
    std::string text;
  };
  const auto error = [](const std::string& code, const std::string& message) {
    return "<?xml version='1.0' encoding='UTF-8'?>\n<Error><Code>" + code + "</Code><Message>" + message +
           "</Message><RequestId>tx1</RequestId></Error>";
  };
  const Case cases[] = {
      {"plain", 403, error("AccessDenied", "Access Denied."), "AccessDenied: Access Denied."},
      {"a skewed clock", 403,
       error("RequestTimeTooSkewed", "The difference between the request time and the current time is too large."),
       "RequestTimeTooSkewed: The difference between the request time and the current time is too large. (this "
       "machine's clock differs from the store's by too much: set it right, for example with NTP)"},
      {"a missing bucket", 404, error("NoSuchBucket", "The specified bucket does not exist."),
       "NoSuchBucket: The specified bucket does not exist. (create the bucket first, or check its name and the "
       "endpoint)"},
      {"control bytes from the store are shown escaped", 400, error("Bad\x1b[2J", "x"), "Bad\\x1b[2J: x"},
      {"no body, as HEAD answers", 403, "", "HTTP 403"},
      {"a body that is not S3's", 502, "<html>Bad Gateway</html>", "HTTP 502"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, s3_error_text(c.status, c.body)) << c.desc;
}

}  // namespace
}  // namespace publisher
