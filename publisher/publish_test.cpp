#include "publisher/publish.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "patchlib/ascii_case.hpp"
#include "patchlib/base64.hpp"
#include "patchlib/error.hpp"
#include "patchlib/json.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/release_layout.hpp"
#include "patchlib/sha256.hpp"
#include "patchlib/signature.hpp"
#include "patchlib/signed_manifest.hpp"
#include "publisher/folder_identity.hpp"
#include "publisher/out_dir_lock.hpp"
#include "publisher/signing_key.hpp"
#include "test_support/test_support.hpp"

namespace fs = std::filesystem;
using patchlib::path_to_utf8;
using test_support::TempDir;
using test_support::write_file;

namespace publisher {
namespace {

#ifdef _WIN32
constexpr bool NAMES_IGNORE_CASE = true;
constexpr bool CAN_SIGN = false;  // the Windows build of publish-release cannot sign
#else
constexpr bool NAMES_IGNORE_CASE = false;
constexpr bool CAN_SIGN = true;
#endif

// OUT_DIR's folders, as the release layout names them.
const std::string FILES(patchlib::FILES_FOLDER);
const std::string CHUNKS(patchlib::CHUNKS_FOLDER);

constexpr const char* REFUSED_NAMES =
    " file(s) have names the updater refuses or that would break on players' machines; rename or ignore them:";

PublishOptions options_for(const fs::path& client, const fs::path& out, std::vector<std::string> ignore = {}) {
  PublishOptions opts;
  opts.app_name = "Quenvar Online";
  opts.launch_exe = "KUV.exe";
  opts.ignore_patterns = std::move(ignore);
  opts.client_dir = path_to_utf8(client);
  opts.out_dir = path_to_utf8(out);
  return opts;
}

// The message of the error that publishing gives; any other exception fails the test.
std::string publish_error_of(const PublishOptions& opts) {
  try {
    publish_release(opts);
  } catch (const patchlib::Error& e) {
    return e.what();
  }
  return "(published)";
}

// What stands for the manifest of a release published earlier.
constexpr const char* EARLIER_MANIFEST = R"({"app_name": "earlier", "files": {}})";

// One folder holding a client folder with the game's executable and a release folder beside it,
// the latter with the manifest of an earlier run.
struct Folders {
  TempDir tmp;
  fs::path client = tmp / "client";
  fs::path out = tmp / "out";

  Folders() {
    write_file(client / "KUV.exe", "MZ");
    write_file(out / "manifest.json", EARLIER_MANIFEST);
  }
  /// Writes the client file `rel` (UTF-8, or any bytes on POSIX).
  void add(std::string_view rel, std::string_view bytes = "x") const {
    write_file(client / patchlib::path_from_utf8(rel), bytes);
  }
  /// Whether OUT_DIR still holds the earlier run's manifest and no files were placed.
  bool untouched() const {
    return test_support::read_file(out / "manifest.json") == EARLIER_MANIFEST && !fs::exists(out / FILES);
  }
};

// Windows keeps such names out of its file systems, so only a POSIX client folder can hold them.
TEST(PublishNameCheck, RefusesNamesTheUpdaterRefusesBeforeAnyWork) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold the names the rule refuses";
#endif
  struct Case {
    const char* desc;
    std::string rel;
    const char* shown;
  };
  const Case cases[] = {
      {"a device name with an extension", "CON.txt", "CON.txt (a Windows device name)"},
      {"a device name in lower case, in a folder", "data/aux", "data/aux (a Windows device name)"},
      {"a device name as a folder", "lpt1/readme.txt", "lpt1/readme.txt (a Windows device name)"},
      {"a tab", "tab\there.txt", "tab\\x09here.txt (a control character)"},
      {"a line feed", "line\nfeed", "line\\x0afeed (a control character)"},
      {"an escape", "esc\x1b[0m", "esc\\x1b[0m (a control character)"},
      {"a trailing dot", "trailing.", "trailing. (a trailing dot or space)"},
      {"a trailing space", "trailing ", "trailing  (a trailing dot or space)"},
      {"a trailing dot on a folder", "data./x.pak", "data./x.pak (a trailing dot or space)"},
      {"a colon", "a:b", "a:b (a colon)"},
      {"a byte that is not UTF-8", "\xff-not-utf8.bin", "\\xff-not-utf8.bin (not UTF-8)"},
      {"a cut-off UTF-8 sequence beside a good one", "\xc3 \xc3\xa9", "\\xc3 é (not UTF-8)"},
  };
  for (const Case& c : cases) {
    const Folders f;
    f.add(c.rel);
    EXPECT_EQ(std::string("1") + REFUSED_NAMES + "\n  " + c.shown, publish_error_of(options_for(f.client, f.out)))
        << c.desc;
    EXPECT_TRUE(f.untouched()) << c.desc;
  }
}

TEST(PublishNameCheck, CountsAndShowsEveryRefusedName) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot end in a dot";
#endif
  const Folders f;
  std::set<std::string> refused;
  for (int i = 0; i < 25; ++i) refused.insert("bad-" + std::to_string(10 + i) + ".");
  for (const std::string& rel : refused) f.add(rel);
  f.add("good.pak");

  std::istringstream message(publish_error_of(options_for(f.client, f.out)));
  std::string line;
  std::getline(message, line);
  EXPECT_EQ(std::string("25") + REFUSED_NAMES, line);
  std::set<std::string> shown;
  while (std::getline(message, line)) {
    ASSERT_EQ(0u, line.rfind("  ", 0)) << line;
    shown.insert(line.substr(2));
  }
  std::set<std::string> expected;
  for (const std::string& rel : refused) expected.insert(rel + " (a trailing dot or space)");
  EXPECT_EQ(expected, shown);
  EXPECT_TRUE(f.untouched());
}

TEST(PublishNameCheck, NamesAWrongLaunchExeAlone) {
  struct Case {
    const char* desc;
    const char* launch_exe;
    std::vector<const char*> extra;  // client files beside KUV.exe
    std::string message;
  };
  const std::string hint = ": it names the game's executable, relative to the client folder";
  std::vector<Case> cases = {
      {"missing", "missing.exe", {}, "--launch-exe 'missing.exe' is not one of the release's files" + hint},
      {"in other letter case", "kuv.exe", {}, "--launch-exe 'kuv.exe' is not one of the release's files" + hint},
      {"a folder", "data", {"data/x.pak"}, "--launch-exe 'data' is a folder, not one of the release's files" + hint},
  };
  if (!NAMES_IGNORE_CASE)  // beside a name that only a POSIX client folder can hold: counted and listed with it
    cases.push_back({"beside a refused name",
                     "missing.exe",
                     {"trailing."},
                     std::string("1") + REFUSED_NAMES +
                         "\n  trailing. (a trailing dot or space)\n  --launch-exe missing.exe (not one of the "
                         "release's files)"});
  for (const Case& c : cases) {
    const Folders f;
    for (const char* rel : c.extra) f.add(rel);
    PublishOptions opts = options_for(f.client, f.out);
    opts.launch_exe = c.launch_exe;
    EXPECT_EQ(c.message, publish_error_of(opts)) << c.desc;
    EXPECT_TRUE(f.untouched()) << c.desc;
  }
}

TEST(PublishNameCheck, IgnoredFilesAndFoldersAreNotChecked) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold the names the rule refuses";
#endif
  const Folders f;
  f.add("nul.log");
  f.add("cache./blob.dat");
  f.add("data/a:b.tmp");
  const PublishSummary s = publish_release(options_for(f.client, f.out, {"*.log", "cache./", "*.tmp"}));
  EXPECT_EQ(1u, s.files);
}

TEST(PublishNameCheck, PublishesNamesTheRuleAllows) {
  const char* const names[] = {
      "CONSOLE.txt",     // a device name only as the start of a longer one
      "nul-free/x.dat",  // likewise for a folder
      "a b.txt",         // a space inside a name
      ".hidden",         // a leading dot
      "v1.2/data.pak",   // dots inside a folder name
      "été/carte.dat",   // non-ASCII: wide names on Windows
      "角色/存檔.dat",   // CJK
      "\U0001F3AE.dat",  // outside the Basic Multilingual Plane: a surrogate pair on Windows
  };
  const Folders f;
  for (const char* rel : names) f.add(rel, rel);
  const PublishSummary s = publish_release(options_for(f.client, f.out));
  EXPECT_EQ(std::size(names) + 1, s.files);
  for (const char* rel : names)
    EXPECT_EQ(rel, test_support::read_file(f.out / FILES / patchlib::path_from_utf8(rel))) << rel;
}

TEST(PublishFolderCheck, RefusesAReleaseFolderThatOverlapsTheClient) {
  enum class Refusal { none, inside_client, client_inside_files, client_inside_chunks };
  struct Case {
    const char* desc;
    std::string client;
    const char* out;
    Refusal refusal;
  };
  const Case cases[] = {
      {"OUT_DIR is the client folder", "client", "client", Refusal::inside_client},
      {"OUT_DIR is the client folder with a trailing separator", "client", "client/", Refusal::inside_client},
      {"OUT_DIR inside the client folder", "client", "client/release", Refusal::inside_client},
      {"OUT_DIR reaches into the client folder through '..'", "client", "elsewhere/../client/release",
       Refusal::inside_client},
      {"the client folder is OUT_DIR/files", "out/" + FILES, "out", Refusal::client_inside_files},
      {"the client folder inside OUT_DIR/files", "out/" + FILES + "/client", "out", Refusal::client_inside_files},
      {"the client folder inside OUT_DIR/chunks, which publishing clears", "out/" + CHUNKS + "/client", "out",
       Refusal::client_inside_chunks},
      {"a sibling whose name starts with the client folder's", "client", "client-release", Refusal::none},
      {"a folder beside OUT_DIR/files whose name starts with files", "out/" + FILES + "-old", "out", Refusal::none},
      {"OUT_DIR inside the client folder, in other letter case", "client", "CLIENT/release",
       NAMES_IGNORE_CASE ? Refusal::inside_client : Refusal::none},
      {"OUT_DIR inside a non-ASCII client folder, in other letter case", "Été", "été/release",
       NAMES_IGNORE_CASE ? Refusal::inside_client : Refusal::none},
      {"the client folder inside OUT_DIR/files, in other letter case",
       "out/" + patchlib::ascii_upper(FILES) + "/client", "out",
       NAMES_IGNORE_CASE ? Refusal::client_inside_files : Refusal::none},
  };
  for (const Case& c : cases) {
    const TempDir tmp;
    const fs::path client = tmp / c.client, out = tmp / c.out;
    write_file(client / "KUV.exe", "MZ");
    const PublishOptions opts = options_for(client, out);
    const std::string refusing = "refusing to publish into '" + opts.out_dir + "': ";
    const std::string expected =
        c.refusal == Refusal::inside_client
            ? refusing + "it is the client folder '" + opts.client_dir + "' or lies inside it"
        : c.refusal == Refusal::client_inside_files
            ? refusing + "the client folder '" + opts.client_dir + "' lies inside its " + FILES + " folder"
        : c.refusal == Refusal::client_inside_chunks
            ? refusing + "the client folder '" + opts.client_dir + "' lies inside its " + CHUNKS + " folder"
            : "(published)";
    EXPECT_EQ(expected, publish_error_of(opts)) << c.desc;
    EXPECT_EQ(c.refusal == Refusal::none, fs::exists(out / "manifest.json")) << c.desc;
    EXPECT_EQ("MZ", test_support::read_file(client / "KUV.exe")) << c.desc;
  }
}

TEST(PublishFolderCheck, RefusesAClientFolderThatIsNone) {
  const TempDir tmp;
  write_file(tmp / "a-file", "x");
  struct Case {
    const char* desc;
    fs::path client;
    const char* why;
  };
  const Case cases[] = {
      {"missing", tmp / "nowhere", "does not exist"},
      {"a file", tmp / "a-file", "is not a folder"},
  };
  for (const Case& c : cases) {
    const PublishOptions opts = options_for(c.client, tmp / "out");
    EXPECT_EQ("client folder '" + opts.client_dir + "' " + c.why, publish_error_of(opts)) << c.desc;
    EXPECT_FALSE(fs::exists(tmp / "out")) << c.desc;
  }
}

// The copies are made while hashing, so a file that cannot be read turns up after some were
// written: the release already in OUT_DIR stays as it was, and a new OUT_DIR goes again.
TEST(PublishCopies, AFailureWhileHashingLeavesOutDirAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "a dangling link needs symbolic-link privilege on Windows";
#else
  for (const bool earlier_release : {true, false}) {
    SCOPED_TRACE(earlier_release ? "over an earlier release" : "into a new OUT_DIR");
    const Folders f;
    for (int i = 0; i < 20; ++i) f.add("data/f" + std::to_string(i), std::string(5000, 'a'));
    std::string manifest;
    if (earlier_release) {
      publish_release(options_for(f.client, f.out));
      manifest = test_support::read_file(f.out / "manifest.json");
    } else {
      fs::remove_all(f.out);
    }
    for (int i = 0; i < 20; ++i) f.add("data/f" + std::to_string(i), std::string(5000, 'b'));
    fs::create_symlink(f.tmp / "nowhere", f.client / "data/dangling");
    EXPECT_EQ("cannot open '" + path_to_utf8(f.client / "data/dangling") + "': a symbolic link to '" +
                  path_to_utf8(f.tmp / "nowhere") + "', which does not exist",
              publish_error_of(options_for(f.client, f.out)));
    EXPECT_EQ(earlier_release, fs::exists(f.out));
    if (earlier_release) {
      EXPECT_EQ(manifest, test_support::read_file(f.out / "manifest.json"));
      for (int i = 0; i < 20; ++i)
        EXPECT_EQ(std::string(5000, 'a'), test_support::read_file(f.out / FILES / ("data/f" + std::to_string(i))));
      EXPECT_EQ((std::set<fs::path>{f.out / "content-types.tsv", f.out / FILES, f.out / "manifest.json",
                                    f.out / "objects", f.out / "releases"}),
                std::set<fs::path>(fs::directory_iterator(f.out), {}));
    }
  }
#endif
}

// A run killed while hashing leaves its copies behind; the next run clears them away.
TEST(PublishCopies, ClearsCopiesLeftByAnInterruptedRun) {
  const Folders f;
  write_file(f.out / ".publish-staging/7", "left over");
  publish_release(options_for(f.client, f.out));
  EXPECT_FALSE(fs::exists(f.out / ".publish-staging"));
  EXPECT_EQ("MZ", test_support::read_file(f.out / FILES / "KUV.exe"));
}

// Two runs in one OUT_DIR at once: the second is refused before it touches anything, so neither
// the first one's staging folder nor the live release loses a file, whatever the timing.
TEST(PublishLock, ASecondRunIsRefusedAtOnceAndTouchesNothing) {
  for (const bool earlier_release : {true, false}) {
    SCOPED_TRACE(earlier_release ? "over an earlier release" : "into an OUT_DIR the first run made");
    const Folders f;
    std::string manifest;
    if (earlier_release) {
      publish_release(options_for(f.client, f.out));
      manifest = test_support::read_file(f.out / "manifest.json");
    } else {
      fs::remove_all(f.out);
      fs::create_directories(f.out);
    }
    const PublishOptions opts = options_for(f.client, f.out);
    {
      const OutDirLock first_run(f.out);
      write_file(f.out / ".publish-staging/0", "the first run's copy");
      EXPECT_EQ("another publish-release is publishing into '" + opts.out_dir +
                    "' (it holds .publish-lock there): wait for it to finish, then publish again",
                publish_error_of(opts));
      EXPECT_EQ("the first run's copy", test_support::read_file(f.out / ".publish-staging/0"));
      if (earlier_release) {
        EXPECT_EQ(manifest, test_support::read_file(f.out / "manifest.json"));
        EXPECT_EQ("MZ", test_support::read_file(f.out / "files/KUV.exe"));
      } else {
        EXPECT_FALSE(fs::exists(f.out / "manifest.json"));
      }
      fs::remove_all(f.out / ".publish-staging");
    }
    publish_release(opts);  // once the first run is over
    EXPECT_EQ("MZ", test_support::read_file(f.out / "files/KUV.exe"));
    EXPECT_FALSE(fs::exists(f.out / ".publish-lock"));
  }
}

// Players refuse a release without signatures once they check them, and one whose sequence is
// not above the one they installed: a release that follows one it cannot read, or a signed one,
// must say how it means to follow it.
TEST(PublishSigning, FollowsTheReleaseInOutDirOrSaysWhyNot) {
  enum class Key { none, sign, unsigned_flag };
  struct Case {
    const char* desc;
    const char* previous;  // OUT_DIR's manifest; nullptr: none
    Key key;
    std::optional<std::uint64_t> sequence;  // --sequence
    std::string error;                      // empty: published
    std::optional<std::uint64_t> published_sequence{};
  };
  const char* const signed_3 = R"({"files": {}, "sequence": 3, "signatures": [{"key": "k", "sig": "s"}]})";
  const Folders paths;  // for the paths in the messages; each case has folders of its own
  const std::string not_json = "is not a manifest: invalid JSON: syntax error";
  const std::string unknown_sequence =
      "), so the sequence that players have installed is unknown, and they refuse a release whose sequence is not "
      "above it: pass --sequence N above the last one published";
  const std::string unknown_signing =
      "), so whether it was signed is unknown, and players who check signatures refuse a release without them: "
      "sign it with --sign-key, or pass --unsigned to publish it unsigned";
  const std::string signed_over =
      "the release already in OUT_DIR is signed and this one would not be, so every player who checks signatures "
      "would refuse it: sign it with --sign-key, or pass --unsigned to publish it unsigned all the same";
  const auto unreadable = [](const Folders& f, const std::string& why, const std::string& rest) {
    return "the manifest already in OUT_DIR cannot be read ('" + path_to_utf8(f.out / "manifest.json") + "' " + why +
           rest;
  };
  const Case cases[] = {
      {"none, unsigned", nullptr, Key::none, {}, ""},
      {"none, signed", nullptr, Key::sign, {}, "", 1},
      {"unreadable, signed", "{not json", Key::sign, {}, "unreadable:sequence"},
      {"unreadable, signed with --sequence", "{not json", Key::sign, 7, "", 7},
      {"unreadable, unsigned", "{not json", Key::none, {}, "unreadable:signing"},
      {"unreadable, --unsigned", "{not json", Key::unsigned_flag, {}, ""},
      {"not an object, signed", "[1]", Key::sign, {}, "not an object"},
      {"signed, unsigned", signed_3, Key::none, {}, signed_over},
      {"signed, with --sequence but unsigned", signed_3, Key::none, 9, signed_over},
      {"signed, --unsigned: the count goes on", signed_3, Key::unsigned_flag, {}, "", 4},
      {"signed, signed", signed_3, Key::sign, {}, "", 4},
      {"unsigned with a sequence, unsigned", R"({"files": {}, "sequence": 3})", Key::none, {}, "", 4},
  };
  for (const Case& c : cases) {
    if (c.key == Key::sign && !CAN_SIGN) continue;
    const Folders f;
    if (c.previous) write_file(f.out / "manifest.json", c.previous);
    const std::string before = c.previous ? test_support::read_file(f.out / "manifest.json") : "";
    PublishOptions opts = options_for(f.client, f.out);
    if (c.key == Key::sign) {
      create_signing_key(f.tmp / "release.pem");
      opts.sign_keys = {path_to_utf8(f.tmp / "release.pem")};
    }
    opts.unsigned_release = c.key == Key::unsigned_flag;
    opts.sequence = c.sequence;
    const std::string expected = c.error == "unreadable:sequence"  ? unreadable(f, not_json, unknown_sequence)
                                 : c.error == "unreadable:signing" ? unreadable(f, not_json, unknown_signing)
                                 : c.error == "not an object"
                                     ? unreadable(f, "is not a manifest: not a JSON object", unknown_sequence)
                                     : c.error;
    EXPECT_EQ(expected.empty() ? "(published)" : expected, publish_error_of(opts)) << c.desc;
    if (!expected.empty()) {
      EXPECT_EQ(before, test_support::read_file(f.out / "manifest.json")) << c.desc;
      EXPECT_FALSE(fs::exists(f.out / "files")) << c.desc;
      continue;
    }
    const patchlib::JsonObject manifest =
        patchlib::parse_json_strict(test_support::read_file(f.out / "manifest.json")).as_object();
    EXPECT_EQ(c.published_sequence.has_value(), manifest.contains("sequence")) << c.desc;
    if (c.published_sequence) {
      EXPECT_EQ(*c.published_sequence, manifest.at("sequence").to_number<std::uint64_t>()) << c.desc;
    }
    EXPECT_EQ(c.key == Key::sign, manifest.contains("signatures")) << c.desc;
  }
}

// A web server that runs as a user of its own reads the files, the indexes and the manifest
// alike, whatever permissions the client files have.
TEST(PublishCopies, EverythingPublishedIsReadableAsTheManifestIs) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no permission bits";
#else
  struct Umask {
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
  } umask_022;
  const Folders f;
  const std::pair<const char*, fs::perms> client_files[] = {
      {"KUV.exe", fs::perms(0755)},
      {"data/private.pak", fs::perms(0600)},
      {"data/big.pak", fs::perms(0640)},  // large enough for a chunk index
      {"data/public.pak", fs::perms(0644)},
  };
  f.add("data/big.pak", std::string(8 * 1048576, 'b'));
  f.add("data/private.pak", "p");
  f.add("data/public.pak", "q");
  for (const auto& [rel, perms] : client_files) fs::permissions(f.client / rel, perms);
  const auto expect_published_perms = [&](const char* desc) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(f.out)) {
      const fs::perms perms = e.symlink_status().permissions();
      EXPECT_EQ(e.is_directory() ? fs::perms(0755) : fs::perms(0644), perms) << desc << ": " << e.path();
    }
  };
  for (const bool hard_links : {false, true}) {
    fs::remove_all(f.out);
    PublishOptions opts = options_for(f.client, f.out);
    opts.hard_links = hard_links;
    const PublishSummary s = publish_release(opts);
    EXPECT_EQ(1u, s.chunk_indexes);
    // A link shares its client file's permissions, so only a file that has the published ones is linked.
    EXPECT_EQ(hard_links ? 1u : 0u, s.linked);
    expect_published_perms(hard_links ? "hard links" : "copies");
  }
  // Copies and indexes that an earlier run left with other permissions get the published ones.
  fs::remove_all(f.out);
  publish_release(options_for(f.client, f.out));
  for (const char* folder : {"files", "chunks"})
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(f.out / folder))
      if (e.is_regular_file()) fs::permissions(e.path(), fs::perms(0600));
  publish_release(options_for(f.client, f.out));
  expect_published_perms("over an earlier run's");
#endif
}

// Publishing a release again copies only what changed: a copy in OUT_DIR that holds exactly the
// bytes hashed stays where it is, and one that might not is replaced.
TEST(PublishCopies, RepublishingLeavesInPlaceOnlyCopiesThatHoldTheBytes) {
  const Folders f;
  f.add("same.dat", "unchanged");
  f.add("edited.dat", "old bytes");
  f.add("tampered.dat", "published");
  f.add("grown.dat", "short");
  f.add("linked.dat", "linked");
  publish_release(options_for(f.client, f.out));
  f.add("edited.dat", "new bytes");                       // the client file changed, not its size
  write_file(f.out / "files/tampered.dat", "PUBLISHED");  // the copy changed by hand, in place
  f.add("grown.dat", "much longer");
  fs::remove(f.out / "files/linked.dat");  // as --hard-links leaves it: the client's own file
  std::error_code ec;
  fs::create_hard_link(f.client / "linked.dat", f.out / "files/linked.dat", ec);
  const auto identity = [&](const char* rel) { return file_identity(f.out / "files" / rel); };
  std::map<std::string, std::optional<FileIdentity>> before;
  for (const char* rel : {"same.dat", "edited.dat", "tampered.dat", "grown.dat", "linked.dat"})
    before[rel] = identity(rel);
  publish_release(options_for(f.client, f.out));

  struct Case {
    const char* rel;
    const char* bytes;
    bool left_in_place;
  };
  const Case cases[] = {
      {"same.dat", "unchanged", true},     {"edited.dat", "new bytes", false}, {"tampered.dat", "published", false},
      {"grown.dat", "much longer", false}, {"linked.dat", "linked", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes, test_support::read_file(f.out / "files" / c.rel)) << c.rel;
    EXPECT_EQ(c.left_in_place, identity(c.rel) == before.at(c.rel)) << c.rel;
    EXPECT_NE(file_identity(f.client / c.rel), identity(c.rel)) << c.rel << " is a copy";
  }
  EXPECT_FALSE(fs::exists(f.out / ".publish-staging"));
}

std::string sha_of(std::string_view bytes) { return patchlib::sha256_hex_of(bytes); }

// The names in `folder` (none when it is missing).
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
    names.insert(path_to_utf8(it->path().filename()));
  return names;
}

patchlib::JsonObject published_manifest(const fs::path& out) {
  return patchlib::parse_json_strict(test_support::read_file(out / "manifest.json")).as_object();
}

// Every file's bytes under the name of their content, once per digest, announced by the manifest;
// files/<rel> beside them by default, as links to them.
TEST(PublishObjects, EachDigestOnceAsAnExactCopyNamedByIt) {
  const Folders f;
  f.add("a.dat", "same bytes");
  f.add("copy/of-a.png", "same bytes");
  f.add("b.ogg", "other bytes");
  const PublishSummary s = publish_release(options_for(f.client, f.out));
  EXPECT_EQ(4u, s.files);
  const std::set<std::string> digests = {sha_of("MZ"), sha_of("same bytes"), sha_of("other bytes")};
  EXPECT_EQ(digests, names_in(f.out / "objects"));
  for (const auto& [rel, bytes] : std::map<std::string, std::string>{
           {"KUV.exe", "MZ"}, {"a.dat", "same bytes"}, {"copy/of-a.png", "same bytes"}, {"b.ogg", "other bytes"}}) {
    const fs::path object = f.out / "objects" / sha_of(bytes);
    EXPECT_EQ(bytes, test_support::read_file(object)) << rel;
    EXPECT_NE(file_identity(f.client / rel), file_identity(object)) << rel << ": a copy, not the client's file";
    EXPECT_EQ(file_identity(object), file_identity(f.out / "files" / rel)) << rel << ": files/ links to it";
  }
  EXPECT_EQ("sha256", published_manifest(f.out).at("objects").as_string());
  const std::string types = test_support::read_file(f.out / "content-types.tsv");
  EXPECT_NE(std::string::npos, types.find("../objects/" + sha_of("same bytes") + "\tapplication/octet-stream\n"))
      << "the type of the first file that holds it (a.dat), once:\n"
      << types;
  EXPECT_EQ(std::string::npos, types.find("../objects/" + sha_of("same bytes") + "\timage/png")) << types;
  EXPECT_NE(std::string::npos, types.find("../objects/" + sha_of("other bytes") + "\taudio/ogg\n")) << types;
  EXPECT_NE(std::string::npos, types.find("copy/of-a.png\timage/png\n")) << types;
}

TEST(PublishObjects, LayoutDecidesWhetherFilesArePublishedToo) {
  struct Case {
    const char* desc;
    std::vector<Layout> runs;  // one publish each, into one OUT_DIR
    bool files;                // whether files/ is there after the last
  };
  const Case cases[] = {
      {"files, the default", {Layout::files}, true},
      {"objects only", {Layout::objects}, false},
      {"files, then objects: files/ goes", {Layout::files, Layout::objects}, false},
      {"objects, then files: files/ comes", {Layout::objects, Layout::files}, true},
  };
  for (const Case& c : cases) {
    const Folders f;
    f.add("data/a.pak", "a");
    PublishOptions opts = options_for(f.client, f.out);
    for (const Layout layout : c.runs) {
      opts.layout = layout;
      publish_release(opts);
    }
    EXPECT_EQ(c.files, fs::exists(f.out / "files")) << c.desc;
    if (c.files) {
      EXPECT_EQ("a", test_support::read_file(f.out / "files/data/a.pak")) << c.desc;
    }
    EXPECT_EQ((std::set<std::string>{sha_of("MZ"), sha_of("a")}), names_in(f.out / "objects")) << c.desc;
    const std::string types = test_support::read_file(f.out / "content-types.tsv");
    EXPECT_EQ(c.files, types.find("data/a.pak\t") != std::string::npos) << c.desc << ":\n" << types;
    EXPECT_NE(std::string::npos, types.find("../objects/" + sha_of("a") + "\t")) << c.desc << ":\n" << types;
  }
}

// A cache may keep an object for ever, so a later release never writes one again: new bytes get
// new names, and what is in place keeps its inode and bytes, whether a file kept its path, moved
// or was copied elsewhere.
TEST(PublishObjects, AnObjectInPlaceIsNeverWrittenAgain) {
  for (const Layout layout : {Layout::files, Layout::objects}) {
    SCOPED_TRACE(layout == Layout::files ? "files layout" : "objects layout");
    const Folders f;
    f.add("kept.dat", "kept");
    f.add("moved.dat", "moved");
    f.add("changed.dat", "before");
    PublishOptions opts = options_for(f.client, f.out);
    opts.layout = layout;
    publish_release(opts);
    std::map<std::string, std::optional<FileIdentity>> before;
    for (const char* bytes : {"kept", "moved", "before"})
      before[bytes] = file_identity(f.out / "objects" / sha_of(bytes));
    fs::rename(f.client / "moved.dat", f.client / "elsewhere.dat");
    f.add("changed.dat", "after!");
    f.add("another/kept.dat", "kept");
    publish_release(opts);
    for (const char* bytes : {"kept", "moved", "before"}) {
      EXPECT_EQ(before[bytes], file_identity(f.out / "objects" / sha_of(bytes))) << bytes;
      EXPECT_EQ(bytes, test_support::read_file(f.out / "objects" / sha_of(bytes))) << bytes;
    }
    EXPECT_EQ("after!", test_support::read_file(f.out / "objects" / sha_of("after!")));
  }
}

// An object changed in place (through its link in files/, by hand) no longer holds the bytes of
// its name: the next release, which hashes the client file against it, replaces it.
TEST(PublishObjects, AnObjectThatNoLongerHoldsItsBytesIsReplaced) {
  const Folders f;
  f.add("a.dat", "original");
  f.add("same-as-a.dat", "original");
  publish_release(options_for(f.client, f.out));
  write_file(f.out / "files/a.dat", "ORIGINAL");  // in place, through the link
  publish_release(options_for(f.client, f.out));
  EXPECT_EQ("original", test_support::read_file(f.out / "objects" / sha_of("original")));
  for (const char* rel : {"a.dat", "same-as-a.dat"}) {
    EXPECT_EQ("original", test_support::read_file(f.out / "files" / rel)) << rel;
    EXPECT_EQ(file_identity(f.out / "objects" / sha_of("original")), file_identity(f.out / "files" / rel)) << rel;
  }
}

// A player who fetched an earlier manifest a moment before finds every object and chunk index it
// names, for the last K releases; older ones go, and so do their manifests.
TEST(PublishRetention, KeepsWhatTheLastReleasesList) {
  const std::string large(8 * 1048576, 'L');  // large enough for a chunk index
  for (const std::size_t keep : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE("--keep-releases " + std::to_string(keep));
    const Folders f;
    PublishOptions opts = options_for(f.client, f.out);
    opts.keep_releases = keep;
    std::vector<std::string> versions;
    std::vector<std::set<std::string>> digests;  // of each release
    for (int release = 1; release <= 4; ++release) {
      const std::string bytes = "release " + std::to_string(release);
      f.add("changing.dat", bytes);
      f.add("data/large.pak", large + bytes);
      versions.push_back(publish_release(opts).version);
      digests.push_back({sha_of("MZ"), sha_of(bytes), sha_of(large + bytes)});
    }
    std::set<std::string> kept_objects, kept_indexes, kept_manifests{"published.txt"};
    std::string order;
    for (std::size_t i = versions.size() - keep; i < versions.size(); ++i) {
      kept_objects.insert(digests[i].begin(), digests[i].end());
      kept_indexes.insert(sha_of(large + "release " + std::to_string(i + 1)));
      kept_manifests.insert(versions[i] + ".json");
      order += versions[i] + "\n";
    }
    EXPECT_EQ(kept_objects, names_in(f.out / "objects"));
    EXPECT_EQ(kept_indexes, names_in(f.out / "chunks"));
    EXPECT_EQ(kept_manifests, names_in(f.out / "releases"));
    EXPECT_EQ(order, test_support::read_file(f.out / "releases/published.txt"));
    EXPECT_EQ(test_support::read_file(f.out / "manifest.json"),
              test_support::read_file(f.out / "releases" / (versions.back() + ".json")));
  }
}

TEST(PublishRetention, ReleasesPublishedBeforeAreCountedAndTheirCopiesTakenAsObjects) {
  const Folders f;
  f.add("a.dat", "a");
  const PublishSummary first = publish_release(options_for(f.client, f.out));
  // As a publisher that kept no objects left OUT_DIR: files/ holds copies, no objects or releases.
  const fs::path copy = f.out / "files/a.dat";
  fs::remove_all(f.out / "objects");
  fs::remove_all(f.out / "releases");
  write_file(f.tmp / "a-copy", "a");
  fs::remove(copy);
  fs::rename(f.tmp / "a-copy", copy);
  const std::optional<FileIdentity> copy_id = file_identity(copy);
  f.add("b.dat", "b");
  const PublishSummary second = publish_release(options_for(f.client, f.out));
  EXPECT_EQ(copy_id, file_identity(f.out / "objects" / sha_of("a"))) << "the earlier copy, linked, not copied again";
  EXPECT_EQ((std::set<std::string>{"published.txt", first.version + ".json", second.version + ".json"}),
            names_in(f.out / "releases"));
  EXPECT_EQ(first.version + "\n" + second.version + "\n", test_support::read_file(f.out / "releases/published.txt"));
}

TEST(PublishRetention, RefusesToGoOnWithoutAKeptReleasesManifest) {
  const Folders f;
  const std::string first = publish_release(options_for(f.client, f.out)).version;
  f.add("b.dat", "b");
  publish_release(options_for(f.client, f.out));
  const std::string before = test_support::read_file(f.out / "manifest.json");
  write_file(f.out / "releases" / (first + ".json"), "{cut");
  f.add("c.dat", "c");
  const PublishOptions opts = options_for(f.client, f.out);
  EXPECT_EQ("cannot tell which objects a kept release still needs: '" +
                path_to_utf8(f.out / "releases" / (first + ".json")) +
                "' is not a manifest: invalid JSON: syntax error; restore it, or take " + first + " out of " +
                path_to_utf8(f.out / "releases" / "published.txt") + " to let its objects go",
            publish_error_of(opts));
  EXPECT_EQ(before, test_support::read_file(f.out / "manifest.json"));
  EXPECT_TRUE(fs::exists(f.out / "objects" / sha_of("MZ")));
}

// A run killed while it replaced files/ leaves no manifest.json: the last release recorded is
// followed instead, so a signed release is not signed with sequence 1 again.
TEST(PublishRetention, TheLastRecordedReleaseStandsInForAMissingManifest) {
  const Folders f;
  PublishOptions opts = options_for(f.client, f.out);
  opts.sequence = 41;
  publish_release(opts);
  fs::remove(f.out / "manifest.json");
  opts.sequence.reset();
  const PublishSummary s = publish_release(opts);
  EXPECT_EQ(std::optional<std::uint64_t>(42), s.sequence);
}

TEST(PublishSigning, SignaturesCoverTheObjectsMember) {
  if (!CAN_SIGN) GTEST_SKIP() << "the Windows build of publish-release cannot sign";
  const Folders f;
  PublishOptions opts = options_for(f.client, f.out);
  const SigningKey key = create_signing_key(f.tmp / "release.pem");
  opts.sign_keys = {path_to_utf8(f.tmp / "release.pem")};
  publish_release(opts);
  patchlib::Json manifest = patchlib::parse_json_strict(test_support::read_file(f.out / "manifest.json"));
  const std::string sig =
      patchlib::base64_decode(std::string(manifest.at("signatures").as_array().at(0).at("sig").as_string())).value();
  const patchlib::PublicKey public_key = patchlib::parse_public_key(key.spki);
  EXPECT_TRUE(patchlib::verify_signature(public_key, patchlib::signed_bytes(manifest), sig));
  manifest.as_object()["objects"] = "sha512";
  EXPECT_FALSE(patchlib::verify_signature(public_key, patchlib::signed_bytes(manifest), sig));
  manifest.as_object().erase("objects");
  EXPECT_FALSE(patchlib::verify_signature(public_key, patchlib::signed_bytes(manifest), sig));
}

}  // namespace
}  // namespace publisher
