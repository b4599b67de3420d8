// What a signed release adds to the manifest: `sequence`, `expires` and `signatures`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patchlib/json.hpp"
#include "publisher/options.hpp"
#include "publisher/previous_release.hpp"
#include "publisher/signing_key.hpp"

namespace publisher {

struct ReleaseSigning {
  std::optional<std::uint64_t> sequence;  ///< written when set
  std::optional<std::string> expires;     ///< written when set
  std::vector<SigningKey> keys;           ///< one signature each
};

/// Decided before any hashing, so a wrong key file or sequence fails at once: loads the
/// --sign-key files; the sequence is --sequence, else one more than `previous`'s (no sequence
/// counts as 0); it is written when signing, when given, or when `previous` has one (a release
/// without one would restart the count). `expires` is `now_seconds` + --expires-in days. Throws
/// patchlib::Error when --sequence is not above the previous sequence, a key file cannot be used,
/// `previous` cannot be read and the run would sign without --sequence (its sequence is unknown)
/// or publish unsigned without --unsigned (it may have been signed), or `previous` is signed and
/// this release would not be, without --unsigned: players who check signatures refuse a release
/// with none, and one whose sequence is not above the one they installed.
ReleaseSigning prepare_signing(const PublishOptions& opts, const PreviousRelease& previous, std::int64_t now_seconds);

/// Adds `sequence` and `expires` as prepared, then a `signatures` member with one
/// {"key": KEYID, "sig": base64 r||s} per key over the manifest's signed bytes.
void sign_release(patchlib::Json& manifest, const ReleaseSigning& signing);

}  // namespace publisher
