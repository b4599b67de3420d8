// Readers on Boost.JSON (linear, order-keeping); the canonical writer is our own and iterative,
// so deep documents cannot overflow the stack.
#include "patchlib/json.hpp"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <vector>

#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/hex.hpp"

namespace json = boost::json;

namespace patchlib {

namespace {

// Boost's own handler, but numbers that are not integers are read from their text with
// std::from_chars, which rounds to the nearest double; Boost's reader does not always, and then
// a document read back from its canonical text would not write the same bytes again.
struct ValueBuilder {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;
  std::string number;  // text of a number split across calls

  explicit ValueBuilder(json::storage_ptr sp) : st(std::move(sp)) {}

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return true; }
  bool on_object_end(std::size_t n, boost::system::error_code&) { return st.push_object(n), true; }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::system::error_code&) { return st.push_array(n), true; }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) { return st.push_chars(s), true; }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) { return st.push_key(s), true; }
  bool on_string_part(json::string_view s, std::size_t, boost::system::error_code&) { return st.push_chars(s), true; }
  bool on_string(json::string_view s, std::size_t, boost::system::error_code&) { return st.push_string(s), true; }
  bool on_number_part(json::string_view s, boost::system::error_code&) { return number.append(s), true; }
  bool on_int64(std::int64_t i, json::string_view, boost::system::error_code&) {
    number.clear();
    return st.push_int64(i), true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, boost::system::error_code&) {
    number.clear();
    return st.push_uint64(u), true;
  }
  bool on_double(double d, json::string_view s, boost::system::error_code&) {
    return st.push_double(detail::nearest_double(number, s, d)), true;
  }
  bool on_bool(bool b, boost::system::error_code&) { return st.push_bool(b), true; }
  bool on_null(boost::system::error_code&) { return st.push_null(), true; }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }
};

json::parse_options parse_options() {
  json::parse_options opts;
  opts.max_depth = MAX_JSON_DEPTH;
  return opts;
}

// A monotonic arena owned by the document: parsing a 100,000-file manifest then costs a few
// large allocations instead of one per string, object and table.
void give_arena(json::basic_parser<ValueBuilder>& parser) {
  parser.handler().st.reset(json::make_shared_resource<json::monotonic_resource>());
}

Json parse_with_code(std::string_view bytes, boost::system::error_code& ec) {
  json::basic_parser<ValueBuilder> parser(parse_options(), json::storage_ptr());
  give_arena(parser);
  const std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
  if (ec) return nullptr;
  if (used < bytes.size()) {
    ec = json::error::extra_data;
    return nullptr;
  }
  return parser.handler().st.release();
}

[[noreturn]] void throw_too_deep() {
  throw Error("JSON nesting is deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
}

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes written as themselves
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      // UTF-8 of U+D800..U+DFFF (ED A0..BF ..) is a surrogate half, which has no UTF-8 form.
      if (c == 0xED && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0xA0)
        throw Error("cannot write JSON: a string holds an unpaired surrogate");
      continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        out += "\\u00";
        append_hex(out, c);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

template <class Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Boost writes an overflowed number as "Infinity", which no reader takes back; 1e99999 reads back
// as the same infinity. NaN cannot come from JSON text at all.
void append_double(std::string& out, double d) {
  if (std::isnan(d))
    out += "null";
  else if (std::isinf(d))
    out += d > 0 ? "1e99999" : "-1e99999";
  else
    out += json::serialize(json::value(d));
}

// Scalars and empty containers, which take no line of their own.
void append_leaf(std::string& out, const Json& v) {
  switch (v.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case json::kind::int64: append_integer(out, v.get_int64()); break;
    case json::kind::uint64: append_integer(out, v.get_uint64()); break;
    case json::kind::double_: append_double(out, v.get_double()); break;
    case json::kind::string: append_string(out, v.get_string()); break;
    case json::kind::array: out += "[]"; break;
    case json::kind::object: out += "{}"; break;
  }
}

bool is_open_container(const Json& v) {
  return (v.is_object() && !v.get_object().empty()) || (v.is_array() && !v.get_array().empty());
}

// One non-empty container being written: its members (sorted for objects) and the next one due.
struct Frame {
  const json::array* array = nullptr;
  std::vector<const json::key_value_pair*> members;
  std::size_t next = 0;

  std::size_t size() const { return array != nullptr ? array->size() : members.size(); }
};

Frame open_frame(std::string& out, const Json& v) {
  Frame f;
  if (v.is_array()) {
    f.array = &v.get_array();
    out.push_back('[');
  } else {
    const json::object& obj = v.get_object();
    f.members.reserve(obj.size());
    for (const auto& kv : obj) f.members.push_back(&kv);
    // string_view compares bytes as unsigned char, which is code point order for UTF-8.
    const auto by_key = [](const json::key_value_pair* a, const json::key_value_pair* b) {
      return a->key() < b->key();
    };
    // Documents read back from canonical files are already in order: one pass confirms it.
    if (!std::is_sorted(f.members.begin(), f.members.end(), by_key))
      std::sort(f.members.begin(), f.members.end(), by_key);
    out.push_back('{');
  }
  return f;
}

void new_line(std::string& out, std::size_t depth) {
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

}  // namespace

namespace detail {

void throw_parse_error(const boost::system::error_code& ec) {
  if (ec == json::error::too_deep) throw_too_deep();
  throw Error("invalid JSON: " + ec.message());
}

double nearest_double(std::string& number, std::string_view last_part, double parsed) {
  number.append(last_part);
  double exact = 0;
  const auto res = std::from_chars(number.data(), number.data() + number.size(), exact);
  // Out of range: keep Boost's infinity or zero.
  if (res.ec == std::errc() && res.ptr == number.data() + number.size()) parsed = exact;
  number.clear();
  return parsed;
}

void append_json_string(std::string& out, std::string_view s) { append_string(out, s); }

void append_json_integer(std::string& out, std::uint64_t v) { append_integer(out, v); }

void append_canonical(std::string& out, const Json& obj, std::size_t depth) {
  if (!is_open_container(obj)) {
    append_leaf(out, obj);
    return;
  }
  std::vector<Frame> stack;
  stack.push_back(open_frame(out, obj));
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::size_t level = depth + stack.size();
    if (top.next == top.size()) {
      const bool is_array = top.array != nullptr;
      stack.pop_back();
      new_line(out, level - 1);
      out.push_back(is_array ? ']' : '}');
      continue;
    }
    if (top.next > 0) out.push_back(',');
    new_line(out, level);
    const Json* value;
    if (top.array != nullptr) {
      value = &(*top.array)[top.next];
    } else {
      const json::key_value_pair* kv = top.members[top.next];
      append_string(out, kv->key());
      out += ": ";
      value = &kv->value();
    }
    ++top.next;
    if (is_open_container(*value))
      stack.push_back(open_frame(out, *value));  // invalidates `top`
    else
      append_leaf(out, *value);
  }
}

}  // namespace detail

struct JsonStreamParser::State {
  json::basic_parser<ValueBuilder> parser{parse_options(), json::storage_ptr()};
};

JsonStreamParser::JsonStreamParser() : state_(std::make_unique<State>()) { give_arena(state_->parser); }

JsonStreamParser::~JsonStreamParser() = default;

void JsonStreamParser::feed(std::string_view piece) {
  boost::system::error_code ec;
  const std::size_t used = state_->parser.write_some(true, piece.data(), piece.size(), ec);
  if (!ec && used < piece.size()) ec = json::error::extra_data;
  if (ec) detail::throw_parse_error(ec);
}

Json JsonStreamParser::finish() {
  boost::system::error_code ec;
  state_->parser.write_some(false, nullptr, 0, ec);
  if (ec) detail::throw_parse_error(ec);
  return state_->parser.handler().st.release();
}

Json parse_json_strict(std::string_view bytes) {
  JsonStreamParser parser;
  parser.feed(bytes);
  return parser.finish();
}

Json load_json(const std::filesystem::path& path, const Json& fallback) {
  std::string bytes;
  try {
    bytes = read_file_bytes(path);
  } catch (const Error&) {  // a file that cannot be read counts as absent
    return fallback;
  }
  boost::system::error_code ec;
  Json v = parse_with_code(bytes, ec);
  if (ec == json::error::too_deep) throw_too_deep();
  if (ec) return fallback;
  return v;
}

std::string dump_json_bytes(const Json& obj) {
  std::string out;
  detail::append_canonical(out, obj, 0);
  return out;
}

bool counts_as_empty(const Json& v) {
  switch (v.kind()) {
    case json::kind::null: return true;
    case json::kind::bool_: return !v.get_bool();
    case json::kind::int64: return v.get_int64() == 0;
    case json::kind::uint64: return v.get_uint64() == 0;
    case json::kind::double_: return v.get_double() == 0.0;
    case json::kind::string: return v.get_string().empty();
    case json::kind::array: return v.get_array().empty();
    case json::kind::object: return v.get_object().empty();
  }
  return false;
}

JsonObject object_or_empty(const Json& v, std::string_view what) {
  if (v.is_object()) return v.get_object();
  if (counts_as_empty(v)) return JsonObject();
  throw Error(std::string(what) + " is not a JSON object");
}

}  // namespace patchlib
