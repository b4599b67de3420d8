/*
 * Runs plan_update and then verify_installed on files in an install folder, with the release
 * manifest served by the fixture's http instead of a real network. Each test first writes the
 * installed files, then plans, then verifies, because hashing covers just the files that the plan
 * did not already need. The plan, the log lines and the progress calls land in fixture members,
 * which the tests compare with the expected paths, byte totals and call order.
 */
#include "patcher/engine/verify.hpp"
#include "patchlib/io_block.hpp"

#include <gtest/gtest.h>

#include "patchlib/manifest.hpp"
#include "test_support/engine/install_folder.hpp"

namespace patcher {
namespace {

using test_support::write_file;

struct ProgressCall {
  std::string rel;
  std::uint64_t done, size, gdone, gtotal;
};

class VerifyTest : public InstallFolderTest {
 protected:
  // Plans against `remote` (files: rel -> release body) with the local state recording the
  // release, then verifies.
  std::vector<std::string> plan_and_verify(const std::vector<std::pair<std::string, std::string>>& remote) {
    std::string files;
    // Paths go into the JSON unescaped, so a test path must not hold a quote or a backslash.
    for (const auto& [rel, body] : remote) files += (files.empty() ? "" : ",") + ("\"" + rel + "\": ") + entry(body);
    const std::string manifest = R"({"files": {)" + files + "}}";
    // The local state is the same text as the served manifest, so the recorded hashes match the
    // release and the plan can find only missing or wrongly sized files. Changed bytes of the
    // right size are left for hashing to find.
    write_file(dir / "manifest.local.json", manifest);
    http.serve(std::string(BASE) + "/manifest.json", manifest);
    // The plan's own log lines are dropped, so `log` holds verify_installed's line alone.
    plan = plan_update(
        BASE, ReleaseKeys{}, [](std::string_view) {}, http.fetch());
    return verify_installed(plan, log_line(), record_progress());
  }

  LogFn log_line() {
    return [this](std::string_view line) { log.emplace_back(line); };
  }
  ProgressFn record_progress() {
    return [this](std::string_view rel, std::uint64_t done, std::uint64_t size, std::uint64_t gdone,
                  std::uint64_t gtotal) {
      // Needs no lock although hashing threads call it: HashingRun reports under its mutex, and
      // its closing call comes after the workers end.
      progress.push_back({std::string(rel), done, size, gdone, gtotal});
    };
  }

  UpdatePlan plan;
  std::vector<std::string> log;
  std::vector<ProgressCall> progress;
};

TEST_F(VerifyTest, CountsFilesWhoseBytesDifferAsNeeded) {
  struct Case {
    const char* rel;
    const char* on_disk;  // null: no file
    bool needed;
    bool damaged;  // found by hashing, not by the plan's size check
  };
  const char* release = "release bytes";
  const Case cases[] = {
      {"a-intact", "release bytes", false, false},       {"b-flipped-byte", "release bytez", true, true},
      {"c-truncated", "release by", true, false},        {"d-missing", nullptr, true, false},
      {"e/nested-flipped", "Release bytes", true, true}, {"f-intact", "release bytes", false, false},
  };
  std::vector<std::pair<std::string, std::string>> remote;
  for (const Case& c : cases) {
    remote.emplace_back(c.rel, release);
    if (c.on_disk) write_file(dir / c.rel, c.on_disk);
  }
  const std::vector<std::string> damaged = plan_and_verify(remote);
  std::vector<std::string> expected_need, expected_damaged;
  for (const Case& c : cases) {
    if (c.needed) expected_need.emplace_back(c.rel);
    if (c.damaged) expected_damaged.emplace_back(c.rel);
  }
  EXPECT_EQ(expected_need, plan.need) << "the manifest's order";
  EXPECT_EQ(expected_damaged, damaged);
  // Four files of 13 bytes make 52: the plan counts c and d, and hashing adds b and e.
  EXPECT_EQ(13u * expected_need.size(), plan.total);
  EXPECT_EQ(std::vector<std::string>{"校驗 4 個檔案…"}, log);
}

// A file the plan already needs is not read; one gone since the plan is damaged, not an error.
TEST_F(VerifyTest, HashesOnlyWhatThePlanTakesAsCurrent) {
  write_file(dir / "kept", "abc");
  write_file(dir / "vanishing", "abc");
  write_file(dir / "other-size", "abcd");
  const std::string manifest = R"({"files": {"kept": )" + entry("abc") + R"(, "other-size": )" + entry("abc") +
                               R"(, "vanishing": )" + entry("abc") + "}}";
  write_file(dir / "manifest.local.json", manifest);
  http.serve(std::string(BASE) + "/manifest.json", manifest);
  plan = plan_update(
      BASE, ReleaseKeys{}, [](std::string_view) {}, http.fetch());
  // Removed only after planning; otherwise the plan itself would need the file and hashing would
  // never meet it.
  std::filesystem::remove(dir / "vanishing");
  EXPECT_EQ(std::vector<std::string>{"vanishing"}, verify_installed(plan, log_line(), record_progress()));
  EXPECT_EQ((std::vector<std::string>{"other-size", "vanishing"}), plan.need);
  EXPECT_EQ(std::vector<std::string>{"校驗 2 個檔案…"}, log);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(6u, progress.back().gtotal) << "kept and vanishing";
  EXPECT_EQ(6u, progress.back().gdone) << "a vanished file still counts its listed size";
}

TEST_F(VerifyTest, ReportsProgressPerMiBInOrderAndOnceAtTheEnd) {
  const std::string big(3 * patchlib::IO_BLOCK + 10, 'b');
  const std::string medium(patchlib::IO_BLOCK + 1, 'm');
  std::vector<std::pair<std::string, std::string>> remote = {{"big", big}, {"medium", medium}};
  for (int i = 0; i < 50; ++i) remote.emplace_back("small/" + std::to_string(i), std::string(100, 's'));
  for (const auto& [rel, body] : remote) write_file(dir / rel, body);
  EXPECT_TRUE(plan_and_verify(remote).empty());
  EXPECT_TRUE(plan.need.empty());

  const std::uint64_t total = big.size() + medium.size() + 5000;
  // The sizes add up to four blocks and 5011 bytes, so at most four reports come from full blocks,
  // plus the closing one.
  ASSERT_GE(progress.size(), 4u);
  ASSERT_LE(progress.size(), 6u) << "one call per MiB, not per file";
  std::uint64_t previous = 0;
  for (const ProgressCall& p : progress) {
    EXPECT_EQ(total, p.gtotal);
    // Strictly greater, because the closing call is skipped when the last report already reached
    // the total.
    EXPECT_GT(p.gdone, previous) << p.rel;
    EXPECT_LE(p.done, p.size) << p.rel;
    previous = p.gdone;
  }
  EXPECT_EQ(total, progress.back().gdone);
  EXPECT_EQ(progress.back().size, progress.back().done) << "the last call shows a finished file";
}

TEST_F(VerifyTest, NothingToHashReportsNoProgress) {
  // The file is never written, so the plan needs it and no candidate is left to hash.
  const std::vector<std::string> damaged = plan_and_verify({{"missing", "x"}});
  EXPECT_TRUE(damaged.empty());
  EXPECT_EQ(std::vector<std::string>{"missing"}, plan.need);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(std::vector<std::string>{"校驗 0 個檔案…"}, log);
}

}  // namespace
}  // namespace patcher
