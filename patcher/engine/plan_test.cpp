#include "patcher/engine/plan.hpp"

#include <gtest/gtest.h>

#include "patcher/engine/engine_test_support.hpp"
#include "patchlib/manifest.hpp"

namespace patcher {
namespace {

using test_support::write_file;

class PlanTest : public InstallFolderTest {
 protected:
  UpdatePlan plan(const std::string& manifest) {
    http.serve(std::string(BASE) + "/manifest.json", manifest);
    return plan_update(
        BASE, [this](std::string_view line) { log.emplace_back(line); }, http.fetch());
  }
  std::vector<std::string> log;
};

TEST_F(PlanTest, DecidesByPresenceSizeAndRecordedHash) {
  struct Case {
    const char* rel;
    const char* on_disk;   // null: no file
    const char* recorded;  // body whose hash the local state records; null: no entry
    bool needed;
  };
  const Case cases[] = {
      {"a-missing", nullptr, "abc", true},   {"b-other-size", "abcd", "abc", true},
      {"c-no-record", "abc", nullptr, true}, {"c-other-record", "abc", "xyz", true},
      {"current", "abc", "abc", false},      {"current-whatever-content", "zzz", "abc", false},
  };
  std::string remote = R"({"files": {)";
  std::string local = R"({"files": {)";
  for (const Case& c : cases) {
    remote += std::string(&c == cases ? "" : ",") + "\"" + c.rel + "\": " + entry("abc");
    if (c.on_disk) write_file(dir / c.rel, c.on_disk);
    if (c.recorded) local += std::string(local.back() == '{' ? "" : ",") + "\"" + c.rel + "\": " + entry(c.recorded);
  }
  write_file(dir / "manifest.local.json", local + "}}");
  const UpdatePlan p = plan(remote + "}}");
  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.needed) expected.emplace_back(c.rel);
  EXPECT_EQ(expected, p.need);
  EXPECT_EQ(3u * expected.size(), p.total);
  EXPECT_EQ(std::vector<std::string>{"檢查最新版本…"}, log);
  ASSERT_EQ(1u, http.requests().size());
  EXPECT_EQ("https://cdn.test/client/manifest.json", http.requests()[0].url);
}

// The usual up-to-date case: the local state holds the received manifest's very bytes. Its
// hashes then all match, but every file is still checked for presence and size.
TEST_F(PlanTest, LocalStateEqualToTheManifestStillChecksEveryFile) {
  const std::string manifest = R"({"files": {"current": )" + entry("abc") + R"(, "missing": )" + entry("abc") +
                               R"(, "other-size": )" + entry("abc") + "}}";
  write_file(dir / "manifest.local.json", manifest);
  write_file(dir / "current", "xyz");
  write_file(dir / "other-size", "abcd");
  EXPECT_EQ((std::vector<std::string>{"missing", "other-size"}), plan(manifest).need);
}

// A release large enough to be checked in parts still lists its needed paths in manifest order.
TEST_F(PlanTest, LargeReleaseKeepsManifestOrder) {
  std::string remote = R"({"files": {)";
  std::string local = R"({"files": {)";
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string rel = "d" + std::to_string(i / 700) + "/f" + std::to_string(10000 + i);
    const std::string sep = i == 0 ? "" : ",";
    remote += sep + "\"" + rel + "\": " + entry("abc");
    local += sep + "\"" + rel + "\": " + entry("abc");
    if (i % 7 == 3) {
      expected.push_back(rel);  // absent from the folder
    } else {
      write_file(dir / rel, "abc");
    }
  }
  write_file(dir / "manifest.local.json", local + "}}");
  const UpdatePlan p = plan(remote + "}}");
  EXPECT_EQ(expected, p.need);
  EXPECT_EQ(3u * expected.size(), p.total);
}

TEST_F(PlanTest, KeepsManifestOrderAndTheWholeDocument) {
  const UpdatePlan p = plan(R"({"files": {"z": )" + entry("1") + R"(, "a": )" + entry("22") + R"(}, "other": [1]})");
  EXPECT_EQ((std::vector<std::string>{"z", "a"}), p.need);
  EXPECT_EQ(3u, p.total);
  EXPECT_EQ(patchlib::Json({1}), p.remote.at("other"));
}

TEST_F(PlanTest, EmptyReleaseAndUnreadableLocalState) {
  write_file(dir / "manifest.local.json", "{broken");
  const UpdatePlan empty = plan(R"({"files": {}})");
  EXPECT_TRUE(empty.need.empty());
  EXPECT_EQ(0u, empty.total);
  write_file(dir / "x", "abc");
  EXPECT_EQ(std::vector<std::string>{"x"}, plan(R"({"files": {"x": )" + entry("abc") + "}}").need);
}

TEST_F(PlanTest, RefusesBadManifestsBeforeAnyDownload) {
  struct Case {
    const char* desc;
    std::string manifest;
    const char* message_part;
  };
  const std::string ok = entry("abc");
  const Case cases[] = {
      {"dot-dot key", R"({"files": {"../x": )" + ok + "}}", "../x"},
      {"drive letter key", R"({"files": {"C:x": )" + ok + "}}", "C:x"},
      {"NUL in key", R"({"files": {"a\u0000b": )" + ok + "}}", "a\\x00b"},
      {"bad launch_exe", R"({"files": {}, "launch_exe": "../evil.exe"})", "../evil.exe"},
      {"launch_exe not a string", R"({"files": {}, "launch_exe": 1})", "launch_exe"},
      {"top level not an object", "[]", "最上層"},
      {"no files", R"({"launch_exe": "KUV.exe"})", "files"},
      {"files not an object", R"({"files": []})", "files"},
      {"entry not an object", R"({"files": {"a": 3}})", "a"},
      {"no sha256", R"({"files": {"a": {"size": 3}}})", "sha256"},
      {"no size", R"({"files": {"a": {"sha256": "x"}}})", "size"},
      {"negative size", R"({"files": {"a": {"sha256": "x", "size": -1}}})", "size"},
      {"fractional size", R"({"files": {"a": {"sha256": "x", "size": 1.5}}})", "size"},
      {"size as text", R"({"files": {"a": {"sha256": "x", "size": "3"}}})", "size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    test_support::expect_error_containing([&] { plan(c.manifest); }, c.message_part);
  }
  EXPECT_EQ(std::size(cases), http.requests().size());  // only the manifest was ever requested
}

TEST_F(PlanTest, UndecodableManifestIsNotFetchedAgain) {
  const char* bodies[] = {"\xEF\xBB\xBF{\"files\": {}}", "{\"files\": {\"\xC3\": 1}}", "{\"files\": "};
  for (const char* body : bodies) {
    const std::size_t before = http.requests().size();
    EXPECT_THROW(plan(body), patchlib::Error) << body;
    EXPECT_EQ(before + 1, http.requests().size());
  }
}

}  // namespace
}  // namespace patcher
