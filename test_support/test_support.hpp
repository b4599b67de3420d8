// Helpers shared by the unit test binaries: temporary folders, small files, error checks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace test_support {

/// A fresh folder under the system's temporary folder, removed with everything in it when the
/// object goes out of scope (also when an assertion failed).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The path of `rel` (UTF-8, "/"-separated) inside the folder.
  std::filesystem::path operator/(std::string_view rel) const;

 private:
  std::filesystem::path path_;
};

/// Writes `bytes` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
/// The bytes of the file at `path`; fails the test when it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// Expects `fn` to throw a std::exception whose message equals `message` exactly.
void expect_error(const std::function<void()>& fn, std::string_view message);
/// Expects `fn` to throw a std::exception whose message contains `part`.
void expect_error_containing(const std::function<void()>& fn, std::string_view part);

}  // namespace test_support
