/*
 * Checks that win_error_text gives real words for known codes, with no trailing line break or
 * space, and falls back to the bare number otherwise.
 */
#include "patchlib/win_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace patchlib {
namespace {

TEST(WinError, GivesTheSystemsTextWithoutTheLineBreak) {
  struct Case {
    const char* desc;
    unsigned long code;
  };
  const Case cases[] = {
      {"ERROR_FILE_NOT_FOUND", 2},
      {"ERROR_ACCESS_DENIED", 5},
      // WinHTTP's codes: from winhttp.dll's table, or the fallback where it has none.
      {"ERROR_WINHTTP_TIMEOUT", 12002},
      {"ERROR_WINHTTP_CANNOT_CONNECT", 12029},
  };
  for (const Case& c : cases) {
    const std::string text = win_error_text(c.code);
    ASSERT_FALSE(text.empty()) << c.desc;
    EXPECT_EQ(std::string::npos, std::string("\r\n ").find(text.back())) << c.desc << ": '" << text << "'";
    EXPECT_NE("error " + std::to_string(c.code), text) << c.desc;
  }
}

// 0x0FFFFFFE is 268435454 and lies outside 12000-12999, so the WinHTTP fallback texts are not
// consulted.
TEST(WinError, NamesTheNumberOfACodeWithoutText) { EXPECT_EQ("error 268435454", win_error_text(0x0FFFFFFE)); }

}  // namespace
}  // namespace patchlib
