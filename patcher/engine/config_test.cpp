#include "patcher/engine/config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "test_support/engine/install_folder.hpp"

namespace patcher {
namespace {

using test_support::expect_error;

using ConfigTest = InstallFolderTest;

TEST_F(ConfigTest, ChecksAndTrimsBaseUrl) {
  struct Case {
    const char* desc;
    const char* member;  // the base_url member as JSON text, or null for none
    const char* base;    // expected base URL, or null for the configuration error
  };
  const Case cases[] = {
      {"trailing slashes removed", R"("https://cdn.example.com/client///")", "https://cdn.example.com/client"},
      {"scheme in any case", R"("HTTPS://cdn.example.com/c")", "HTTPS://cdn.example.com/c"},
      {"host with port and user", R"("https://u@cdn.example.com:8443/c")", "https://u@cdn.example.com:8443/c"},
      {"todo in lower case is fine", R"("https://cdn.example.com/todo")", "https://cdn.example.com/todo"},
      {"http scheme", R"("http://cdn.example.com/c")", nullptr},
      {"no host", R"("https:///client")", nullptr},
      {"port but no host", R"("https://:443/client")", nullptr},
      {"scheme alone", R"("https://")", nullptr},
      {"no scheme", R"("cdn.example.com/c")", nullptr},
      {"TODO placeholder", R"("https://TODO.example.com/c")", nullptr},
      {"only slashes", R"("///")", nullptr},
      {"empty", R"("")", nullptr},
      {"null", "null", nullptr},
      {"not a string", "42", nullptr},
      {"missing", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string packed =
        c.member ? std::string(R"({"app_name": "A", "base_url": )") + c.member + "}" : R"({"app_name": "A"})";
    if (c.base) {
      EXPECT_EQ(c.base, load_config(packed).base_url) << c.desc;
    } else {
      expect_error([&] { load_config(packed); }, CONFIG_ERROR);
    }
  }
}

TEST_F(ConfigTest, InstallFolderFileOverridesMemberByMember) {
  test_support::write_file(dir / "patch_config.json", R"({"base_url": "https://mine.test/c/", "extra": 1})");
  const Config cfg = load_config(R"({"app_name": "A", "base_url": "https://packed.test/c", "launch_exe": "K.exe"})");
  EXPECT_EQ("https://mine.test/c", cfg.base_url);
  EXPECT_EQ(patchlib::Json("A"), cfg.values.at("app_name"));
  EXPECT_EQ(patchlib::Json("K.exe"), cfg.values.at("launch_exe"));
  EXPECT_EQ(patchlib::Json("https://mine.test/c/"), cfg.values.at("base_url"));
  EXPECT_EQ(patchlib::Json(1), cfg.values.at("extra"));
}

TEST_F(ConfigTest, UnreadableLayersCountAsEmpty) {
  test_support::write_file(dir / "patch_config.json", "{");
  EXPECT_EQ("https://packed.test/c", load_config(R"({"base_url": "https://packed.test/c"})").base_url);
  test_support::write_file(dir / "patch_config.json", R"({"base_url": "https://mine.test/c"})");
  EXPECT_EQ("https://mine.test/c", load_config("not json").base_url);
  EXPECT_EQ("https://mine.test/c", load_config("").base_url);
}

TEST_F(ConfigTest, InstallFolderFileThatIsNoObjectIsAnError) {
  test_support::write_file(dir / "patch_config.json", "[1]");
  test_support::expect_error_containing([] { load_config(R"({"base_url": "https://packed.test/c"})"); },
                                        "is not a JSON object");
}

TEST_F(ConfigTest, ReadsMaxParallelDownloads) {
  struct Case {
    const char* member;  // the member as JSON text, or null for none
    int expected;        // 0: refused
  };
  const Case cases[] = {
      {nullptr, 8}, {"1", 1},   {"64", 64},   {"8", 8},    {"0", 0},    {"65", 0},  {"-1", 0},
      {"8.0", 0},   {"1.5", 0}, {"\"8\"", 0}, {"true", 0}, {"null", 0}, {"[8]", 0}, {"18446744073709551615", 0},
  };
  for (const Case& c : cases) {
    const std::string packed = std::string(R"({"base_url": "https://packed.test/c")") +
                               (c.member ? std::string(R"(, "max_parallel_downloads": )") + c.member : "") + "}";
    if (c.expected != 0) {
      EXPECT_EQ(c.expected, load_config(packed).max_parallel_downloads) << packed;
    } else {
      test_support::expect_error_containing([&] { load_config(packed); }, "max_parallel_downloads");
    }
  }
}

TEST_F(ConfigTest, ReadsMaxDownloadRate) {
  struct Case {
    const char* member;                     // the member as JSON text, or null for none
    std::optional<std::uint64_t> expected;  // KiB/s; none: refused
  };
  const Case cases[] = {
      {nullptr, 0},
      {"0", 0},
      {"1", 1},
      {"2048", 2048},
      {"10000000", 10000000},
      {"10000001", std::nullopt},
      {"-1", std::nullopt},
      {"2048.0", std::nullopt},
      {"1.5", std::nullopt},
      {"\"2048\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"18446744073709551615", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string packed = std::string(R"({"base_url": "https://packed.test/c")") +
                               (c.member ? std::string(R"(, "max_download_rate": )") + c.member : "") + "}";
    if (c.expected) {
      EXPECT_EQ(*c.expected, load_config(packed).max_download_rate) << packed;
    } else {
      expect_error(
          [&] { load_config(packed); },
          "patch_config.json 的 max_download_rate 無效：應為 1 到 10000000 的整數（每秒 KiB），或 0 表示不限速。");
    }
  }
}

TEST_F(ConfigTest, PackedDefaultIsTheRepositoryPlaceholder) {
  const patchlib::Json packed = patchlib::parse_json_strict(packed_default_config());
  EXPECT_EQ(patchlib::Json("Quenvar Online"), packed.at("app_name"));
  EXPECT_EQ(patchlib::Json("KUV.exe"), packed.at("launch_exe"));
  EXPECT_EQ(patchlib::Json(8), packed.at("max_parallel_downloads"));
  EXPECT_EQ(nullptr, packed.as_object().if_contains("max_download_rate")) << "no limit unless a player sets one";
  expect_error([] { load_config(); }, CONFIG_ERROR);
}

}  // namespace
}  // namespace patcher
