#include "patcher/engine/disk_space.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "patcher/engine/step_texts.hpp"
#include "patchlib/paths.hpp"
#include "test_support/manifests.hpp"
#include "test_support/test_support.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
const std::string DIGEST(64, 'a');

// A plan that needs every file of `sizes` (rel -> size).
UpdatePlan plan_needing(const std::vector<std::pair<std::string, std::uint64_t>>& sizes) {
  std::string text = R"({"files": {)";
  UpdatePlan plan;
  for (const auto& [rel, size] : sizes) {
    text += std::string(text.back() == '{' ? "" : ",") + "\"" + rel + "\": {\"sha256\": \"" + DIGEST +
            "\", \"size\": " + std::to_string(size) + "}";
    plan.need.push_back(rel);
    plan.total += size;
  }
  plan.remote = test_support::parse_manifest_doc(text + "}}");
  return plan;
}

TEST(DiskSpace, SizesAsExplorerShowsThem) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0 MB"},
      {MIB / 100, "0.0 MB"},
      {3 * MIB / 2, "1.5 MB"},
      {28 * MIB, "28.0 MB"},
      {1023 * MIB, "1023.0 MB"},
      {1024 * MIB - MIB / 100, "1.0 GB"},  // never "1024.0 MB"
      {1024 * MIB, "1.0 GB"},
      {5 * 1024 * MIB + 512 * MIB, "5.5 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, disk_size_text(c.bytes)) << c.bytes;
  EXPECT_EQ("磁碟空間不足：更新需要 92.5 MB，D:\\Games\\Quenvar 只剩 14.0 MB。",
            no_room_line(92 * MIB + MIB / 2, "D:\\Games\\Quenvar", 14 * MIB));
}

TEST(DiskSpace, CountsWhatThePartFilesStillLackAndTheMargin) {
  test_support::TempDir dir;
  const UpdatePlan plan = plan_needing({{"a.pak", 7 * MIB}, {"data/b.pak", 7 * MIB}, {"c.bin", 300}});
  const std::uint64_t bare = space_needed(dir.path(), plan);
  // The local state's copy comes on top of the files and the margin, and is small.
  EXPECT_GT(bare, 14 * MIB + 300 + SPACE_MARGIN);
  EXPECT_LT(bare, 14 * MIB + 300 + SPACE_MARGIN + 4096);

  // A ".part" holds its bytes already; one longer than its file is fetched afresh, so it
  // saves nothing; an old version counts as staying.
  test_support::write_file(dir / "a.pak.part", std::string(2 * MIB, 'x'));
  test_support::write_file(dir / "c.bin.part", std::string(301, 'x'));
  test_support::write_file(dir / "data/b.pak", std::string(7 * MIB, 'o'));
  EXPECT_EQ(bare - 2 * MIB, space_needed(dir.path(), plan));

  // A large update keeps 1 % of its bytes free rather than 64 MiB.
  const UpdatePlan large = plan_needing({{"huge.pak", 100 * 1024 * MIB}});
  const std::uint64_t need = space_needed(dir.path(), large);
  EXPECT_GT(need, 101 * 1024 * MIB);
  EXPECT_LT(need, 101 * 1024 * MIB + MIB);
}

TEST(DiskSpace, RefusesAnUpdateLargerThanTheVolume) {
  test_support::TempDir dir;
  check_disk_space(dir.path(), plan_needing({{"a.pak", 300}}));
  check_disk_space(dir.path(), plan_needing({}));  // nothing to write: never refused
  const UpdatePlan huge = plan_needing({{"a.pak", std::uint64_t{1} << 60}});
  try {
    check_disk_space(dir.path(), huge);
    ADD_FAILURE() << "an exabyte fits";
  } catch (const NoRoom& e) {
    // 2^60 bytes and 1 % more, with the local state: 1084479242.2 GB.
    EXPECT_EQ("磁碟空間不足：更新需要 1084479242.2 GB，" + patchlib::path_to_utf8(dir.path()) + " 只剩 ",
              std::string(e.what()).substr(0, std::string(e.what()).rfind("只剩 ") + 7));
  }
  // A folder still to be made (a first installation) is on its nearest parent's volume.
  EXPECT_EQ(free_space(dir.path()) / MIB, free_space(dir / "not/yet") / MIB);
}

TEST(DiskSpace, TellsAFullDiskFromOtherFailures) {
  const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  EXPECT_TRUE(is_disk_full(patchlib::FileError("cannot write 'a.part': full", full)));
  EXPECT_FALSE(is_disk_full(patchlib::FileError("cannot write 'a.part': denied", denied)));
  EXPECT_TRUE(is_disk_full(fs::filesystem_error("create_directories", full)));
  EXPECT_FALSE(is_disk_full(fs::filesystem_error("create_directories", denied)));
  EXPECT_FALSE(is_disk_full(patchlib::Error("No space left on device")));  // words are not a reason
#ifdef _WIN32
  EXPECT_TRUE(means_disk_full({112, std::system_category()}));  // ERROR_DISK_FULL
  EXPECT_TRUE(means_disk_full({39, std::system_category()}));   // ERROR_HANDLE_DISK_FULL
  EXPECT_FALSE(means_disk_full({5, std::system_category()}));
#endif
}

}  // namespace
}  // namespace patcher
