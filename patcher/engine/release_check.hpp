// Signed releases on the updater's side: the keys the configuration trusts, and the checks a
// received manifest must pass before anything is downloaded or removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "patchlib/json.hpp"
#include "patchlib/manifest_doc.hpp"
#include "patchlib/signature.hpp"

namespace patcher {

/// The keys whose signature a release must carry; empty: releases are not checked.
using ReleaseKeys = std::vector<patchlib::PublicKey>;

/// The configuration's `release_keys`: an array of base64 DER SubjectPublicKeyInfo of P-256
/// keys. Absent, null or empty: no keys. Throws patchlib::Error "patch_config.json 的
/// release_keys 無效：…" when it is not an array or a member is not such a key.
ReleaseKeys release_keys_of(const patchlib::JsonObject& cfg);

/// With `keys` not empty, checks in this order that `remote` carries a valid signature by one of
/// them (refused before any verification when it carries more than patchlib::MAX_SIGNATURES
/// entries, or more than patchlib::MAX_SIGNATURES_PER_KEY for one listed key), that its
/// `sequence` (absent: 0) is not below `installed_sequence`, and that its `expires`, when
/// present, has not passed at `now`. Throws patchlib::Error with one line saying which check
/// failed ("manifest.json 簽章無效：…", "manifest.json 版本過舊：…", "manifest.json 已過期：expires
/// {expires}，本機時間 {now}。請確認電腦的日期與時間是否正確。"). With no keys, checks nothing.
/// `remote` is only lent to patchlib::signed_bytes, and ends with the same members.
void check_release(patchlib::ManifestDoc& remote, const ReleaseKeys& keys, std::uint64_t installed_sequence,
                   std::chrono::system_clock::time_point now);

/// The sequence the local state records: its `sequence`, 0 when it has none or an unusable one.
std::uint64_t installed_sequence_of(const patchlib::ManifestDoc& local_state);

}  // namespace patcher
