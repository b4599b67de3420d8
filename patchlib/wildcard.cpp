// The wildcard matcher: a pattern is compiled to tokens over code points, then matched with the
// greedy star-backtrack method, which only ever returns to the last "*" and so never explodes.
#include "patchlib/wildcard.hpp"

#include <algorithm>

#include "patchlib/error.hpp"
#include "patchlib/name_key.hpp"
#include "patchlib/utf8.hpp"

namespace patchlib {

namespace {

// Names are matched as the file system compares them, and Windows takes "/" for a backslash;
// the matcher sees both sides after the same folding.
std::u32string folded(std::string_view utf8) {
  std::u32string text = decode_utf8(name_key(utf8));
#ifdef _WIN32
  std::replace(text.begin(), text.end(), U'/', U'\\');
#endif
  return text;
}

Wildcard::Token token(Wildcard::Token::Kind kind, char32_t ch = 0) {
  Wildcard::Token t;
  t.kind = kind;
  t.ch = ch;
  return t;
}

bool single_matches(const Wildcard::Token& t, char32_t c) {
  switch (t.kind) {
    case Wildcard::Token::literal: return t.ch == c;
    case Wildcard::Token::any: return true;
    case Wildcard::Token::set: {
      const bool held =
          std::any_of(t.ranges.begin(), t.ranges.end(), [c](const auto& r) { return r.first <= c && c <= r.second; });
      return held != t.negated;
    }
    case Wildcard::Token::star: break;
  }
  return false;
}

}  // namespace

Wildcard::Wildcard(std::string_view pattern) {
  const std::u32string p = folded(pattern);
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    if (c == U'*') {
      if (tokens_.empty() || tokens_.back().kind != Token::star) tokens_.push_back(token(Token::star));
      ++i;
    } else if (c == U'?') {
      tokens_.push_back(token(Token::any));
      ++i;
    } else if (c == U'[') {
      // The set ends at the next "]", except one right after "[" or "[!", which is a member.
      std::size_t j = i + 1;
      const bool negated = j < p.size() && p[j] == U'!';
      if (negated) ++j;
      const std::size_t first = j;
      if (j < p.size() && p[j] == U']') ++j;
      while (j < p.size() && p[j] != U']') ++j;
      if (j >= p.size()) {  // no closing "]": the "[" is an ordinary character
        tokens_.push_back(token(Token::literal, c));
        ++i;
        continue;
      }
      Token set = token(Token::set);
      set.negated = negated;
      for (std::size_t k = first; k < j;) {
        if (k + 2 < j && p[k + 1] == U'-') {
          if (p[k] > p[k + 2])
            throw Error("invalid pattern '" + std::string(pattern) + "': descending range " + encode_utf8(p[k]) + "-" +
                        encode_utf8(p[k + 2]));
          set.ranges.emplace_back(p[k], p[k + 2]);
          k += 3;
        } else {
          set.ranges.emplace_back(p[k], p[k]);
          ++k;
        }
      }
      tokens_.push_back(std::move(set));
      i = j + 1;
    } else {
      tokens_.push_back(token(Token::literal, c));
      ++i;
    }
  }
}

bool Wildcard::matches(std::string_view utf8) const {
  const std::u32string text = folded(utf8);
  const std::size_t n = tokens_.size();
  std::size_t p = 0, s = 0;
  std::size_t star = n, resume = 0;  // last "*" seen and where its run would end next time
  while (s < text.size()) {
    if (p < n && tokens_[p].kind == Token::star) {
      star = p++;
      resume = s;
    } else if (p < n && single_matches(tokens_[p], text[s])) {
      ++p;
      ++s;
    } else if (star != n) {  // let the last "*" swallow one more character and retry after it
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < n && tokens_[p].kind == Token::star) ++p;
  return p == n;
}

bool wildcard_match(std::string_view pattern, std::string_view text) { return Wildcard(pattern).matches(text); }

}  // namespace patchlib
