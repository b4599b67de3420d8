#include "patchlib/json.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "patchlib/error.hpp"
#include "test_support/test_support.hpp"
#include "test_support/worked_example.hpp"

namespace json = boost::json;
using patchlib::dump_json_bytes;
using patchlib::Json;
using patchlib::load_json;
using patchlib::parse_json_strict;
using test_support::TempDir;

namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(CanonicalJson, WritesTheWorkedExampleByteForByte) {
  // Members given out of order and with single-line layout must come out canonical.
  const Json doc = json::parse(
      R"({"version":"1895bcf1eb587741","schema":1,"launch_exe":"KUV.exe","files":{"readme.txt":)"
      R"({"size":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},)"
      R"("data/empty.dat":{"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","size":0}},)"
      R"("app_name":"Quenvar Online"})");
  const std::string bytes = dump_json_bytes(doc);
  EXPECT_EQ(test_support::WORKED_EXAMPLE_MANIFEST, bytes);
  EXPECT_EQ(384u, bytes.size());
}

TEST(CanonicalJson, Layout) {
  struct Case {
    const char* desc;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"keys in code point order, not UTF-16 or case-folded", R"({"b":1,"a":2,"é":3,"Z":4,"B":5})",
       "{\n  \"B\": 5,\n  \"Z\": 4,\n  \"a\": 2,\n  \"b\": 1,\n  \"é\": 3\n}"},
      {"U+FF01 before U+1F600", "{\"\\ud83d\\ude00\":1,\"\\uff01\":2}", "{\n  \"！\": 2,\n  \"😀\": 1\n}"},
      {"empty containers in place", R"({"files":{},"list":[],"x":[{}]})",
       "{\n  \"files\": {},\n  \"list\": [],\n  \"x\": [\n    {}\n  ]\n}"},
      {"nested arrays and objects", R"([1,[true,null],{"k":false}])",
       "[\n  1,\n  [\n    true,\n    null\n  ],\n  {\n    \"k\": false\n  }\n]"},
      {"escapes of rule 4", "[\"\\u0001\\\"\\\\/\\t\\u00e9\\b\\f\\n\\r\\u001f\\u007f\"]",
       "[\n  \"\\u0001\\\"\\\\/\\té\\b\\f\\n\\r\\u001f\x7f\"\n]"},
      {"64-bit sizes", R"({"size":18446744073709551615,"neg":-9223372036854775808})",
       "{\n  \"neg\": -9223372036854775808,\n  \"size\": 18446744073709551615\n}"},
      {"a top-level scalar", R"("x")", "\"x\""},
      {"numbers beyond double range read back the same", "[1e400,-1e400]", "[\n  1e99999,\n  -1e99999\n]"},
      {"an empty top-level object", "{}", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, dump_json_bytes(parse_json_strict(c.in))) << c.desc;
}

TEST(CanonicalJson, KeepsUnknownMembersAtTheirSortedPlace) {
  const Json doc = parse_json_strict(R"({"zeta":[1],"files":{},"app_name":"A","extra":{"n":null}})");
  EXPECT_EQ(
      "{\n  \"app_name\": \"A\",\n  \"extra\": {\n    \"n\": null\n  },\n  \"files\": {},\n  \"zeta\": [\n    1\n  "
      "]\n}",
      dump_json_bytes(doc));
}

TEST(CanonicalJson, RewritingIsStable) {
  const std::string once = dump_json_bytes(parse_json_strict(R"({"b":[1.5,{"c":"\n"}],"a":0.1})"));
  EXPECT_EQ(once, dump_json_bytes(parse_json_strict(once)));
}

TEST(CanonicalJson, RefusesAnUnpairedSurrogateHeldInAString) {
  Json v = json::string("a\xED\xA0\x80z");  // UTF-8 shape of U+D800
  test_support::expect_error([&] { dump_json_bytes(v); }, "cannot write JSON: a string holds an unpaired surrogate");
}

TEST(CanonicalJson, DeepDocumentsRoundTrip) {
  // Alternating objects and arrays down to the readers' limit close in the right order.
  std::string text;
  for (std::size_t i = 0; i < patchlib::MAX_JSON_DEPTH; ++i) text += i % 2 ? "[" : "{\"k\":";
  text += "0";
  for (std::size_t i = patchlib::MAX_JSON_DEPTH; i-- > 0;) text += i % 2 ? "]" : "}";
  const Json doc = parse_json_strict(text);
  EXPECT_EQ(doc, parse_json_strict(dump_json_bytes(doc)));
}

TEST(StrictJson, RejectsWhatIsNotStrictJson) {
  struct Case {
    const char* desc;
    std::string in;
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"invalid UTF-8", "{\"a\":\"\xFF\"}"},
      {"lone high surrogate escape", R"(["\ud800"])"},
      {"lone low surrogate escape", R"(["\udc00x"])"},
      {"text after the value", "{} x"},
      {"a lone brace", "{"},
      {"empty input", ""},
      {"comment", "{} // c"},
      {"trailing comma", "[1,]"},
  };
  for (const Case& c : cases) EXPECT_THROW(parse_json_strict(c.in), patchlib::Error) << c.desc;
}

TEST(JsonStreamParser, PiecesGiveTheDocumentOfTheWhole) {
  const std::string text = R"({"files": {"a b/é.pak": {"sha256": "ab", "size": 12345}}, "n": [1.5, -2, null]} )";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    patchlib::JsonStreamParser parser;
    parser.feed(std::string_view(text).substr(0, cut));
    parser.feed(std::string_view(text).substr(cut));
    EXPECT_EQ(parse_json_strict(text), parser.finish()) << "cut at " << cut;
  }
}

TEST(JsonStreamParser, FaultsAcrossPiecesAreFaults) {
  struct Case {
    const char* desc;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"text after the value, in a later piece", "{}", " x"},
      {"a value cut short", "{\"a\": [1,", ""},
      {"byte-order mark split", "\xEF\xBB", "\xBF{}"},
      {"UTF-8 sequence split and broken", "[\"\xC3", "(\"]"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(
        {
          patchlib::JsonStreamParser parser;
          parser.feed(c.first);
          parser.feed(c.second);
          parser.finish();
        },
        patchlib::Error)
        << c.desc;
  }
}

TEST(StrictJson, DuplicateKeyTakesLaterValueAtFirstPlace) {
  const Json v = parse_json_strict(" \t\r\n{\"a\":1,\"b\":2,\"a\":3}\n");
  const auto& obj = v.get_object();
  ASSERT_EQ(2u, obj.size());
  EXPECT_EQ("a", obj.begin()->key());
  EXPECT_EQ(3, obj.begin()->value().as_int64());
}

TEST(StrictJson, NestingTooDeepRaises) {
  EXPECT_NO_THROW(parse_json_strict(nested_arrays(patchlib::MAX_JSON_DEPTH)));
  test_support::expect_error_containing([] { parse_json_strict(nested_arrays(patchlib::MAX_JSON_DEPTH + 1)); },
                                        "deeper than");
}

TEST(LoadJson, GivesTheFallbackForUnreadableOrInvalidFiles) {
  TempDir dir;
  struct Case {
    const char* desc;
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a lone opening brace", "brace.json", "{"},
      {"a byte-order mark", "bom.json", "\xEF\xBB\xBF{\"a\":1}"},
      {"invalid UTF-8", "latin1.json", "{\"caf\xE9\":1}"},
      {"an empty file", "empty.json", ""},
  };
  const Json fallback = json::parse(R"({"fallback":true})");
  for (const Case& c : cases) {
    test_support::write_file(dir / c.name, c.bytes);
    EXPECT_EQ(fallback, load_json(dir / c.name, fallback)) << c.desc;
  }
  EXPECT_EQ(fallback, load_json(dir / "missing.json", fallback)) << "a missing file";
  std::filesystem::create_directories(dir / "folder.json");
  EXPECT_EQ(fallback, load_json(dir / "folder.json", fallback)) << "a directory";
  EXPECT_TRUE(load_json(dir / "missing.json").is_null()) << "default fallback is null";
}

TEST(LoadJson, ReturnsValidValuesAsThemselves) {
  TempDir dir;
  test_support::write_file(dir / "empty.json", " {} ");
  test_support::write_file(dir / "名前.json", R"({"k":"é"})");
  EXPECT_EQ(json::object(), load_json(dir / "empty.json", 5));
  EXPECT_EQ(json::parse(R"({"k":"é"})"), load_json(dir / "名前.json"));
}

TEST(LoadJson, NestingTooDeepReachesTheCaller) {
  TempDir dir;
  test_support::write_file(dir / "deep.json", nested_arrays(patchlib::MAX_JSON_DEPTH + 1));
  EXPECT_THROW(load_json(dir / "deep.json", 1), patchlib::Error);
}

TEST(CountsAsEmpty, Values) {
  struct Case {
    const char* in;
    bool empty;
  };
  const Case cases[] = {{"null", true}, {"false", true},  {"0", true},    {"0.0", true},
                        {"\"\"", true}, {"[]", true},     {"{}", true},   {"true", false},
                        {"1", false},   {"\"x\"", false}, {"[0]", false}, {"{\"a\":0}", false}};
  for (const Case& c : cases) EXPECT_EQ(c.empty, patchlib::counts_as_empty(parse_json_strict(c.in))) << c.in;
  test_support::expect_error([] { patchlib::object_or_empty(parse_json_strict("[1]"), "the local state"); },
                             "the local state is not a JSON object");
}
