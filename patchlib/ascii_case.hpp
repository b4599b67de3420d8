// Letter case in ASCII only, for the texts whose rules ignore it there and nowhere else: URL
// schemes, HTTP header names and units, Windows device names. Names of files are compared by
// name_key.hpp instead.
#pragma once

#include <string>
#include <string_view>

namespace patchlib {

/// `c` with A-Z made a-z; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
/// `c` with a-z made A-Z; every other byte as it is.
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// `text` with A-Z made a-z; every other byte as it is.
std::string ascii_lower(std::string_view text);
/// `text` with a-z made A-Z; every other byte as it is.
std::string ascii_upper(std::string_view text);

/// Whether `a` and `b` are the same bytes once A-Z are made a-z in both.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

/// Whether `text` begins with `prefix`, A-Z and a-z taken for the same letters.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace patchlib
