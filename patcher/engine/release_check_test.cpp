// Signed releases in the engine: the configuration's keys and the checks plan_update makes
// before anything is downloaded. The signatures are fixed ones made with the openssl tool, so
// the same table checks the OpenSSL backend on Linux and the BCrypt one under Wine.
#include "patcher/engine/release_check.hpp"

#include <gtest/gtest.h>

#include "patcher/engine/config.hpp"
#include "patcher/engine/plan.hpp"
#include "patchlib/base64.hpp"
#include "patchlib/error.hpp"
#include "patchlib/utc_time.hpp"
#include "test_support/engine/install_folder.hpp"
#include "test_support/manifests.hpp"
#include "test_support/signed_release.hpp"

namespace patcher {
namespace {

using namespace test_support;
using test_support::FakeHttp;

// Decodes and parses directly, without release_keys_of, and keeps the order given. The decoded
// optional is dereferenced unchecked, so each argument must be valid base64.
ReleaseKeys keys_of(std::initializer_list<const char*> base64_keys) {
  ReleaseKeys keys;
  for (const char* key : base64_keys) keys.push_back(patchlib::parse_public_key(*patchlib::base64_decode(key)));
  return keys;
}

// Takes `doc` by value, so a document shared between cases stays as it was. Signatures are not
// renewed: changing a signed member here leaves a signature that no longer matches.
patchlib::Json edited(patchlib::Json doc, const std::function<void(patchlib::JsonObject&)>& edit) {
  edit(doc.as_object());
  return doc;
}

// RELEASE with `n` entries {key, sig} and then one entry `last`.
patchlib::Json padded(int n, const char* key, const char* sig, std::pair<const char*, const char*> last) {
  // The list ends with n + 1 entries: padded(15, …) makes sixteen, the most that is accepted, and
  // padded(16, …) one too many.
  return edited(with_signatures(RELEASE, {}), [&](patchlib::JsonObject& m) {
    boost::json::array& list = m["signatures"].as_array();
    for (int i = 0; i < n; ++i) list.push_back(patchlib::JsonObject{{"key", key}, {"sig", sig}});
    list.push_back(patchlib::JsonObject{{"key", last.first}, {"sig", last.second}});
  });
}

// What refuse_signature puts before each reason; the cases append the reason they expect.
const std::string SIGNATURE_BAD = "manifest.json 簽章無效：";
// Stops where the clock's time begins, because plan_update is given no time by the test and that
// part changes from run to run.
const std::string EXPIRED = "manifest.json 已過期：expires 2020-01-01T00:00:00Z，本機時間 ";
const std::string CHECK_THE_CLOCK = "。請確認電腦的日期與時間是否正確。";

// One bad member refuses the whole list. Skipping it could leave no keys at all, and with no keys
// check_release checks nothing.
TEST(ReleaseKeysConfig, ReadsP256KeysAndRefusesEverythingElse) {
  const std::string array_error =
      "patch_config.json 的 release_keys 無效：應為 P-256 公鑰（base64 編碼的 DER SubjectPublicKeyInfo）的陣列。";
  // Counts from 1, like release_keys_of, which names the member after those already parsed: with
  // two good keys before it, the number 7 is reported as the third.
  const auto nth_error = [](int n) {
    return "patch_config.json 的 release_keys 無效：第 " + std::to_string(n) +
           " 把金鑰不是 P-256 公鑰（應為 base64 編碼的 DER SubjectPublicKeyInfo）。";
  };
  // When `error` is set, `ids` is not looked at; otherwise the ids must match in the
  // configuration's order.
  struct Case {
    const char* desc;
    std::string member;  // release_keys as JSON text; empty for none
    std::vector<std::string> ids;
    std::string error;
  };
  // The keys as quoted JSON strings, ready to be spliced into `member`.
  const std::string a = std::string("\"") + KEY_A + "\"", b = std::string("\"") + KEY_B + "\"";
  const Case cases[] = {
      {"absent: no checking", "", {}, ""},
      {"null: no checking", "null", {}, ""},
      {"empty: no checking", "[]", {}, ""},
      {"two keys, in order", "[" + b + ", " + a + "]", {KEY_B_ID, KEY_A_ID}, ""},
      {"a P-384 key", std::string("[\"") + KEY_P384 + "\"]", {}, nth_error(1)},
      {"garbage base64 second", "[" + a + ", \"MFkw!!\"]", {}, nth_error(2)},
      {"a number", "[" + a + ", " + a + ", 7]", {}, nth_error(3)},
      {"one key, not in an array", a, {}, array_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // The comma belongs to the optional member, so an empty `member` still gives valid JSON with
    // the key absent, which is a different input from null or an empty array.
    const patchlib::JsonObject cfg =
        patchlib::parse_json_strict(R"({"base_url": "https://h/c")" +
                                    (c.member.empty() ? "" : ", \"release_keys\": " + c.member) + "}")
            .as_object();
    if (!c.error.empty()) {
      expect_error([&] { release_keys_of(cfg); }, c.error);
      continue;
    }
    std::vector<std::string> ids;
    for (const patchlib::PublicKey& key : release_keys_of(cfg)) ids.push_back(key.id);
    EXPECT_EQ(c.ids, ids);
  }
}

using ReleaseCheckTest = InstallFolderTest;

// Loading the configuration reports a bad key with the same message as release_keys_of, and a good
// key arrives in `release_keys`.
TEST_F(ReleaseCheckTest, LoadConfigRefusesAKeyThatIsNotP256) {
  expect_error(
      [] { load_config(std::string(R"({"base_url": "https://h/c", "release_keys": [")") + KEY_P384 + "\"]}"); },
      "patch_config.json 的 release_keys 無效：第 1 把金鑰不是 P-256 公鑰（應為 base64 編碼的 DER "
      "SubjectPublicKeyInfo）。");
  // at() throws on an empty list, so a lost key fails the test instead of reading past the end.
  EXPECT_EQ(KEY_A_ID, load_config(std::string(R"({"base_url": "https://h/c", "release_keys": [")") + KEY_A + "\"]}")
                          .release_keys.at(0)
                          .id);
}

// Each case serves one manifest over a given local state and plans with the given keys: either
// the plan goes on (the file is needed), or it stops with the message before any file request.
TEST_F(ReleaseCheckTest, PlanChecksSignatureSequenceAndExpiry) {
  // RELEASE has sequence 2, which the replay cases set against an installed 3 and an installed 2.
  const patchlib::Json signed_by_a = with_signatures(RELEASE, {{KEY_A_ID, RELEASE_SIG_A}});
  struct Case {
    const char* desc;
    patchlib::Json remote;
    ReleaseKeys keys;
    const char* local_state;  // null: none
    std::string error;        // empty: the plan goes on
  };
  // An id only selects the key to verify with: KEY_A's id on KEY_B's signature is tried with KEY_A
  // and fails, while an entry for an unlisted id is passed over. One valid candidate is enough,
  // whatever fails before it. The bounds come first, so 16 + 1 = 17 entries are refused although
  // the last is valid, and 4 + 1 = 5 for a listed key although the first is. Five for an unlisted
  // key count only towards the total of sixteen.
  const Case cases[] = {
      {"valid", signed_by_a, keys_of({KEY_A}), nullptr, ""},
      {"no keys configured: nothing checked",
       edited(signed_by_a, [](auto& m) { m.erase("signatures"); }),
       {},
       nullptr,
       ""},
      {"one file's hash changed after signing",
       edited(signed_by_a,
              [](auto& m) { m["files"].as_object()["readme.txt"].as_object()["sha256"] = std::string(64, '0'); }),
       keys_of({KEY_A}), nullptr, SIGNATURE_BAD + "金鑰 08721ff95fa02b80 的簽章與內容不符。"},
      {"sequence raised after signing", edited(signed_by_a, [](auto& m) { m["sequence"] = 9; }), keys_of({KEY_A}),
       nullptr, SIGNATURE_BAD + "金鑰 08721ff95fa02b80 的簽章與內容不符。"},
      {"signature removed", edited(signed_by_a, [](auto& m) { m.erase("signatures"); }), keys_of({KEY_A}), nullptr,
       SIGNATURE_BAD + "沒有簽章。"},
      {"empty signatures", with_signatures(RELEASE, {}), keys_of({KEY_A}), nullptr, SIGNATURE_BAD + "沒有簽章。"},
      {"signatures not an array", edited(signed_by_a, [](auto& m) { m["signatures"] = "x"; }), keys_of({KEY_A}),
       nullptr, SIGNATURE_BAD + "signatures 不是陣列。"},
      {"signed by an unlisted key", with_signatures(RELEASE, {{KEY_B_ID, RELEASE_SIG_B}}), keys_of({KEY_A}), nullptr,
       SIGNATURE_BAD + "沒有 release_keys 所列金鑰的簽章。"},
      {"a listed key's id on another key's signature", with_signatures(RELEASE, {{KEY_A_ID, RELEASE_SIG_B}}),
       keys_of({KEY_A}), nullptr, SIGNATURE_BAD + "金鑰 08721ff95fa02b80 的簽章與內容不符。"},
      {"garbage base64", with_signatures(RELEASE, {{KEY_A_ID, "!!!notbase64!!!"}}), keys_of({KEY_A}), nullptr,
       SIGNATURE_BAD + "金鑰 08721ff95fa02b80 的簽章不是有效的 base64。"},
      {"two signatures, the second listed",
       with_signatures(RELEASE, {{KEY_A_ID, RELEASE_SIG_A}, {KEY_B_ID, RELEASE_SIG_B}}), keys_of({KEY_B}), nullptr, ""},
      {"two keys listed, the release signed by the new one", with_signatures(RELEASE, {{KEY_B_ID, RELEASE_SIG_B}}),
       keys_of({KEY_A, KEY_B}), nullptr, ""},
      {"a broken signature beside a valid one",
       with_signatures(RELEASE, {{KEY_A_ID, "AAAA"}, {"other", "x"}, {KEY_B_ID, RELEASE_SIG_B}}),
       keys_of({KEY_A, KEY_B}), nullptr, ""},
      {"replay of an older release over a newer local state", signed_by_a, keys_of({KEY_A}),
       R"({"files": {}, "sequence": 3})", "manifest.json 版本過舊：sequence 2 低於已安裝的 3。"},
      {"the same sequence as installed", signed_by_a, keys_of({KEY_A}), R"({"files": {}, "sequence": 2})", ""},
      {"a local state without sequence counts as 0", signed_by_a, keys_of({KEY_A}), R"({"files": {}})", ""},
      // Each entry for a listed key costs a verification, so the count is refused before any.
      {"sixteen entries, the last valid", padded(15, "other", "x", {KEY_A_ID, RELEASE_SIG_A}), keys_of({KEY_A}),
       nullptr, ""},
      {"seventeen entries", padded(16, "other", "x", {KEY_A_ID, RELEASE_SIG_A}), keys_of({KEY_A}), nullptr,
       SIGNATURE_BAD + "簽章項目過多（17 項，最多 16 項）。"},
      {"four entries for a listed key, the last valid", padded(3, KEY_A_ID, "AAAA", {KEY_A_ID, RELEASE_SIG_A}),
       keys_of({KEY_A}), nullptr, ""},
      {"five entries for a listed key, the first valid", padded(4, KEY_A_ID, RELEASE_SIG_A, {KEY_A_ID, "AAAA"}),
       keys_of({KEY_A}), nullptr, SIGNATURE_BAD + "金鑰 08721ff95fa02b80 的簽章項目過多（5 項，最多 4 項）。"},
      {"five entries for an unlisted key", padded(4, KEY_B_ID, "AAAA", {KEY_A_ID, RELEASE_SIG_A}), keys_of({KEY_A}),
       nullptr, ""},
      // The rest of the message is the clock's time.
      {"expired", with_signatures(EXPIRING_RELEASE, {{KEY_A_ID, EXPIRING_RELEASE_SIG_A}}), keys_of({KEY_A}), nullptr,
       EXPIRED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // The folder is shared by all cases, so a state left by the previous one would give an
    // installed sequence to a case that means to have none. Removing an absent file is no error.
    std::filesystem::remove(dir / "manifest.local.json");
    if (c.local_state) write_file(dir / "manifest.local.json", c.local_state);
    // A fresh server for each case, so the request count below starts from zero.
    FakeHttp fake;
    fake.serve(std::string(BASE) + "/manifest.json", patchlib::dump_json_bytes(c.remote));
    // Deferred so that a refusal is thrown inside the expect_error helpers. Just one branch below
    // calls it, once, which the request count relies on.
    const auto plan = [&] {
      return plan_update(
          BASE, c.keys, [](std::string_view) {}, fake.fetch());
    };
    // readme.txt is never written in this test, so a plan that passes the checks must list it as
    // needed.
    if (c.error.empty())
      EXPECT_EQ(std::vector<std::string>{"readme.txt"}, plan().need);
    else if (c.error == EXPIRED)
      expect_error_containing([&] { plan(); }, c.error);
    else
      expect_error([&] { plan(); }, c.error);
    // The one request is the manifest's: a refused release is neither asked for again nor followed
    // by a file request.
    EXPECT_EQ(1u, fake.requests().size());
  }
}

// The usual up-to-date run: the local state is the received signed manifest itself.
TEST_F(ReleaseCheckTest, LocalStateEqualToTheSignedManifestPasses) {
  const std::string manifest = patchlib::dump_json_bytes(with_signatures(RELEASE, {{KEY_A_ID, RELEASE_SIG_A}}));
  write_file(dir / "manifest.local.json", manifest);
  // These are the bytes RELEASE lists for the file, so nothing is needed. The equal sequence
  // passes too, since only a lower one is refused.
  write_file(dir / "readme.txt", "abc");
  http.serve(std::string(BASE) + "/manifest.json", manifest);
  EXPECT_TRUE(plan_update(
                  BASE, keys_of({KEY_A}), [](std::string_view) {}, http.fetch())
                  .need.empty());
}

// The message names both times: a clock set ahead is the usual cause.
TEST(ReleaseCheck, ExpiresIsTheLastValidSecond) {
  // Not const, because check_release lends it to signed_bytes. The four calls below share it, and
  // each verifies the signature before looking at the time, so a call that left it changed would
  // make the next fail with a signature error.
  patchlib::ManifestDoc release =
      test_support::manifest_doc_of(with_signatures(EXPIRING_RELEASE, {{KEY_A_ID, EXPIRING_RELEASE_SIG_A}}));
  const auto at = [](const char* utc) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(*patchlib::parse_utc_time(utc)));
  };
  // Passing means not throwing. An installed sequence of 0 keeps the replay check out of the way,
  // as no sequence is below it.
  check_release(release, keys_of({KEY_A}), 0, at("2019-12-31T23:59:59Z"));
  // The deadline itself still passes, as only a later second is refused. The clock is cut to whole
  // seconds, so 00:00:00.9 would pass as well.
  check_release(release, keys_of({KEY_A}), 0, at("2020-01-01T00:00:00Z"));
  expect_error([&] { check_release(release, keys_of({KEY_A}), 0, at("2020-01-01T00:00:01Z")); },
               EXPIRED + "2020-01-01T00:00:01Z" + CHECK_THE_CLOCK);
  // A time well past the deadline shows that the message carries the clock's time, not one derived
  // from `expires`.
  expect_error([&] { check_release(release, keys_of({KEY_A}), 0, at("2020-02-01T08:30:00Z")); },
               EXPIRED + "2020-02-01T08:30:00Z" + CHECK_THE_CLOCK);
}

// Whatever gives no usable sequence counts as 0, so a damaged or absent state never makes a
// release look too old.
TEST(ReleaseCheck, InstalledSequence) {
  struct Case {
    const char* desc;
    const char* local;
    std::uint64_t sequence;
  };
  // The string "5" is not converted to a number: it counts as unusable.
  const Case cases[] = {
      {"recorded", R"({"sequence": 5})", 5},
      {"none", R"({"files": {}})", 0},
      {"unusable", R"({"sequence": "5"})", 0},
      {"no local state", "null", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.sequence, installed_sequence_of(test_support::parse_manifest_doc(c.local))) << c.desc;
}

}  // namespace
}  // namespace patcher
