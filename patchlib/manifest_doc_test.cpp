/*
 * Holds the piecewise manifest reader to the behaviour of the JSON reader that takes the whole
 * document: both must give the same canonical bytes and refuse bad input with the same message.
 * Texts are put together from entry() and two made-up digests, go through parse_in_pieces,
 * parse_manifest_doc or load_manifest_doc, and come out as a ManifestDoc. That is either dumped
 * again and compared, or its head and file table are looked at directly. The remaining tests cover
 * index lookup in a large FileTable, the hex form of digests, and loading from disk, where failure
 * is an empty result and not an exception.
 */
#include "patchlib/manifest_doc.hpp"

#include <gtest/gtest.h>

#include "patchlib/error.hpp"
#include "test_support/manifests.hpp"
#include "test_support/test_support.hpp"
#include "test_support/worked_example.hpp"

using patchlib::dump_json_bytes;
using patchlib::dump_manifest_bytes;
using patchlib::ManifestDoc;
using patchlib::parse_json_strict;
using test_support::parse_manifest_doc;
using test_support::TempDir;

namespace {

// Sixty-four lower-case hex digits spell the 32 bytes of a SHA-256 digest. DigestsFromHex below
// shows that another length or upper case is no digest.
const std::string SHA_A(64, 'a');
const std::string SHA_B(64, 'b');

// The digest is put in quotes but the size is not, so `size` must itself be the text of a JSON
// number: SHA_B and "22" give an entry with "size": 22.
std::string entry(const std::string& sha, const std::string& size) {
  return R"({"sha256": ")" + sha + R"(", "size": )" + size + "}";
}

// The manifest reader fed in pieces of `step` bytes.
ManifestDoc parse_in_pieces(std::string_view bytes, std::size_t step) {
  patchlib::ManifestStreamParser parser;
  // substr stops at the end of the text, so the last piece may be shorter: 10 bytes with a step of
  // 4 are fed as 4, 4 and 2. A step of 0 would never get past the start.
  for (std::size_t at = 0; at < bytes.size(); at += step) parser.feed(bytes.substr(at, step));
  return parser.finish();
}

}  // namespace

// Whatever the document, the manifest reader must write back what the JSON reader writes: the
// local state and the signed bytes depend on it.
TEST(ManifestDoc, WritesTheSameBytesAsTheWholeDocument) {
  const char* cases[] = {
      test_support::WORKED_EXAMPLE_MANIFEST,
      R"({"files": {}})",
      R"({"files": {"b": ENTRY_A, "a": ENTRY_B}, "app_name": "x", "zeta": [1, {"files": 2}]})",
      // Entries that are not just a digest and a size are kept as they came.
      R"({"files": {"odd": {"sha256": "AA", "size": -1, "x": [true, null, 1.5]}, "n": 3, "s": "long text"}})",
      R"({"files": {"extra": {"sha256": "SHA_A", "size": 1, "mtime": 2}, "arr": [], "obj": {}}})",
      // A duplicate path keeps the later value at the place of the first; so does `files`.
      R"({"files": {"a": ENTRY_A, "b": ENTRY_B, "a": ENTRY_B}})",
      R"({"files": {"gone": ENTRY_A}, "files": {"kept": ENTRY_B}})",
      R"({"files": {"gone": ENTRY_A}, "files": 7})",
      R"({"files": 7, "files": {"kept": ENTRY_B}})",
      R"({"files": [ENTRY_A], "app_name": "x"})",
      R"({"nested": {"files": {"a": ENTRY_A}}})",
      R"([{"files": {"a": ENTRY_A}}])",
      R"("just a string")",
      R"({"files": {"é/ü \"quoted\"\u0001": ENTRY_A, "big": {"sha256": "SHA_A", "size": 18446744073709551615}}})",
  };
  // Taken by value, because the placeholders are replaced in the copy.
  for (std::string text : cases) {
    // The search starts afresh after each replacement until the placeholder is gone. This ends
    // only because no replacement text contains its own placeholder.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"ENTRY_A", entry(SHA_A, "1")},
                                   {"ENTRY_B", entry(SHA_B, "22")},
                                   {"SHA_A", SHA_A}})
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    // The expected bytes come from the JSON reader and not from a literal, so the cases need not
    // be written in canonical form.
    const std::string expected = dump_json_bytes(parse_json_strict(text));
    // The whole text at once, then single bytes, which cut "é" and the escapes in the middle, then
    // 7 bytes, which cut at other places.
    for (const std::size_t step : {text.size(), std::size_t{1}, std::size_t{7}})
      EXPECT_EQ(expected, dump_manifest_bytes(parse_in_pieces(text, step))) << text << " in pieces of " << step;
  }
}

TEST(ManifestDoc, HoldsTheEntriesInDocumentOrder) {
  // Four members but three entries: the second "z" overwrites the first in slot 0, so its size
  // there goes from 5 to 6 and its digest from SHA_A to SHA_B, while "a" stays at 1 and "odd" at
  // 2.
  const ManifestDoc doc =
      parse_manifest_doc(R"({"files": {"z": )" + entry(SHA_A, "5") + R"(, "a": )" + entry(SHA_B, "0") + R"(, "z": )" +
                         entry(SHA_B, "6") + R"(, "odd": {"size": 3}}, "launch_exe": "g.exe"})");
  const patchlib::FileTable& files = doc.files;
  // An assertion that stops the test, since the lines below index the table up to 2.
  ASSERT_EQ(3u, files.size());
  EXPECT_EQ("z", files[0].rel);
  EXPECT_EQ(6u, files[0].size);
  EXPECT_EQ(SHA_B, patchlib::sha256_to_hex(*files[0].sha256));
  EXPECT_EQ(nullptr, files[0].irregular);
  EXPECT_EQ(1u, files.find("a"));
  EXPECT_EQ(patchlib::FileTable::npos, files.find("y"));
  // An entry without a digest still gives its size, and `irregular` is set so that the entry can
  // be written back as it came.
  const patchlib::FileEntry odd = files[2];
  EXPECT_EQ(3u, odd.size);
  EXPECT_FALSE(odd.sha256);
  ASSERT_NE(nullptr, odd.irregular);
  EXPECT_EQ("g.exe", doc.head.at("launch_exe"));
  // The head keeps only an empty object under `files`; the entries must not be held twice.
  EXPECT_TRUE(doc.head.at("files").get_object().empty());
}

// The updater reads a local state's files from the table alone: where the root's `files` is not
// an object, the table must hold nothing, not the entries of an earlier or a nested `files`.
TEST(ManifestDoc, HoldsNoEntriesWithoutAFilesObject) {
  const std::string a = R"({"a": )" + entry(SHA_A, "1") + "}";
  struct Case {
    const char* desc;
    std::string text;
  };
  // In the two "replaces" cases the entry for "a" has already been read when the later value
  // arrives, so the reader has to drop it again.
  const Case cases[] = {
      {"files is a number", R"({"files": 7})"},
      {"a later number replaces the object", R"({"files": )" + a + R"(, "files": 7})"},
      {"a later array replaces the object", R"({"files": )" + a + R"(, "files": [1]})"},
      {"files is an array of entries", R"({"files": [)" + a + "]}"},
      {"files only in a nested object", R"({"nested": {"files": )" + a + "}}"},
      {"the root is an array", R"([{"files": )" + a + "}]"},
      {"no files at all", R"({"app_name": "x"})"},
  };
  for (const Case& c : cases) EXPECT_TRUE(parse_manifest_doc(c.text).files.empty()) << c.desc;
}

TEST(ManifestDoc, FindsEveryPathOfALargeTable) {
  patchlib::FileTable table;
  const patchlib::Json e = parse_json_strict(entry(SHA_A, "1"));
  for (int i = 0; i < 5000; ++i) table.put("d/" + std::to_string(i), e);
  // find returns the position at which a path was first put, so path "d/4999" must give 4999.
  // ASSERT stops at the first miss instead of reporting thousands.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(static_cast<std::size_t>(i), table.find("d/" + std::to_string(i)));
  EXPECT_FALSE(table.contains("d/5000"));
}

TEST(ManifestDoc, RefusesWhatTheStrictReaderRefuses) {
  const std::string too_deep = R"({"files": {"a": )" + std::string(600, '[') + std::string(600, ']') + "}}";
  // In turn: a text that ends too early, one with something after the root value, a byte order
  // mark, a lead byte 0xC3 without its continuation byte, and 600 nested arrays.
  for (const std::string& text : {std::string(R"({"files": {"a": )"), std::string(R"({"files": {}} x)"),
                                  std::string("\xEF\xBB\xBF{}"), std::string("{\"files\": {\"\xC3\": 1}}"), too_deep}) {
    std::string expected;
    try {
      parse_json_strict(text);
    } catch (const patchlib::Error& e) {
      expected = e.what();
    }
    // An empty message means the strict reader accepted the text, and there would then be no
    // refusal to compare with.
    ASSERT_FALSE(expected.empty()) << text;
    test_support::expect_error([&] { parse_manifest_doc(text); }, expected);
  }
}

TEST(ManifestDoc, LoadsTolerantly) {
  TempDir tmp;
  const std::string good = R"({"files": {"a": )" + entry(SHA_A, "1") + "}}";
  test_support::write_file(tmp.path() / "good.json", good);
  test_support::write_file(tmp.path() / "broken.json", "{\"files\": ");
  test_support::write_file(tmp.path() / "deep.json", std::string(600, '[') + std::string(600, ']'));
  // A folder under the file's name exists but cannot be read as a file; "missing.json" is not
  // created at all.
  std::filesystem::create_directory(tmp.path() / "folder.json");
  const auto loaded = patchlib::load_manifest_doc(tmp.path() / "good.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(dump_json_bytes(parse_json_strict(good)), dump_manifest_bytes(*loaded));
  for (const char* name : {"broken.json", "deep.json", "folder.json", "missing.json"})
    EXPECT_FALSE(patchlib::load_manifest_doc(tmp.path() / name)) << name;
}

TEST(ManifestDoc, DigestsFromHex) {
  EXPECT_EQ(SHA_A, patchlib::sha256_to_hex(*patchlib::sha256_from_hex(SHA_A)));
  // One digit short, one too many, upper case, and a letter past "f".
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), std::string(64, 'g')})
    EXPECT_FALSE(patchlib::sha256_from_hex(bad)) << bad;
}
