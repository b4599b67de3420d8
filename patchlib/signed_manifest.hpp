// The members a signed release adds to the manifest, shared by the publisher and the updater:
//   "signatures": [{"key": KEYID, "sig": base64 of raw r||s}, ...]
//   "sequence":   a whole number, higher for each release
//   "expires":    optional, "YYYY-MM-DDTHH:MM:SSZ" (UTC)
// Every signature covers the canonical bytes of the manifest without `signatures`, so the
// signature travels inside the document it signs and the two are never fetched out of step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "patchlib/json.hpp"
#include "patchlib/manifest_doc.hpp"

namespace patchlib {

/// The most `signatures` entries a release may carry, and the most of them that may name one key.
/// A rotation needs two keys and a signature each; the bounds keep a manifest stuffed with
/// entries from costing players one verification apiece. The updater refuses a release beyond
/// them before it verifies anything.
inline constexpr std::size_t MAX_SIGNATURES = 16;
inline constexpr std::size_t MAX_SIGNATURES_PER_KEY = 4;

/// The bytes each signature covers: dump_json_bytes of `manifest` without its `signatures`.
/// The member is taken out for the writing and put back, so `manifest` ends with the same
/// members (in an order that only canonical writing sees, and it sorts them).
std::string signed_bytes(Json& manifest);
/// The same for a manifest held with its file table.
std::string signed_bytes(ManifestDoc& manifest);

/// The manifest's `sequence`: 0 when it has none (or is not an object), nullopt when the member
/// is there but not a whole number of at least 0.
std::optional<std::uint64_t> sequence_of(const Json& manifest);

}  // namespace patchlib
