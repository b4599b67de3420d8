/*
 * Pins the version that compute_version derives from a manifest's `files` to fixed values of 16
 * hex digits, so that a change to the fingerprint shows up here, and checks that an entry without
 * a digest is refused.
 */
#include "patchlib/manifest.hpp"

#include <gtest/gtest.h>

#include "patchlib/error.hpp"

using patchlib::compute_version;
using patchlib::parse_json_strict;

TEST(ComputeVersion, Fingerprints) {
  struct Case {
    const char* desc;
    const char* files;
    const char* version;
  };
  // With no files the version is the first 16 digits of the digest listed below for the
  // zero-length data/empty.dat, the SHA-256 of no input. Sizes 3 and 999 give the same version for
  // readme.txt.
  const Case cases[] = {
      {"no files", "{}", "e3b0c44298fc1c14"},
      {"one file",
       R"({"readme.txt":{"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":3}})",
       "a3bda61d6fb0d79a"},
      {"worked example, given out of order",
       R"({"readme.txt":{"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":3},)"
       R"("data/empty.dat":{"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","size":0}})",
       "1895bcf1eb587741"},
      {"sizes do not count",
       R"({"readme.txt":{"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":999}})",
       "a3bda61d6fb0d79a"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.version, compute_version(parse_json_strict(c.files).get_object())) << c.desc;
}

TEST(ComputeVersion, RefusesAnEntryWithoutHash) {
  EXPECT_THROW(compute_version(parse_json_strict(R"({"a":{"size":1}})").get_object()), patchlib::Error);
}
