#include "test_support/test_support.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace test_support {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          ("patcher-test-" + std::to_string(stamp) + "-" + std::to_string(rd()) + "-" + std::to_string(counter++));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::operator/(std::string_view rel) const { return path_ / patchlib::path_from_utf8(rel); }

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void expect_error(const std::function<void()>& fn, std::string_view message) {
  try {
    fn();
    ADD_FAILURE() << "expected an error: " << message;
  } catch (const std::exception& e) {
    EXPECT_EQ(message, e.what());
  }
}

void expect_error_containing(const std::function<void()>& fn, std::string_view part) {
  try {
    fn();
    ADD_FAILURE() << "expected an error containing: " << part;
  } catch (const std::exception& e) {
    EXPECT_NE(std::string_view(e.what()).find(part), std::string_view::npos) << e.what();
  }
}

}  // namespace test_support
