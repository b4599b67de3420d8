// What a signed release adds to the manifest: `sequence`, `expires` and `signatures`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patchlib/json.hpp"
#include "publisher/options.hpp"
#include "publisher/signing_key.hpp"

namespace publisher {

struct ReleaseSigning {
  std::optional<std::uint64_t> sequence;  ///< written when set
  std::optional<std::string> expires;     ///< written when set
  std::vector<SigningKey> keys;           ///< one signature each
};

/// Decided before any hashing, so a wrong key file or sequence fails at once: loads the
/// --sign-key files; the sequence is --sequence, else one more than `previous`'s (OUT_DIR's
/// manifest, null when none; no sequence counts as 0); it is written when signing, when given,
/// or when `previous` has one (a release without one would restart the count). `expires` is
/// `now_seconds` + --expires-in days. Throws patchlib::Error when --sequence is not above the
/// previous sequence, or a key file cannot be used.
ReleaseSigning prepare_signing(const PublishOptions& opts, const patchlib::Json& previous, std::int64_t now_seconds);

/// Adds `sequence` and `expires` as prepared, then a `signatures` member with one
/// {"key": KEYID, "sig": base64 r||s} per key over the manifest's signed bytes.
void sign_release(patchlib::Json& manifest, const ReleaseSigning& signing);

}  // namespace publisher
