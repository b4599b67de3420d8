#include "publisher/upload/upload_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace publisher {
namespace {

const std::string SHA_A(64, 'a');
const std::string SHA_B(64, 'b');

std::vector<LocalObject> release() {
  return {
      {"manifest.json", 300, "", "application/json"},
      {"releases/v2.json", 300, "", "application/json"},
      {"files/a.pak", 10, SHA_A, "application/octet-stream"},
      {"objects/" + SHA_A, 10, SHA_A, "application/octet-stream"},
      {"chunks/" + SHA_A, 40, "", "application/octet-stream"},
  };
}

std::vector<std::string> paths(const std::vector<LocalObject>& objects) {
  std::vector<std::string> out;
  for (const LocalObject& o : objects) out.push_back(o.path);
  return out;
}

TEST(UploadPlan, SendsObjectsThenFilesThenReleasesThenTheManifest) {
  const UploadPlan plan = plan_upload(release(), {}, {});
  ASSERT_EQ(4u, plan.phases.size());
  EXPECT_EQ((std::vector<std::string>{"objects/" + SHA_A, "chunks/" + SHA_A}), paths(plan.phases[0]));
  EXPECT_EQ(std::vector<std::string>{"files/a.pak"}, paths(plan.phases[1]));
  EXPECT_EQ(std::vector<std::string>{"releases/v2.json"}, paths(plan.phases[2]));
  EXPECT_EQ(std::vector<std::string>{"manifest.json"}, paths(plan.phases[3]));
  EXPECT_EQ(660u, plan.bytes);
  EXPECT_EQ(5u, plan.uploads);
  EXPECT_TRUE(plan.deletions.empty());
}

TEST(UploadPlan, SkipsWhatTheStoreHolds) {
  struct Case {
    const char* desc;
    std::map<std::string, std::uint64_t> remote;
    std::set<std::string> unchanged;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"an object of the same size is done: its name is its digest",
       {{"objects/" + SHA_A, 10}, {"chunks/" + SHA_A, 40}},
       {},
       {"files/a.pak", "releases/v2.json", "manifest.json"}},
      {"an object of another size was cut short: sent again",
       {{"objects/" + SHA_A, 3}},
       {},
       {"objects/" + SHA_A, "chunks/" + SHA_A, "files/a.pak", "releases/v2.json", "manifest.json"}},
      {"a file of the same size is sent unless its digest matched",
       {{"objects/" + SHA_A, 10}, {"chunks/" + SHA_A, 40}, {"files/a.pak", 10}, {"manifest.json", 300}},
       {"manifest.json"},
       {"files/a.pak", "releases/v2.json"}},
      {"everything there: nothing sent",
       {{"objects/" + SHA_A, 10},
        {"chunks/" + SHA_A, 40},
        {"files/a.pak", 10},
        {"releases/v2.json", 300},
        {"manifest.json", 300}},
       {"files/a.pak", "releases/v2.json", "manifest.json"},
       {}},
  };
  for (const Case& c : cases) {
    const UploadPlan plan = plan_upload(release(), c.remote, c.unchanged);
    std::vector<std::string> sent;
    for (const auto& phase : plan.phases)
      for (const LocalObject& o : phase) sent.push_back(o.path);
    EXPECT_EQ(c.sent, sent) << c.desc;
  }
}

TEST(UploadPlan, ComparesOnlyWhatChangesUnderOneName) {
  const std::map<std::string, std::uint64_t> remote = {
      {"objects/" + SHA_A, 10}, {"files/a.pak", 10}, {"releases/v2.json", 299}, {"manifest.json", 300}};
  EXPECT_EQ((std::vector<std::string>{"manifest.json", "files/a.pak"}), paths(to_compare(release(), remote)));
}

TEST(UploadPlan, TheLiveManifestVouchesForFilesWrittenBeforeIt) {
  const std::vector<LocalObject> candidates = {{"files/a.pak", 10, SHA_A, ""}, {"releases/v2.json", 300, "", ""}};
  const std::string before = "2026-12-18T00:24:14.000Z", manifest = "2026-12-18T00:24:15.000Z";
  struct Case {
    const char* desc;
    std::map<std::string, std::string> live;
    std::map<std::string, std::string> modified;
    bool vouched;
  };
  const Case cases[] = {
      {"the same digest, written before the manifest",
       {{"a.pak", SHA_A}},
       {{"files/a.pak", before}, {"manifest.json", manifest}},
       true},
      {"another digest in the live manifest",
       {{"a.pak", SHA_B}},
       {{"files/a.pak", before}, {"manifest.json", manifest}},
       false},
      {"written in the manifest's second: maybe after it",
       {{"a.pak", SHA_A}},
       {{"files/a.pak", manifest}, {"manifest.json", manifest}},
       false},
      {"written after it, by a run cut short",
       {{"a.pak", SHA_A}},
       {{"files/a.pak", "2026-12-18T00:25:00.000Z"}, {"manifest.json", manifest}},
       false},
      {"not in the live manifest", {}, {{"files/a.pak", before}, {"manifest.json", manifest}}, false},
      {"no live manifest", {{"a.pak", SHA_A}}, {{"files/a.pak", before}}, false},
  };
  for (const Case& c : cases) {
    const std::set<std::string> got = vouched_for(candidates, c.live, c.modified);
    EXPECT_EQ(c.vouched ? std::set<std::string>{"files/a.pak"} : std::set<std::string>{}, got) << c.desc;
  }
}

TEST(UploadPlan, DeletesWhatOutDirNoLongerHasAmongThePublishedFoldersOnly) {
  const std::map<std::string, std::uint64_t> remote = {
      {"objects/" + SHA_B, 5},  {"chunks/" + SHA_B, 5}, {"files/old.pak", 5},
      {"releases/v1.json", 5},  {"index.html", 5},  // not the release's: a bucket may hold other things too
      {"content-types.tsv", 5}, {"manifest.json", 300}, {"objects/" + SHA_A, 10},
  };
  const UploadPlan plan = plan_upload(release(), remote, {});
  // The older layout's files and the old manifests before the objects they name.
  EXPECT_EQ((std::vector<std::string>{"files/old.pak", "releases/v1.json", "chunks/" + SHA_B, "objects/" + SHA_B}),
            plan.deletions);
}

TEST(UploadPlan, HeadersFollowWhetherANameIsItsContent) {
  struct Case {
    const char* path;
    const char* cache_control;
  };
  const Case cases[] = {
      {"objects/abc", "public, max-age=31536000, immutable"},
      {"chunks/abc", "public, max-age=31536000, immutable"},
      {"files/objects/abc", "no-cache"},
      {"manifest.json", "no-cache"},
      {"releases/v1.json", "no-cache"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cache_control, cache_control_for(c.path)) << c.path;
  EXPECT_FALSE(upload_phase(".publish-lock"));
  EXPECT_FALSE(upload_phase("content-types.tsv"));
  EXPECT_FALSE(upload_phase("objects/"));
}

TEST(MultipartParts, CoverTheFileInPartsS3Takes) {
  constexpr std::uint64_t MIB = 1ull << 20;
  struct Case {
    const char* desc;
    std::uint64_t size;
    std::size_t parts;
    std::uint64_t part_size;
  };
  const Case cases[] = {
      {"the threshold", MULTIPART_MIN_SIZE, 4, 16 * MIB},
      {"a byte over a part", 16 * MIB * 5 + 1, 6, 16 * MIB},
      {"300 MiB", 300 * MIB, 19, 16 * MIB},
      {"past 1000 parts of 16 MiB", 20000 * MIB, 1000, 20 * MIB},
      {"an odd size past 1000 parts: whole MiB", 16000 * MIB + 12345, 942, 17 * MIB},
  };
  for (const Case& c : cases) {
    const std::vector<UploadPart> parts = multipart_parts(c.size);
    ASSERT_EQ(c.parts, parts.size()) << c.desc;
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(next, parts[i].offset) << c.desc;
      if (i + 1 < parts.size()) {
        EXPECT_EQ(c.part_size, parts[i].length) << c.desc;
      }
      EXPECT_GE(parts[i].length, i + 1 < parts.size() ? 5 * MIB : 1) << c.desc;
      next += parts[i].length;
    }
    EXPECT_EQ(c.size, next) << c.desc;
  }
}

}  // namespace
}  // namespace publisher
