/*
 * Drives plan_update with manifests served to it over a substitute fetch function and with real
 * files in an install folder, then checks which paths it would fetch, remove or refuse. A test
 * first writes the files and `manifest.local.json`, since plan_update reads both while it runs,
 * and then passes the manifest text to plan(). Planning writes nothing, so a test may change the
 * folder and plan again. Sizes and hashes come from short bodies such as "abc", which keeps the
 * totals easy to work out by hand.
 */
#include "patcher/engine/plan.hpp"
#include "patchlib/io_block.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "patcher/engine/self_path.hpp"
#include "patchlib/ascii_case.hpp"
#include "patchlib/manifest.hpp"
#include "test_support/engine/install_folder.hpp"

namespace patcher {
namespace {

using test_support::write_file;

// gtest builds a new fixture for each test, so `log` starts empty every time but keeps its lines
// over several plan() calls in one test.
class PlanTest : public InstallFolderTest {
 protected:
  // The running executable's file name: the updater's own name, as far as the engine knows.
  static std::string own_files_name() { return std::filesystem::path(running_executable()).filename().string(); }
  // Serves `manifest` at the one address plan_update asks for and plans against it. The empty
  // ReleaseKeys turn the signature check off, so these manifests need no `signatures`.
  UpdatePlan plan(const std::string& manifest) {
    http.serve(std::string(BASE) + "/manifest.json", manifest);
    return plan_update(
        BASE, ReleaseKeys{}, [this](std::string_view line) { log.emplace_back(line); }, http.fetch());
  }
  std::vector<std::string> log;
};

// One row per reason to fetch, plus two rows that must be left alone. All rows go into a single
// manifest, so the order of `need` is checked as well.
TEST_F(PlanTest, DecidesByPresenceSizeAndRecordedHash) {
  struct Case {
    const char* rel;
    const char* on_disk;   // null: no file
    const char* recorded;  // body whose hash the local state records; null: no entry
    bool needed;
  };
  // The release lists each file as "abc", 3 bytes. "zzz" has that size and its recorded hash is
  // that of "abc", so it counts as current: the file's content is never hashed. "xyz" as the
  // record differs only in its hash, which is enough to need the file.
  const Case cases[] = {
      {"a-missing", nullptr, "abc", true},   {"b-other-size", "abcd", "abc", true},
      {"c-no-record", "abc", nullptr, true}, {"c-other-record", "abc", "xyz", true},
      {"current", "abc", "abc", false},      {"current-whatever-content", "zzz", "abc", false},
  };
  std::string remote = R"({"files": {)";
  std::string local = R"({"files": {)";
  for (const Case& c : cases) {
    // The first row is recognised by its address, as the manifest takes an entry from every row.
    remote += std::string(&c == cases ? "" : ",") + "\"" + c.rel + "\": " + entry("abc");
    if (c.on_disk) write_file(dir / c.rel, c.on_disk);
    // Rows without a record are skipped here, so the row's position cannot tell whether a comma is
    // due; an opening brace at the end of the text can.
    if (c.recorded) local += std::string(local.back() == '{' ? "" : ",") + "\"" + c.rel + "\": " + entry(c.recorded);
  }
  write_file(dir / "manifest.local.json", local + "}}");
  const UpdatePlan p = plan(remote + "}}");
  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.needed) expected.emplace_back(c.rel);
  EXPECT_EQ(expected, p.need);
  // The total adds the sizes the manifest lists, not those on disk: four needed files give 12,
  // although "b-other-size" holds 4 bytes in the folder.
  EXPECT_EQ(3u * expected.size(), p.total);
  EXPECT_EQ(std::vector<std::string>{"檢查最新版本…"}, log);
  // ASSERT rather than EXPECT, because the next line indexes the first request.
  ASSERT_EQ(1u, http.requests().size());
  EXPECT_EQ("https://cdn.test/client/manifest.json", http.requests()[0].url);
}

// The usual up-to-date case: the local state holds the received manifest's very bytes. Its
// hashes then all match, but every file is still checked for presence and size.
TEST_F(PlanTest, LocalStateEqualToTheManifestStillChecksEveryFile) {
  const std::string manifest = R"({"files": {"current": )" + entry("abc") + R"(, "missing": )" + entry("abc") +
                               R"(, "other-size": )" + entry("abc") + "}}";
  // The same string is served and stored, which makes the byte comparison succeed and lets
  // plan_update skip reading the local state as a document.
  write_file(dir / "manifest.local.json", manifest);
  // Other content of the right size: this file must stay out of `need`, while the 4 bytes of
  // "other-size" must bring that one in.
  write_file(dir / "current", "xyz");
  write_file(dir / "other-size", "abcd");
  EXPECT_EQ((std::vector<std::string>{"missing", "other-size"}), plan(manifest).need);
}

// A release large enough to be checked in parts still lists its needed paths in manifest order.
TEST_F(PlanTest, LargeReleaseKeepsManifestOrder) {
  // append_needed splits the check from 4096 files on, so 5000 files are checked as entries 0 to
  // 2499 and 2500 to 4999.
  std::string remote = R"({"files": {)";
  std::string local = R"({"files": {)";
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string rel = "d" + std::to_string(i / 700) + "/f" + std::to_string(10000 + i);
    const std::string sep = i == 0 ? "" : ",";
    remote += sep + "\"" + rel + "\": " + entry("abc");
    local += sep + "\"" + rel + "\": " + entry("abc");
    // Leaves out 714 files spread over both halves: the first half's last gap is file 2495 and the
    // second half's first is 2502. Joining the halves the wrong way round would therefore break
    // the expected order.
    if (i % 7 == 3) {
      expected.push_back(rel);  // absent from the folder
    } else {
      write_file(dir / rel, "abc");
    }
  }
  write_file(dir / "manifest.local.json", local + "}}");
  const UpdatePlan p = plan(remote + "}}");
  EXPECT_EQ(expected, p.need);
  EXPECT_EQ(3u * expected.size(), p.total);
}

// "z" comes before "a" to show that the paths are not sorted, and the sizes 1 and 2 add up to 3. A
// member the engine does not know, `other`, must survive in `remote.head`.
TEST_F(PlanTest, KeepsManifestOrderAndTheWholeDocument) {
  const UpdatePlan p = plan(R"({"files": {"z": )" + entry("1") + R"(, "a": )" + entry("22") + R"(}, "other": [1]})");
  EXPECT_EQ((std::vector<std::string>{"z", "a"}), p.need);
  EXPECT_EQ(3u, p.total);
  EXPECT_EQ(patchlib::Json({1}), p.remote.head.at("other"));
}

// A local state that does not parse must not stop the plan. "x" is then on disk with the right
// size, so the lack of a recorded hash is the only thing that makes it needed.
TEST_F(PlanTest, EmptyReleaseAndUnreadableLocalState) {
  write_file(dir / "manifest.local.json", "{broken");
  const UpdatePlan empty = plan(R"({"files": {}})");
  EXPECT_TRUE(empty.need.empty());
  EXPECT_EQ(0u, empty.total);
  write_file(dir / "x", "abc");
  EXPECT_EQ(std::vector<std::string>{"x"}, plan(R"({"files": {"x": )" + entry("abc") + "}}").need);
}

// A local state that is no object records nothing: everything is needed, as on a first run,
// instead of every run failing.
TEST_F(PlanTest, LocalStateThatIsNoObjectRecordsNothing) {
  const std::string files = R"({"x": )" + entry("abc") + "}";
  // The brackets balance, so this is deeply nested text and not text that was cut off. It is tried
  // both as the whole document and as the value of `files`.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::string deep_in_files = R"({"files": )" + std::string(600, '[') + std::string(600, ']') + "}";
  const char* cases[] = {"[1]", "\"x\"", "3", deep.c_str(), deep_in_files.c_str(), nullptr /* a folder */};
  write_file(dir / "x", "abc");
  for (const char* state : cases) {
    // Shortened because the nested cases are over a thousand characters long.
    SCOPED_TRACE(state ? std::string(state).substr(0, 20) : "a folder");
    // Each round needs the path free: create_directory cannot replace the file the round before
    // left there.
    std::filesystem::remove_all(dir / "manifest.local.json");
    if (state) {
      write_file(dir / "manifest.local.json", state);
    } else {
      std::filesystem::create_directory(dir / "manifest.local.json");
    }
    const UpdatePlan p = plan(R"({"files": )" + files + "}");
    // "x" has the listed size, so it is needed only if the state really recorded nothing for it.
    EXPECT_EQ(std::vector<std::string>{"x"}, p.need);
    EXPECT_TRUE(p.dropped.empty());
  }
}

// The plan reports what apply_update would remove, so a release that only drops files is
// applied: files the local state lists, the release does not, and that are still on disk;
// never the updater's own files.
TEST_F(PlanTest, ReportsDroppedFilesStillOnDisk) {
  const std::string updater = own_files_name();
  write_file(dir / "keep", "abc");
  // The list holds `updater.c_str()` and not the string itself, since all elements of a braced
  // list in a range-for must have one type.
  for (const std::string rel : {"gone/a.txt", "b.txt", "patch_config.json", ".patcher.lock", updater.c_str()})
    write_file(dir / rel, "x");
  std::string local = R"({"files": {"keep": )" + entry("abc");
  // Besides the two files to be reported, the state lists one that is not on disk, one path
  // leading out of the folder and three of the updater's own files. None of those five may show up
  // in `dropped`.
  for (const std::string rel :
       {"gone/a.txt", "absent.txt", "b.txt", "../b.txt", "patch_config.json", ".patcher.lock", updater.c_str()})
    local += ", \"" + rel + "\": " + entry("x");
  write_file(dir / "manifest.local.json", local + "}}");
  const UpdatePlan p = plan(R"({"files": {"keep": )" + entry("abc") + "}}");
  EXPECT_TRUE(p.need.empty());
  // The order is the local state's, "gone/a.txt" before "b.txt". As `need` is empty, these two
  // alone make needs_apply true.
  EXPECT_EQ((std::vector<std::string>{"gone/a.txt", "b.txt"}), p.dropped);
  EXPECT_TRUE(needs_apply(p));

  // Up to date and nothing to remove: nothing to apply.
  write_file(dir / "manifest.local.json",
             R"({"files": {"keep": )" + entry("abc") + R"(, "absent.txt": )" + entry("x") + "}}");
  // "b.txt" and "gone/a.txt" are still in the folder, but the new state no longer lists them, so
  // they are not dropped: only recorded files can be.
  const UpdatePlan current = plan(R"({"files": {"keep": )" + entry("abc") + "}}");
  EXPECT_TRUE(current.dropped.empty());
  EXPECT_FALSE(needs_apply(current));
}

// Each row must fail with a message that contains `message_part`, which ties the refusal to the
// check meant and not just to any error.
TEST_F(PlanTest, RefusesBadManifestsBeforeAnyDownload) {
  struct Case {
    const char* desc;
    std::string manifest;
    std::string message_part;
  };
  const std::string ok = entry("abc");
  const std::string sha = patchlib::sha256_hex_of("abc");
  const std::string upper = patchlib::ascii_upper(sha);
  // The size is valid here, so only the digest can be at fault.
  const auto with_sha = [](const std::string& digest) {
    return R"({"files": {"a": {"sha256": ")" + digest + R"(", "size": 3}}})";
  };
  const auto key = [&ok](const std::string& rel) { return R"({"files": {")" + rel + R"(": )" + ok + "}}"; };
  // Both keys pass the path rule by themselves; only refuse_clashes, which looks at them together,
  // turns the pair down.
  const auto two = [&ok](const std::string& a, const std::string& b) {
    return R"({"files": {")" + a + R"(": )" + ok + R"(, ")" + b + R"(": )" + ok + "}}";
  };
  const std::string updater = own_files_name();
  // check_manifest looks at the path, then `sha256`, then `size`, so rows about the size carry a
  // valid digest to get that far. The NUL is written as a JSON escape that the parser decodes, and
  // the message shows it as `\x00`.
  const Case cases[] = {
      {"dot-dot key", R"({"files": {"../x": )" + ok + "}}", "../x"},
      {"drive letter key", R"({"files": {"C:x": )" + ok + "}}", "C:x"},
      {"NUL in key", R"({"files": {"a\u0000b": )" + ok + "}}", "a\\x00b"},
      {"bad launch_exe", R"({"files": {}, "launch_exe": "../evil.exe"})", "../evil.exe"},
      {"launch_exe not a string", R"({"files": {}, "launch_exe": 1})", "launch_exe"},
      {"top level not an object", "[]", "最上層"},
      {"no files", R"({"launch_exe": "KUV.exe"})", "files"},
      {"files not an object", R"({"files": []})", "files"},
      {"entry not an object", R"({"files": {"a": 3}})", "a"},
      {"no sha256", R"({"files": {"a": {"size": 3}}})", "sha256"},
      {"no size", R"({"files": {"a": {"sha256": ")" + sha + R"("}}})", "size"},
      {"negative size", R"({"files": {"a": {"sha256": ")" + sha + R"(", "size": -1}}})", "size"},
      {"fractional size", R"({"files": {"a": {"sha256": ")" + sha + R"(", "size": 1.5}}})", "size"},
      {"size as text", R"({"files": {"a": {"sha256": ")" + sha + R"(", "size": "3"}}})", "size"},
      // A digest that the download could never match.
      {"sha256 in upper case", with_sha(upper), "a 的 sha256 不是 64 個小寫十六進位數字。"},
      {"sha256 one digit short", with_sha(sha.substr(1)), "a 的 sha256 不是 64 個小寫十六進位數字。"},
      {"sha256 one digit long", with_sha(sha + "0"), "a 的 sha256 不是 64 個小寫十六進位數字。"},
      {"sha256 not hex", with_sha("g" + sha.substr(1)), "a 的 sha256 不是 64 個小寫十六進位數字。"},
      // The updater's own files: no release may replace, delete or pass through them.
      {"the configuration", key("patch_config.json"), "含有不允許的路徑：patch_config.json"},
      {"the local state", key("manifest.local.json"), "含有不允許的路徑：manifest.local.json"},
      {"the local state's temporary file", key("manifest.local.json.tmp"), "manifest.local.json.tmp"},
      {"the lock", key(".patcher.lock"), "含有不允許的路徑：.patcher.lock"},
      {"a folder through the configuration", key("patch_config.json/x"), "patch_config.json/x"},
      {"a folder through the updater", key(updater + "/x"), updater + "/x"},
      {"the updater set aside", key(updater + ".old"), updater + ".old"},
      {"the updater as the game", R"({"files": {}, "launch_exe": ")" + updater + R"("})",
       "含有不允許的路徑：" + updater},
      {"a character Windows forbids", key("what?.txt"), "含有不允許的路徑：what?.txt"},
      // Keys that cannot all be files of one folder.
      {"a file that is also a folder", two("data", "data/y"), "含有不允許的路徑：data 與 data/y"},
      {"a download file beside its file", two("a.pak", "a.pak.part"), "含有不允許的路徑：a.pak 與 a.pak.part"},
      {"a folder named like a download file", two("big.bin", "big.bin.part/x"),
       "含有不允許的路徑：big.bin 與 big.bin.part/x"},
#ifdef _WIN32  // letter case is ignored there
      {"two names of one file", two("Data.pak", "data.pak"), "含有不允許的路徑：Data.pak 與 data.pak"},
      {"the lock in other letter case", key(".Patcher.LOCK"), ".Patcher.LOCK"},
      {"a folder in other letter case", two("MAPS", "maps/a.dat"), "MAPS 與 maps/a.dat"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    test_support::expect_error_containing([&] { plan(c.manifest); }, c.message_part);
  }
  // One request per row also shows that a refused manifest is not fetched again.
  EXPECT_EQ(std::size(cases), http.requests().size());  // only the manifest was ever requested
}

// A manifest cut off by a reset is fetched again and parsed from its start, not appended to.
TEST_F(PlanTest, ManifestCutOffMidBodyIsParsedAgainFromItsStart) {
  const std::string manifest = R"({"files": {"current": )" + entry("abc") + R"(, "missing": )" + entry("abc") + "}}";
  write_file(dir / "manifest.local.json", manifest);
  write_file(dir / "current", "abc");
  int attempts = 0;
  // Fails the first attempt halfway through the body with an HttpError, the kind of failure that
  // is retried, and delivers everything on the second. Calling `on_start` on each attempt is what
  // gives receive_manifest a new parser and a new comparison.
  const FetchFn fetch = [&](const HttpRequest&, const ResponseStartFn& on_start, const BytesFn& on_chunk) {
    on_start(ResponseHead{200, manifest.size(), ""});
    const std::size_t sent = ++attempts == 1 ? manifest.size() / 2 : manifest.size();
    on_chunk(std::as_bytes(std::span<const char>(manifest.data(), sent)));
    if (sent < manifest.size()) throw HttpError("connection reset");
  };
  const UpdatePlan p = plan_update(
      BASE, ReleaseKeys{}, [](std::string_view) {}, fetch);
  EXPECT_EQ(2, attempts);
  EXPECT_EQ(std::vector<std::string>{"missing"}, p.need);
}

// The bodies are a document behind a byte order mark, a key with a UTF-8 lead byte that nothing
// continues, and a document that stops early. The last one is a valid beginning, so it can only be
// refused once the parser is told that the body has ended.
TEST_F(PlanTest, UndecodableManifestIsNotFetchedAgain) {
  const char* bodies[] = {"\xEF\xBB\xBF{\"files\": {}}", "{\"files\": {\"\xC3\": 1}}", "{\"files\": "};
  for (const char* body : bodies) {
    // Requests add up over the loop, so each body is judged by the increase: exactly one.
    const std::size_t before = http.requests().size();
    EXPECT_THROW(plan(body), patchlib::Error) << body;
    EXPECT_EQ(before + 1, http.requests().size());
  }
}

}  // namespace
}  // namespace patcher
