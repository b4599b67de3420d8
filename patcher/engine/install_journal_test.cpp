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
  const struct {
    const char* desc;
    std::string text;
    std::vector<std::string> read;
  } cases[] = {
      {"records", A + " 1 a\n" + B + " 1 data/b c\n", {"a 1 " + A, "data/b c 1 " + B}},
      {"a later record replaces one of the same path", A + " 1 a\n" + B + " 2 a\n", {"a 2 " + B}},
      {"a last line cut before its newline", A + " 1 a\n" + B + " 1 b", {"a 1 " + A}},
      {"a digest that is not one", A + " 1 a\n" + B.substr(1) + " 1 b\n" + A + " 1 c\n", {"a 1 " + A}},
      {"a size that is not a number", A + " 1x a\n", {}},
      {"no path", A + " 1 \n", {}},
      {"a path the rule refuses is passed over", A + " 1 ../x\n" + B + " 1 b\n", {"b 1 " + B}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    write_file(dir.path() / "manifest.local.journal", c.text);
    EXPECT_EQ(c.read, records_of(read_install_journal(dir.path()))) << c.desc;
  }
  test_support::TempDir none;
  EXPECT_TRUE(read_install_journal(none.path()).empty());
}

TEST(InstallJournal, RecordsWhatWasPlacedAndIsRemovedWithTheLocalState) {
  test_support::TempDir dir;
  {
    InstallJournal journal(dir.path());
    EXPECT_FALSE(fs::exists(dir.path() / "manifest.local.journal")) << "nothing placed, no journal";
    write_file(dir.path() / "a", "a");
    journal.placed("a", digest_of("a"), 1, dir.path() / "a");
  }
  EXPECT_EQ(A + " 1 a\n", read_file(dir.path() / "manifest.local.journal"));
  {
    InstallJournal journal(dir.path());
    write_file(dir.path() / "b", "b");
    journal.placed("b", digest_of("b"), 1, dir.path() / "b");
    journal.placed("gone", digest_of("x"), 1, dir.path() / "gone");  // cannot be flushed: not recorded
  }
  EXPECT_EQ((std::vector<std::string>{"a 1 " + A, "b 1 " + B}), records_of(read_install_journal(dir.path())));
  remove_install_journal(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / "manifest.local.journal"));
}

}  // namespace
}  // namespace patcher
