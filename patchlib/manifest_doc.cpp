// Reading a manifest into a file table as it arrives: the entries of the root's `files` are
// built one at a time in a small scratch arena and handed to the table, so the document of a
// large release is never built whole; everything else is built as Boost builds any document.
#include "patchlib/manifest_doc.hpp"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>
#include <cstdio>
#include <vector>

#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"

namespace json = boost::json;

namespace patchlib {

namespace {

using ErrorCode = boost::system::error_code;

// Where the parser is: in the document proper, among the entries of the root's `files`, or
// inside one entry's value.
enum class At { doc, files, entry };

class ManifestBuilder {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  ManifestBuilder() { doc_.reset(); }

  bool on_document_begin(ErrorCode&) { return true; }
  bool on_document_end(ErrorCode&) { return true; }

  bool on_object_begin(ErrorCode&) {
    if (at_ == At::doc && files_value_next()) {
      files_.clear();  // a later `files` replaces an earlier one
      at_ = At::files;
    } else {
      open_container();
    }
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t n, ErrorCode&) {
    --depth_;
    switch (at_) {
      case At::doc: doc_.push_object(n); break;
      case At::files:
        doc_.push_object(0);  // stands in for the entries
        at_ = At::doc;
        break;
      case At::entry:
        entry_.push_object(n);
        close_container();
        break;
    }
    return true;
  }
  bool on_array_begin(ErrorCode&) {
    if (at_ == At::doc) files_value_next();
    open_container();
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t n, ErrorCode&) {
    --depth_;
    if (at_ == At::doc) {
      doc_.push_array(n);
    } else {
      entry_.push_array(n);
      close_container();
    }
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, ErrorCode&) {
    switch (at_) {
      case At::doc:
        doc_.push_chars(s);
        if (depth_ == 1) key_.append(s);
        break;
      case At::files: key_.append(s); break;
      case At::entry: entry_.push_chars(s); break;
    }
    return true;
  }
  bool on_key(json::string_view s, std::size_t, ErrorCode&) {
    switch (at_) {
      case At::doc:
        doc_.push_key(s);
        if (depth_ == 1) {
          key_.append(s);
          files_key_ = key_ == "files";
          key_.clear();
        }
        break;
      case At::files: key_.append(s); break;  // the entry's path, complete
      case At::entry: entry_.push_key(s); break;
    }
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, ErrorCode&) {
    // A string entry split across pieces: its value is begun now and ended by on_string.
    if (at_ == At::files) begin_entry(0);
    stack_for_scalar().push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, ErrorCode&) {
    return scalar([&](json::value_stack& st) { st.push_string(s); });
  }
  bool on_number_part(json::string_view s, ErrorCode&) { return number_.append(s), true; }
  bool on_int64(std::int64_t i, json::string_view, ErrorCode&) {
    number_.clear();
    return scalar([&](json::value_stack& st) { st.push_int64(i); });
  }
  bool on_uint64(std::uint64_t u, json::string_view, ErrorCode&) {
    number_.clear();
    return scalar([&](json::value_stack& st) { st.push_uint64(u); });
  }
  bool on_double(double d, json::string_view s, ErrorCode&) {
    const double exact = detail::nearest_double(number_, s, d);
    return scalar([&](json::value_stack& st) { st.push_double(exact); });
  }
  bool on_bool(bool b, ErrorCode&) {
    return scalar([&](json::value_stack& st) { st.push_bool(b); });
  }
  bool on_null(ErrorCode&) {
    return scalar([&](json::value_stack& st) { st.push_null(); });
  }
  bool on_comment_part(json::string_view, ErrorCode&) { return true; }
  bool on_comment(json::string_view, ErrorCode&) { return true; }

  ManifestDoc release() { return ManifestDoc{doc_.release(), std::move(files_)}; }

 private:
  // Whether the value now beginning is the root's `files`. Any value there ends the table of an
  // earlier `files` (only an object begins a new one).
  bool files_value_next() {
    if (!files_key_ || depth_ != 1) return false;
    files_key_ = false;
    files_.clear();
    return true;
  }

  json::value_stack& stack_for_scalar() {
    if (at_ == At::doc) {
      files_value_next();
      return doc_;
    }
    return entry_;
  }

  template <class Push>
  bool scalar(const Push& push) {
    if (at_ == At::files) {
      begin_entry(0);
      push(entry_);
      end_entry();
    } else {
      push(stack_for_scalar());
      if (at_ == At::entry && entry_depth_ == 0) end_entry();  // a string entry split across pieces
    }
    return true;
  }

  void open_container() {
    if (at_ == At::files)
      begin_entry(1);
    else if (at_ == At::entry)
      ++entry_depth_;
  }
  void close_container() {
    if (--entry_depth_ == 0) end_entry();
  }

  void begin_entry(std::size_t depth) {
    scratch_.release();
    entry_.reset(json::storage_ptr(&scratch_));
    entry_depth_ = depth;
    at_ = At::entry;
  }
  void end_entry() {
    files_.put(key_, entry_.release());
    key_.clear();
    at_ = At::files;
  }

  json::value_stack doc_;
  json::value_stack entry_;
  unsigned char scratch_buffer_[2048];
  json::monotonic_resource scratch_{scratch_buffer_, sizeof scratch_buffer_};
  FileTable files_;
  std::string number_;  // text of a number split across calls
  std::string key_;     // a root member's name or an entry's path, as it arrives
  std::size_t depth_ = 0;
  std::size_t entry_depth_ = 0;  // containers open inside the entry
  bool files_key_ = false;       // the root member whose value comes next is `files`
  At at_ = At::doc;
};

json::parse_options manifest_parse_options() {
  json::parse_options opts;
  opts.max_depth = MAX_JSON_DEPTH;
  return opts;
}

// The root's `files` as it stands at depth 1, entries sorted; an ordinary entry is written
// directly, in the form the canonical writer gives its object.
void append_files(std::string& out, const FileTable& files) {
  if (files.empty()) {
    out += "{}";
    return;
  }
  out.push_back('{');
  bool first = true;
  for (const std::size_t i : files.sorted_positions()) {
    if (!first) out.push_back(',');
    first = false;
    out += "\n    ";
    const FileEntry e = files[i];
    detail::append_json_string(out, e.rel);
    out += ": ";
    if (e.irregular != nullptr) {
      detail::append_canonical(out, *e.irregular, 2);
      continue;
    }
    out += "{\n      \"sha256\": \"";
    out += sha256_to_hex(*e.sha256);
    out += "\",\n      \"size\": ";
    detail::append_json_integer(out, *e.size);
    out += "\n    }";
  }
  out += "\n  }";
}

// Whether the document is an object whose `files` is an object: only then do the entries of
// `files` stand in its place.
bool has_file_table(const ManifestDoc& doc) {
  const JsonObject* root = doc.head.if_object();
  const Json* files = root != nullptr ? root->if_contains("files") : nullptr;
  return files != nullptr && files->is_object();
}

}  // namespace

struct ManifestStreamParser::State {
  json::basic_parser<ManifestBuilder> parser{manifest_parse_options()};
};

ManifestStreamParser::ManifestStreamParser() : state_(std::make_unique<State>()) {}

ManifestStreamParser::~ManifestStreamParser() = default;

void ManifestStreamParser::feed(std::string_view piece) {
  ErrorCode ec;
  const std::size_t used = state_->parser.write_some(true, piece.data(), piece.size(), ec);
  if (!ec && used < piece.size()) ec = json::error::extra_data;
  if (ec) detail::throw_parse_error(ec);
}

ManifestDoc ManifestStreamParser::finish() {
  ErrorCode ec;
  state_->parser.write_some(false, nullptr, 0, ec);
  if (ec) detail::throw_parse_error(ec);
  return state_->parser.handler().release();
}

std::optional<ManifestDoc> load_manifest_doc(const std::filesystem::path& path) {
  try {
    const File f = open_file(path, FileMode::read);
    if (!f) return std::nullopt;
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    std::vector<char> buffer(1 << 20);
    ManifestStreamParser parser;
    for (;;) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
      if (std::ferror(f.get())) return std::nullopt;  // a folder, or a read error
      if (n == 0) break;
      parser.feed({buffer.data(), n});
    }
    return parser.finish();
  } catch (const Error&) {  // not a manifest: counts as absent
    return std::nullopt;
  }
}

std::string dump_manifest_bytes(const ManifestDoc& doc) {
  if (!has_file_table(doc)) return dump_json_bytes(doc.head);
  const JsonObject& root = doc.head.get_object();
  std::vector<const json::key_value_pair*> members;
  members.reserve(root.size());
  for (const auto& kv : root) members.push_back(&kv);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
  std::string out = "{";
  for (const json::key_value_pair* kv : members) {
    if (kv != members.front()) out.push_back(',');
    out += "\n  ";
    detail::append_json_string(out, kv->key());
    out += ": ";
    if (kv->key() == "files")
      append_files(out, doc.files);
    else
      detail::append_canonical(out, kv->value(), 1);
  }
  out += "\n}";
  return out;
}

}  // namespace patchlib
