/*
 * Tests the two halves of the path rule with tables of cases: what a single manifest key may look
 * like, and which keys cannot stand together in one release. The first table names the exact
 * breach expected, so a path refused for the wrong reason fails too. The second runs each list of
 * paths twice, comparing names byte for byte and then with letter case ignored, and expects the
 * complete, sorted list of clashes each time. PrintTo sits in the namespace of PathClash because
 * GoogleTest finds it there by argument-dependent lookup.
 */
#include "patchlib/path_rule.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace patchlib {

// Failures then show the pair, not its bytes.
void PrintTo(const PathClash& c, std::ostream* os) {
  *os << "{" << static_cast<int>(c.kind) << ", \"" << c.first << "\", \"" << c.second << "\"}";
}

namespace {

TEST(PathRule, AcceptsOnlyPathsEveryPlayerCanWrite) {
  using namespace std::string_literals;
  // path_rule_breach returns an empty view for a path that meets the rule, so one column can serve
  // both functions under test.
  constexpr std::string_view OK = "";
  struct Case {
    const char* desc;
    // A std::string, so that "a\0b"s keeps what follows the NUL. Cut at the NUL it would be the
    // plain name "a", which is accepted.
    std::string rel;
    std::string_view breach;
  };
  // Characters are checked over the whole path before any component is, which is why "C:x" is
  // reported for its colon. For a device name only the part before the first dot counts, less its
  // trailing spaces: "nul .txt" gives "nul ", then "nul". "COM10" passes because two characters
  // follow "com" where one digit is needed. The updater's own names are looked for in the first
  // component only, so "manifest.local.json/x" is refused and "data/patch_config.json" is not.
  const Case cases[] = {
      {"plain file", "KUV.exe", OK},
      {"nested", "data/maps/a.pak", OK},
      {"space and non-ASCII", "data/地圖 一/é.txt", OK},
      {"dots inside a name", "a..b/.hidden/x.y", OK},
      {"device name", "NUL", "a Windows device name"},
      {"device name, lower case, with extension", "data/con.txt", "a Windows device name"},
      {"device name with two extensions", "Aux.tar.gz", "a Windows device name"},
      {"device name, space before the extension", "nul .txt", "a Windows device name"},
      {"serial port", "maps/COM1.dat", "a Windows device name"},
      {"parallel port, mixed case", "lPt9", "a Windows device name"},
      {"port zero", "com0.log", "a Windows device name"},
      {"port with superscript digit", "COM\u00b9.x", "a Windows device name"},
      {"device name as a folder", "prn/readme.txt", "a Windows device name"},
      {"trailing dot", "data/a.", "a trailing dot or space"},
      {"trailing space", "data /a", "a trailing dot or space"},
      {"device name inside a longer name", "console.txt", OK},
      {"port number too high", "COM10", OK},
      {"port without digit", "LPT.txt", OK},
      {"leading space is kept by Windows", " a", OK},
      {"empty", "", "an empty path"},
      {"leading slash", "/a", "an absolute path"},
      {"backslash", "a\\b", "a backslash"},
      {"drive letter", "C:x", "a colon"},
      {"colon later", "data/a:b", "a colon"},
      {"less-than", "a<b", "a character Windows forbids in names"},
      {"greater-than", "data/b>", "a character Windows forbids in names"},
      {"double quote", "\"quoted\".txt", "a character Windows forbids in names"},
      {"vertical bar", "a|b", "a character Windows forbids in names"},
      {"question mark", "what?/x", "a character Windows forbids in names"},
      {"asterisk", "*.pak", "a character Windows forbids in names"},
      {"empty component", "a//b", "an empty, \".\" or \"..\" component"},
      {"trailing slash", "a/", "an empty, \".\" or \"..\" component"},
      {"dot component", "./a", "an empty, \".\" or \"..\" component"},
      {"dot-dot at the end", "a/..", "an empty, \".\" or \"..\" component"},
      {"dot-dot alone", "..", "an empty, \".\" or \"..\" component"},
      {"dot-dot inside", "a/../../b", "an empty, \".\" or \"..\" component"},
      {"NUL", "a\0b"s, "a control character"},
      {"unit separator", "a\x1f", "a control character"},
      {"line feed", "a\nb", "a control character"},
      {"DEL is allowed", "a\x7f", OK},
      {"configuration", "patch_config.json", "one of the updater's own files"},
      {"configuration, upper case", "PATCH_CONFIG.JSON", "one of the updater's own files"},
      {"configuration's temporary file", "patch_config.json.tmp", "one of the updater's own files"},
      {"local state", "manifest.local.json", "one of the updater's own files"},
      {"local state's temporary file, mixed case", "Manifest.Local.JSON.tmp", "one of the updater's own files"},
      {"lock file", ".patcher.lock", "one of the updater's own files"},
      {"install journal", "Manifest.Local.Journal", "one of the updater's own files"},
      {"lock file with the Kelvin sign, lower case k", ".patcher.loc\u212a", "one of the updater's own files"},
      {"local state as a folder", "manifest.local.json/x", "one of the updater's own files"},
      {"configuration's name deeper down", "data/patch_config.json", OK},
      {"the updater itself, for self-update", "patcher.exe", OK},
      {"the published manifest's name", "manifest.json", OK},
      {"an own name inside a longer one", "old.patch_config.json", OK},
      {"an own name with another suffix", "manifest.local.json.bak", OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.breach, path_rule_breach(c.rel)) << c.desc;
    // meets_path_rule must agree with the breach for every case, accepted or refused.
    EXPECT_EQ(c.breach.empty(), meets_path_rule(c.rel)) << c.desc;
  }
}

TEST(PathClashes, FindsPathsThatCannotBeFilesTogether) {
  using enum ClashKind;
  struct Case {
    const char* desc;
    // The views point into string literals, which outlive the table.
    std::vector<std::string_view> rels;
    std::vector<PathClash> exact;        // names compared byte for byte
    std::vector<PathClash> folded_case;  // letter case ignored
  };
  // Only listed names can clash, not folders that merely occur in a path: "data.part/x" beside
  // "data/y" is fine because no file "data" is listed. For "a/b/c" each slash gives a prefix to
  // look up, "a" and then "a/b", hence two folder clashes. "big.bin.part/y/z" has the prefix
  // "big.bin.part", and without its last five characters that is the listed "big.bin". In a
  // same_file pair the smaller name in byte order comes first, so "Data.pak" precedes "data.pak".
  const Case cases[] = {
      {"distinct files and folders", {"a", "b/c", "b/d", "B/e"}, {}, {}},
      {"a file that is also a folder", {"data/y", "data"}, {{folder, "data", "data/y"}}, {{folder, "data", "data/y"}}},
      {"every folder level",
       {"a", "a/b", "a/b/c"},
       {{folder, "a", "a/b"}, {folder, "a", "a/b/c"}, {folder, "a/b", "a/b/c"}},
       {{folder, "a", "a/b"}, {folder, "a", "a/b/c"}, {folder, "a/b", "a/b/c"}}},
      {"a longer name is no folder", {"data", "database/x", "data.pak/y"}, {}, {}},
      {"a download file beside its file",
       {"maps/a.pak.part", "maps/a.pak"},
       {{part_file, "maps/a.pak", "maps/a.pak.part"}},
       {{part_file, "maps/a.pak", "maps/a.pak.part"}}},
      {"a .part file alone, or of another name", {"a.pak.part", "b", "b.partial", "c.part.x"}, {}, {}},
      {"a folder named like a download file",
       {"big.bin", "big.bin.part/x", "big.bin.part/y/z"},
       {{part_folder, "big.bin", "big.bin.part/x"}, {part_folder, "big.bin", "big.bin.part/y/z"}},
       {{part_folder, "big.bin", "big.bin.part/x"}, {part_folder, "big.bin", "big.bin.part/y/z"}}},
      {"a folder named like a download file, deeper down",
       {"maps/a", "maps/a.part/x"},
       {{part_folder, "maps/a", "maps/a.part/x"}},
       {{part_folder, "maps/a", "maps/a.part/x"}}},
      {"a folder named like a download file of a folder", {"data/y", "data.part/x"}, {}, {}},
      {"a folder named like a download file in other letter case",
       {"a", "A.Part/x"},
       {},
       {{part_folder, "a", "A.Part/x"}}},
      {"names differing in letter case", {"data.pak", "Data.pak"}, {}, {{same_file, "Data.pak", "data.pak"}}},
      {"non-ASCII letter case", {"ÉTÉ.dat", "été.dat"}, {}, {{same_file, "ÉTÉ.dat", "été.dat"}}},
      {"a download file in other letter case", {"a.pak", "A.PAK.Part"}, {}, {{part_file, "a.pak", "A.PAK.Part"}}},
      {"a folder in other letter case", {"Data", "data/y"}, {}, {{folder, "Data", "data/y"}}},
      {"the same name twice", {"x", "x"}, {{same_file, "x", "x"}}, {{same_file, "x", "x"}}},
      {"nothing", {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Vectors are compared element by element, so the expected clashes must stand in the order
    // find_path_clashes sorts them: by kind, then `first`, then `second`.
    EXPECT_EQ(c.exact, find_path_clashes(c.rels, false)) << c.desc;
    // Folding serves the comparison only; the clashes still carry the names as they were listed,
    // such as "A.PAK.Part".
    EXPECT_EQ(c.folded_case, find_path_clashes(c.rels, true)) << c.desc;
  }
}

}  // namespace
}  // namespace patchlib
