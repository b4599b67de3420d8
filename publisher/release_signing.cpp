// Signing a release on the publisher's side.
#include "publisher/release_signing.hpp"

#include "patchlib/base64.hpp"
#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/signature.hpp"
#include "patchlib/signed_manifest.hpp"
#include "patchlib/utc_time.hpp"

namespace publisher {

ReleaseSigning prepare_signing(const PublishOptions& opts, const PreviousRelease& previous, std::int64_t now_seconds) {
  ReleaseSigning signing;
  for (const std::string& file : opts.sign_keys)
    signing.keys.push_back(load_signing_key(patchlib::path_from_utf8(file)));

  if (!previous.unreadable.empty() && !signing.keys.empty() && !opts.sequence)
    throw patchlib::Error("the manifest already in OUT_DIR cannot be read (" + previous.unreadable +
                          "), so the sequence that players have installed is unknown, and they refuse a release "
                          "whose sequence is not above it: pass --sequence N above the last one published");
  if (!previous.unreadable.empty() && signing.keys.empty() && !opts.unsigned_release)
    throw patchlib::Error("the manifest already in OUT_DIR cannot be read (" + previous.unreadable +
                          "), so whether it was signed is unknown, and players who check signatures refuse a "
                          "release without them: sign it with --sign-key, or pass --unsigned to publish it unsigned");
  if (is_signed(previous.manifest) && signing.keys.empty() && !opts.unsigned_release)
    throw patchlib::Error(
        "the release already in OUT_DIR is signed and this one would not be, so every player who checks signatures "
        "would refuse it: sign it with --sign-key, or pass --unsigned to publish it unsigned all the same");
  const patchlib::Json& head = previous.manifest.head;
  const std::optional<std::uint64_t> before = patchlib::sequence_of(head);
  if (!before) throw patchlib::Error("the manifest already in OUT_DIR has a sequence that is not a whole number");
  const bool previous_has_one = head.is_object() && head.get_object().contains("sequence");
  // Players refuse a release whose sequence is below the one they installed, so a sequence
  // that does not grow would strand everyone who has the release in OUT_DIR.
  if (opts.sequence && *opts.sequence <= *before)
    throw patchlib::Error("--sequence " + std::to_string(*opts.sequence) + " is not above " + std::to_string(*before) +
                          ", the sequence of the release already in OUT_DIR");
  if (!opts.sequence && *before == UINT64_MAX) throw patchlib::Error("the sequence in OUT_DIR cannot grow any more");
  if (opts.sequence || !signing.keys.empty() || previous_has_one)
    signing.sequence = opts.sequence.value_or(*before + 1);
  if (opts.expires_in_days) signing.expires = patchlib::format_utc_time(now_seconds + *opts.expires_in_days * 86400);
  return signing;
}

void sign_release(patchlib::Json& manifest, const ReleaseSigning& signing) {
  patchlib::JsonObject& doc = manifest.as_object();
  if (signing.sequence) doc["sequence"] = *signing.sequence;
  if (signing.expires) doc["expires"] = *signing.expires;
  if (signing.keys.empty()) return;
  const std::string message = patchlib::signed_bytes(manifest);
  boost::json::array signatures;
  for (const SigningKey& key : signing.keys)
    signatures.push_back(patchlib::JsonObject{{"key", patchlib::key_id_of(key.spki)},
                                              {"sig", patchlib::base64_encode(sign_message(key, message))}});
  doc["signatures"] = std::move(signatures);
}

}  // namespace publisher
