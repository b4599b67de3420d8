// Shell-style wildcard patterns for ignore lists: "*", "?", "[set]", "[!set]", no escapes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace patchlib {

/// A compiled pattern. "*" matches any run of characters and "?" one character, "/" included;
/// "[...]" a set with ranges, "[!...]" its complement; a "[" without a closing "]" and every
/// other character match themselves. On Windows pattern and text are lower-cased and "/" reads
/// as a backslash; elsewhere they are compared code point by code point as they are.
class Wildcard {
 public:
  /// Throws Error "invalid pattern '<pattern>': descending range <a>-<b>" for a set such as [z-a].
  explicit Wildcard(std::string_view pattern);

  /// Whether the whole of `text` (UTF-8) matches. Time is linear in the text for each "*".
  bool matches(std::string_view text) const;

  struct Token {
    enum Kind { literal, any, star, set };
    Kind kind = literal;
    char32_t ch = 0;                                    // literal
    bool negated = false;                               // set
    std::vector<std::pair<char32_t, char32_t>> ranges;  // set members, a single one as {c, c}
  };

 private:
  std::vector<Token> tokens_;
};

/// Whether `text` matches `pattern`; compiles the pattern each time (see Wildcard for errors).
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace patchlib
