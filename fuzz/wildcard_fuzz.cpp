// Fuzz target: the wildcard matcher against a small reference matcher written from the pattern
// rules (dynamic programming over code points). Input: pattern, a NUL byte, text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "patchlib/error.hpp"
#include "patchlib/wildcard.hpp"

namespace {

// Strict UTF-8 check: how a matcher reads malformed bytes is its own affair, so only
// well-formed inputs are compared with the reference.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Length 0 marks a byte that cannot start a sequence: a stray continuation byte or 0xF8 and
    // above.
    const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask 0x0F,
    // so cp goes 0x2, 0x82, 0x20AC.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point for each length, indexed by len. It refuses overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Expects input that passed valid_utf8. Decoding first lets "?" and set ranges work on code
// points, not bytes.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// One pattern element. Only a literal uses ch, and only a set uses negated and ranges, where a
// single member is a range with equal ends.
struct Item {
  enum Kind { literal, any, star, set } kind;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

// Returns nullopt for an invalid pattern (a descending range).
std::optional<std::vector<Item>> reference_parse(const std::vector<char32_t>& p) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'*') {
      items.push_back({Item::star});
    } else if (p[i] == U'?') {
      items.push_back({Item::any});
    } else if (p[i] == U'[') {
      std::size_t j = i + 1;
      bool negated = false;
      if (j < p.size() && p[j] == U'!') negated = true, ++j;
      // Members start after any "!". In "[!]a]" first is 2, the "]" there is skipped as a member
      // and j stops at 4, giving a negated set of "]" and "a".
      const std::size_t first = j;
      if (j < p.size() && p[j] == U']') ++j;  // a leading "]" is a member
      while (j < p.size() && p[j] != U']') ++j;
      // Only the bracket becomes a literal and parsing goes on right after it, so "[a*" is "[",
      // "a" and a star.
      if (j >= p.size()) {  // no closing "]": an ordinary "["
        items.push_back({Item::literal, U'['});
        continue;
      }
      Item set{Item::set};
      set.negated = negated;
      for (std::size_t k = first; k < j; ++k) {
        // A range needs its upper end before the closing bracket, so in "[a-]" both "a" and "-"
        // are plain members.
        if (k + 2 < j && p[k + 1] == U'-') {
          if (p[k] > p[k + 2]) return std::nullopt;
          set.ranges.push_back({p[k], p[k + 2]});
          k += 2;
        } else {
          set.ranges.push_back({p[k], p[k]});
        }
      }
      items.push_back(set);
      i = j;
    } else {
      items.push_back({Item::literal, p[i]});
    }
  }
  return items;
}

bool one(const Item& it, char32_t c) {
  switch (it.kind) {
    case Item::literal: return it.ch == c;
    case Item::any: return true;
    case Item::set: {
      bool in = false;
      for (auto [lo, hi] : it.ranges) in = in || (lo <= c && c <= hi);
      return in != it.negated;
    }
    case Item::star: return false;
  }
  return false;
}

// Keeps one row of the table at a time. For "a*" against "ab" the row goes from 1,0,0 to 0,1,0
// after "a" and to 0,1,1 after the star, and the last cell is the answer.
bool reference_match(const std::vector<Item>& items, const std::vector<char32_t>& t) {
  // ok[j]: items[0..i) match t[0..j)
  std::vector<char> ok(t.size() + 1, 0), next(t.size() + 1, 0);
  ok[0] = 1;
  for (const Item& it : items) {
    // Needed because next[0] is not written for items other than a star, and the swap leaves an
    // older row in next.
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t j = 0; j <= t.size(); ++j) {
      if (it.kind == Item::star) {
        // A star either matches nothing here (ok[j]) or takes one more code point (next[j - 1]),
        // so j must run upwards.
        next[j] = ok[j] || (j > 0 && next[j - 1]);
      } else if (j > 0) {
        next[j] = ok[j - 1] && one(it, t[j - 1]);
      }
    }
    ok.swap(next);
  }
  return ok[t.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = in.find('\0');
  const std::string_view pattern = in.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);

  std::optional<bool> got;
  try {
    // Runs before the UTF-8 check, so malformed input still exercises the matcher. A refused
    // pattern leaves got empty, which must agree with an empty want.
    got = patchlib::wildcard_match(pattern, text);
  } catch (const patchlib::Error&) {  // invalid pattern
  }
#ifndef _WIN32  // the reference knows no case folding
  if (!valid_utf8(pattern) || !valid_utf8(text)) return 0;
  const auto items = reference_parse(code_points(pattern));
  const std::optional<bool> want =
      items ? std::optional<bool>(reference_match(*items, code_points(text))) : std::nullopt;
  if (got != want) {
    std::fprintf(stderr, "pattern and text disagree with the reference: got %d want %d\n", got ? int(*got) : -1,
                 want ? int(*want) : -1);
    std::abort();
  }
#endif
  return 0;
}
