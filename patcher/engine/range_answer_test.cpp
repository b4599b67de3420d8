/*
 * Checks both readers of a 206 answer against tables of Content-Range texts: judge_range_answer
 * for a request open to the end of the object, and answers_range for one with a fixed last byte.
 * Each row gives a status and a header text, and most differ from the accepted form in one
 * respect.
 */
#include "patcher/engine/range_answer.hpp"

#include <gtest/gtest.h>

namespace patcher {
namespace {

// With 1000 bytes listed, the last byte is 999, so only "bytes 100-999/1000" may be appended.
// "bytes 100-1099/1100" is consistent in itself but describes an object of another size.
TEST(RangeAnswer, JoinsOnlyExactlyTheRestOfAnObjectOfTheListedSize) {
  struct Case {
    const char* desc;
    int status;
    const char* content_range;
    RangeAnswer expected;
  };
  // A request for bytes 100 onwards of an object listed with 1000 bytes.
  const Case cases[] = {
      {"the rest", 206, "bytes 100-999/1000", RangeAnswer::append},
      {"the unit in capitals", 206, "BYTES 100-999/1000", RangeAnswer::append},
      {"the range ignored", 200, "", RangeAnswer::whole_body},
      {"200 with a Content-Range is still the whole object", 200, "bytes 100-999/1000", RangeAnswer::whole_body},
      {"another start", 206, "bytes 99-999/1000", RangeAnswer::surprise},
      {"from the first byte", 206, "bytes 0-999/1000", RangeAnswer::surprise},
      {"not up to the end", 206, "bytes 100-500/1000", RangeAnswer::surprise},
      {"another total: the object changed", 206, "bytes 100-1099/1100", RangeAnswer::surprise},
      {"total unknown", 206, "bytes 100-999/*", RangeAnswer::surprise},
      {"no Content-Range", 206, "", RangeAnswer::surprise},
      {"another unit", 206, "items 100-999/1000", RangeAnswer::surprise},
      {"trailing text", 206, "bytes 100-999/1000x", RangeAnswer::surprise},
      {"a number past 64 bits", 206, "bytes 100-999/99999999999999999999999", RangeAnswer::surprise},
      {"several ranges", 206, "bytes 100-199/1000, 200-999/1000", RangeAnswer::surprise},
      {"another 2xx", 204, "bytes 100-999/1000", RangeAnswer::surprise},
  };
  for (const Case& c : cases) {
    // The second member stays empty because neither function reads it; the verdict rests on the
    // status and Content-Range.
    EXPECT_EQ(c.expected, judge_range_answer(ResponseHead{c.status, std::nullopt, c.content_range}, 100, 1000))
        << c.desc;
  }
}

// Bytes 100 to 199 are asked for. "bytes 100-999/1000", which the open-ended request accepts, is
// refused here, and so is a 200, since this function has no answer for a whole body.
TEST(RangeAnswer, AcceptsABoundedRangeOnlyWhenItIsExactlyTheOneAsked) {
  struct Case {
    const char* desc;
    int status;
    const char* content_range;
    bool answers;
  };
  const Case cases[] = {
      {"exactly the range", 206, "bytes 100-199/1000", true},
      {"the last byte alone", 206, "bytes 999-999/1000", false},  // asked 100-199
      {"the range ignored: the whole object", 200, "", false},
      {"shorter than asked", 206, "bytes 100-150/1000", false},
      {"up to the end instead", 206, "bytes 100-999/1000", false},
      {"another object size", 206, "bytes 100-199/1001", false},
      {"no Content-Range", 206, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answers, answers_range(ResponseHead{c.status, std::nullopt, c.content_range}, 100, 199, 1000))
        << c.desc;
  }
  // The end of the range counts as part of it, so a single byte has equal bounds, and 999 is the
  // highest that fits 1000 bytes.
  EXPECT_TRUE(answers_range(ResponseHead{206, std::nullopt, "bytes 999-999/1000"}, 999, 999, 1000));
  // The header repeats the request exactly, so only the rule that the first byte may not lie past
  // the last refuses it.
  EXPECT_FALSE(answers_range(ResponseHead{206, std::nullopt, "bytes 5-4/1000"}, 5, 4, 1000)) << "an empty range";
}

}  // namespace
}  // namespace patcher
