// Reading Content-Range strictly: a resumed file is only as good as the offset it was joined at.
#include "patcher/engine/range_answer.hpp"

#include <optional>
#include <string_view>

#include "patchlib/ascii_case.hpp"

namespace patcher {

namespace {

// A run of decimal digits at the start of `text`, taken off it; none on overflow or no digit.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t n = 0;
  for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n) {
    const auto digit = static_cast<std::uint64_t>(text[n] - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool reads_exactly(std::string_view range, std::uint64_t from, std::uint64_t to, std::uint64_t size) {
  constexpr std::string_view UNIT = "bytes ";
  if (!patchlib::starts_with_ignoring_ascii_case(range, UNIT)) return false;
  range.remove_prefix(UNIT.size());
  const auto first = take_number(range);
  if (!first || !take(range, '-')) return false;
  const auto last = take_number(range);
  if (!last || !take(range, '/')) return false;
  const auto total = take_number(range);
  return total && range.empty() && *first == from && *total == size && from <= to && to < size && *last == to;
}

}  // namespace

RangeAnswer judge_range_answer(const ResponseHead& head, std::uint64_t from, std::uint64_t size) {
  if (head.status == 200) return RangeAnswer::whole_body;
  if (head.status == 206 && size > 0 && reads_exactly(head.content_range, from, size - 1, size))
    return RangeAnswer::append;
  return RangeAnswer::surprise;
}

bool answers_range(const ResponseHead& head, std::uint64_t first, std::uint64_t last, std::uint64_t size) {
  return head.status == 206 && reads_exactly(head.content_range, first, last, size);
}

}  // namespace patcher
