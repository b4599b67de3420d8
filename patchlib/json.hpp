// JSON documents: the tolerant reader for files, the strict reader for received bytes, and the
// canonical writer through which every JSON file is produced.
#pragma once

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace patchlib {

/// A generic JSON document; objects keep document order, and a duplicate key keeps the later
/// value at the place of the first.
using Json = boost::json::value;
using JsonObject = boost::json::object;

/// Deepest nesting the readers accept; deeper input raises Error rather than counting as invalid.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

/// Parses bytes strictly: UTF-8 only, no byte-order mark, one JSON value with optional white
/// space around it. Throws Error on any failure.
Json parse_json_strict(std::string_view bytes);

/// The same strict parse of bytes that arrive piece by piece, so that a large body need not be
/// held whole beside its document.
class JsonStreamParser {
 public:
  JsonStreamParser();
  ~JsonStreamParser();
  JsonStreamParser(const JsonStreamParser&) = delete;
  JsonStreamParser& operator=(const JsonStreamParser&) = delete;

  /// Parses the next piece. Throws Error at the first fault, as parse_json_strict would.
  void feed(std::string_view piece);
  /// The document of every piece fed; call once, at the end. Throws Error when it is incomplete.
  Json finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The JSON value stored in the file at `path`, or `fallback` when the file cannot be read,
/// is not UTF-8 or is not valid JSON. Throws Error only for nesting deeper than MAX_JSON_DEPTH.
Json load_json(const std::filesystem::path& path, const Json& fallback = nullptr);

/// The canonical bytes of `obj`: keys sorted by code point at every depth, two-space indent,
/// no final line feed. Throws Error for a string holding an unpaired surrogate.
std::string dump_json_bytes(const Json& obj);

/// Whether a value counts as an empty object: null, false, zero, "", [] or {}.
bool counts_as_empty(const Json& v);

/// `v` as an object, an empty one when it counts as empty. Throws Error naming `what` for any
/// other non-object value.
JsonObject object_or_empty(const Json& v, std::string_view what);

namespace detail {

/// Throws the Error that a strict reader raises for `ec`.
[[noreturn]] void throw_parse_error(const boost::system::error_code& ec);
/// The nearest double to the text of a number, of which `number` holds the parts before
/// `last_part`; `parsed` (Boost's reading) when the text is out of range. Clears `number`.
double nearest_double(std::string& number, std::string_view last_part, double parsed);
/// Appends `s` as a JSON string. Throws Error for an unpaired surrogate.
void append_json_string(std::string& out, std::string_view s);
/// Appends `v` as a JSON number.
void append_json_integer(std::string& out, std::uint64_t v);
/// Appends the canonical bytes of `v` as they stand inside `depth` open containers.
void append_canonical(std::string& out, const Json& v, std::size_t depth);

}  // namespace detail

}  // namespace patchlib
