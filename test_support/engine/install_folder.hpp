// Fixture shared by the engine's tests: a fresh install folder that install_dir() returns, and
// the digest of a body.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "patcher/engine/install_dir.hpp"
#include "patchlib/sha256.hpp"
#include "test_support/engine/fake_http.hpp"
#include "test_support/test_support.hpp"

namespace patcher {

/// The SHA-256 of `body`, as the engine compares digests.
inline patchlib::Sha256Digest digest_of(std::string_view body) {
  patchlib::Sha256 h = patchlib::sha256_begin();
  patchlib::sha256_update(h, std::as_bytes(std::span(body.data(), body.size())));
  return patchlib::sha256_finish(h);
}

class InstallFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { detail::INSTALL_DIR = dir.path(); }
  void TearDown() override { detail::INSTALL_DIR.reset(); }

  /// A manifest entry for `body` as JSON text.
  static std::string entry(std::string_view body) {
    return R"({"sha256": ")" + patchlib::sha256_hex_of(body) + R"(", "size": )" + std::to_string(body.size()) + "}";
  }

  test_support::TempDir dir;
  test_support::FakeHttp http;
  static constexpr const char* BASE = "https://cdn.test/client";
};

}  // namespace patcher
