// Recording a signed release that needs nothing fetched: the local state then carries its
// sequence, so a replay of an older release is refused; and nothing else is ever rewritten.
#include "patcher/engine/record_release.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "patcher/engine/install_lock.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/release_check.hpp"
#include "patchlib/base64.hpp"
#include "patchlib/json.hpp"
#include "test_support/engine/install_folder.hpp"
#include "test_support/signed_release.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

using RecordReleaseTest = InstallFolderTest;

ReleaseKeys key_a() { return {patchlib::parse_public_key(*patchlib::base64_decode(KEY_A))}; }

// RELEASE's one file, as an older release recorded it: the same bytes, sequence 1.
const std::string OLDER_STATE =
    R"({"files": {"readme.txt": {"sha256": ")" + patchlib::sha256_hex_of("abc") + R"(", "size": 3}}, "sequence": 1})";

TEST_F(RecordReleaseTest, RecordsOnlyASignedReleaseTheLocalStateLacks) {
  const std::string signed_release = patchlib::dump_json_bytes(with_signatures(RELEASE, {{KEY_A_ID, RELEASE_SIG_A}}));
  struct Case {
    const char* desc;
    ReleaseKeys keys;
    std::string local_state;
    bool file_on_disk;
    bool recorded;
  };
  const Case cases[] = {
      {"signed, its files installed by an older release: recorded", key_a(), OLDER_STATE, true, true},
      {"the local state is the release already: left byte for byte", key_a(), signed_release, true, false},
      {"no keys configured: the release is not checked, so not recorded", {}, OLDER_STATE, true, false},
      {"a file to fetch: left to apply_update", key_a(), OLDER_STATE, false, false},
  };
  http.serve(std::string(BASE) + "/manifest.json", signed_release);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    detail::INSTALL_DIR = dir / std::to_string(++n);
    const fs::path state = *detail::INSTALL_DIR / "manifest.local.json";
    write_file(state, c.local_state);
    if (c.file_on_disk) write_file(*detail::INSTALL_DIR / "readme.txt", "abc");
    // A second name of the local state as it was: a rewrite would leave it behind.
    fs::create_hard_link(state, dir / (std::to_string(n) + ".before"));
    const UpdatePlan plan = plan_update(
        BASE, c.keys, [](std::string_view) {}, http.fetch());
    record_release(plan);
    EXPECT_EQ(c.recorded ? signed_release : c.local_state, read_file(state));
    EXPECT_EQ(!c.recorded, fs::equivalent(state, dir / (std::to_string(n) + ".before")));
    EXPECT_FALSE(fs::exists(*detail::INSTALL_DIR / "manifest.local.json.tmp"));
  }
}

TEST_F(RecordReleaseTest, WaitsForNoOtherUpdater) {
  write_file(dir / "manifest.local.json", OLDER_STATE);
  write_file(dir / "readme.txt", "abc");
  http.serve(std::string(BASE) + "/manifest.json",
             patchlib::dump_json_bytes(with_signatures(RELEASE, {{KEY_A_ID, RELEASE_SIG_A}})));
  const UpdatePlan plan = plan_update(
      BASE, key_a(), [](std::string_view) {}, http.fetch());
  const InstallLock other = lock_install_dir(dir.path());
  expect_error([&] { record_release(plan); }, "更新程式已在執行中。");
  EXPECT_EQ(OLDER_STATE, read_file(dir / "manifest.local.json"));
}

}  // namespace
}  // namespace patcher
