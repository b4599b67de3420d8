#include "patcher/engine/install_journal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patchlib/sha256.hpp"
#include "test_support/engine/install_folder.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

const std::string A = patchlib::sha256_hex_of("a");
const std::string B = patchlib::sha256_hex_of("b");

// "rel size sha256" for each record read, in the table's order.
std::vector<std::string> records_of(const patchlib::FileTable& table) {
  std::vector<std::string> out;
  for (const patchlib::FileEntry e : table)
    out.push_back(std::string(e.rel) + " " + std::to_string(*e.size) + " " + patchlib::sha256_to_hex(*e.sha256));
  return out;
}

TEST(InstallJournal, ReadsWholeRecordsUpToTheFirstThatIsNot) {
  const std::string a = "placed " + A + " 1 a\n";
  const struct {
    const char* desc;
    std::string text;
    std::vector<std::string> placed;
    std::vector<std::string> parts;
  } cases[] = {
      {"records",
       a + "placed " + B + " 1 data/b c\n" + "part " + B + " 7 big\n",
       {"a 1 " + A, "data/b c 1 " + B},
       {"big " + B}},
      {"a later record replaces one of the same path",
       a + "placed " + B + " 2 a\n" + "part " + A + " 7 p\n" + "part " + B + " 7 p\n",
       {"a 2 " + B},
       {"p " + B}},
      {"a last line cut before its newline", a + "placed " + B + " 1 b", {"a 1 " + A}, {}},
      {"a digest that is not one", a + "placed " + B.substr(1) + " 1 b\n" + "placed " + A + " 1 c\n", {"a 1 " + A}, {}},
      {"a record of no known kind", a + "moved " + B + " 1 b\n" + "placed " + A + " 1 c\n", {"a 1 " + A}, {}},
      {"a size that is not a number", "placed " + A + " 1x a\n", {}, {}},
      {"no path", "placed " + A + " 1 \n", {}, {}},
      {"a path the rule refuses is passed over",
       "placed " + A + " 1 ../x\n" + "placed " + B + " 1 b\n",
       {"b 1 " + B},
       {}},
      {"empty", "", {}, {}},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    write_file(dir.path() / "manifest.local.journal", c.text);
    const JournalRecords read = read_install_journal(dir.path());
    EXPECT_EQ(c.placed, records_of(read.placed)) << c.desc;
    std::vector<std::string> parts;
    for (const auto& [rel, sha256] : read.parts) parts.push_back(rel + " " + patchlib::sha256_to_hex(sha256));
    EXPECT_EQ(c.parts, parts) << c.desc;
  }
  test_support::TempDir none;
  EXPECT_TRUE(read_install_journal(none.path()).placed.empty());
}

TEST(InstallJournal, RecordsWhatWasPlacedAndIsRemovedWithTheLocalState) {
  test_support::TempDir dir;
  {
    InstallJournal journal(dir.path());
    EXPECT_FALSE(fs::exists(dir.path() / "manifest.local.journal")) << "nothing placed, no journal";
    write_file(dir.path() / "a", "a");
    journal.placed("a", digest_of("a"), 1, dir.path() / "a");
  }
  EXPECT_EQ("placed " + A + " 1 a\n", read_file(dir.path() / "manifest.local.journal"));
  {
    InstallJournal journal(dir.path());
    write_file(dir.path() / "b", "b");
    journal.placed("b", digest_of("b"), 1, dir.path() / "b");
    journal.placed("gone", digest_of("x"), 1, dir.path() / "gone");  // cannot be flushed: not recorded
    journal.begun("c", digest_of("a"), 5);
    journal.close();
    // Only what reached the device is spared the flush before the local state.
    EXPECT_EQ((std::vector<fs::path>{dir.path() / "b"}), journal.flushed());
  }
  const JournalRecords read = read_install_journal(dir.path());
  EXPECT_EQ((std::vector<std::string>{"a 1 " + A, "b 1 " + B}), records_of(read.placed));
  ASSERT_TRUE(read.parts.contains("c"));
  EXPECT_EQ(digest_of("a"), read.parts.at("c"));
  remove_install_journal(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / "manifest.local.journal"));
}

}  // namespace
}  // namespace patcher
