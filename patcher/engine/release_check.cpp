// Checking a signed release: a host, CDN account or proxy that can change the manifest must
// neither make players run other files, nor hand them an older release, nor hold them for ever
// on the one it last saw (expires bounds that).
#include "patcher/engine/release_check.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "patchlib/base64.hpp"
#include "patchlib/error.hpp"
#include "patchlib/signed_manifest.hpp"
#include "patchlib/utc_time.hpp"

namespace patcher {
namespace {

[[noreturn]] void refuse_keys(const std::string& why) {
  throw patchlib::Error("patch_config.json 的 release_keys 無效：" + why);
}

[[noreturn]] void refuse_signature(const std::string& why) { throw patchlib::Error("manifest.json 簽章無效：" + why); }

const patchlib::Json* key_id_of_entry(const patchlib::Json& entry) {
  const patchlib::Json* id = entry.is_object() ? entry.get_object().if_contains("key") : nullptr;
  return id != nullptr && id->is_string() ? id : nullptr;
}

// Why a release carries more entries than any signing needs, or empty when it does not. Asked
// before anything is decoded or verified: each verification costs a player a fraction of a
// millisecond, so a host could otherwise hold every start for as long as it likes with a
// manifest of forged entries for a listed key.
std::string entries_beyond_bounds(const boost::json::array& list, const ReleaseKeys& keys) {
  if (list.size() > patchlib::MAX_SIGNATURES)
    return "簽章項目過多（" + std::to_string(list.size()) + " 項，最多 " + std::to_string(patchlib::MAX_SIGNATURES) +
           " 項）。";
  for (const patchlib::PublicKey& key : keys) {
    const auto n = static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const patchlib::Json& entry) {
      const patchlib::Json* id = key_id_of_entry(entry);
      return id != nullptr && id->get_string() == key.id;
    }));
    if (n > patchlib::MAX_SIGNATURES_PER_KEY)
      return "金鑰 " + key.id + " 的簽章項目過多（" + std::to_string(n) + " 項，最多 " +
             std::to_string(patchlib::MAX_SIGNATURES_PER_KEY) + " 項）。";
  }
  return {};
}

// Why no listed key's signature holds, or empty when one does. Signatures by other keys are
// passed over, so a release signed with an old and a new key passes either configuration.
std::string signature_failure(patchlib::ManifestDoc& remote, const ReleaseKeys& keys) {
  const patchlib::Json* list = remote.head.is_object() ? remote.head.get_object().if_contains("signatures") : nullptr;
  if (list == nullptr || (list->is_array() && list->get_array().empty())) return "沒有簽章。";
  if (!list->is_array()) return "signatures 不是陣列。";
  if (std::string why = entries_beyond_bounds(list->get_array(), keys); !why.empty()) return why;
  struct Candidate {
    const patchlib::PublicKey* key;
    std::string signature;
  };
  std::vector<Candidate> candidates;
  std::string failure = "沒有 release_keys 所列金鑰的簽章。";
  for (const patchlib::Json& entry : list->get_array()) {
    const patchlib::Json* id = key_id_of_entry(entry);
    if (id == nullptr) continue;  // names no key, so no listed one
    for (const patchlib::PublicKey& key : keys) {
      if (id->get_string() != key.id) continue;
      const patchlib::Json* sig = entry.get_object().if_contains("sig");
      std::optional<std::string> raw =
          sig != nullptr && sig->is_string() ? patchlib::base64_decode(sig->get_string()) : std::nullopt;
      if (raw)
        candidates.push_back({&key, std::move(*raw)});
      else
        failure = "金鑰 " + key.id + " 的簽章不是有效的 base64。";
    }
  }
  if (candidates.empty()) return failure;
  // Written once, after the walk above: signed_bytes sets the signatures aside while it writes.
  const std::string message = patchlib::signed_bytes(remote);
  for (const Candidate& c : candidates) {
    if (patchlib::verify_signature(*c.key, message, c.signature)) return {};
    failure = "金鑰 " + c.key->id + " 的簽章與內容不符。";
  }
  return failure;
}

}  // namespace

ReleaseKeys release_keys_of(const patchlib::JsonObject& cfg) {
  const patchlib::Json* list = cfg.if_contains("release_keys");
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) refuse_keys("應為 P-256 公鑰（base64 編碼的 DER SubjectPublicKeyInfo）的陣列。");
  ReleaseKeys keys;
  for (const patchlib::Json& item : list->get_array()) {
    const std::string which = "第 " + std::to_string(keys.size() + 1) + " 把金鑰";
    const std::optional<std::string> der = item.is_string() ? patchlib::base64_decode(item.get_string()) : std::nullopt;
    try {
      if (!der) throw patchlib::Error("not base64");
      keys.push_back(patchlib::parse_public_key(*der));
    } catch (const patchlib::Error&) {
      // The library's reason is in English; the player sees one line in the configuration's terms.
      refuse_keys(which + "不是 P-256 公鑰（應為 base64 編碼的 DER SubjectPublicKeyInfo）。");
    }
  }
  return keys;
}

void check_release(patchlib::ManifestDoc& remote, const ReleaseKeys& keys, std::uint64_t installed_sequence,
                   std::chrono::system_clock::time_point now) {
  if (keys.empty()) return;
  if (const std::string why = signature_failure(remote, keys); !why.empty()) refuse_signature(why);

  // Only signed members are read from here on.
  const std::optional<std::uint64_t> sequence = patchlib::sequence_of(remote.head);
  if (!sequence) throw patchlib::Error("manifest.json 格式錯誤：sequence 不是非負整數。");
  if (*sequence < installed_sequence)
    throw patchlib::Error("manifest.json 版本過舊：sequence " + std::to_string(*sequence) + " 低於已安裝的 " +
                          std::to_string(installed_sequence) + "。");

  const patchlib::Json* expires = remote.head.get_object().if_contains("expires");
  if (expires == nullptr) return;
  const std::optional<std::int64_t> deadline =
      expires->is_string() ? patchlib::parse_utc_time(expires->get_string()) : std::nullopt;
  if (!deadline) throw patchlib::Error("manifest.json 格式錯誤：expires 不是 UTC 時間（YYYY-MM-DDTHH:MM:SSZ）。");
  const std::int64_t seconds_now = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock set ahead is the usual cause where the host is fine, so the player is told both times.
  if (seconds_now > *deadline)
    throw patchlib::Error("manifest.json 已過期：expires " + std::string(expires->get_string()) + "，本機時間 " +
                          patchlib::format_utc_time(seconds_now) + "。請確認電腦的日期與時間是否正確。");
}

std::uint64_t installed_sequence_of(const patchlib::ManifestDoc& local_state) {
  return patchlib::sequence_of(local_state.head).value_or(0);
}

}  // namespace patcher
