#include "patcher/engine/apply.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

#include "patcher/engine/install_lock.hpp"
#include "patcher/engine/launch.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/rel_path.hpp"
#include "patcher/engine/self_path.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/json.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/release_layout.hpp"
#include "test_support/engine/install_folder.hpp"
#include "test_support/manifests.hpp"

namespace patcher {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

class ApplyTest : public InstallFolderTest {
 protected:
  // Publishes `files` (rel -> body) in the given order, with `extra` members appended.
  patchlib::ManifestDoc publish(const std::vector<std::pair<std::string, std::string>>& files,
                                const std::string& extra = "") {
    std::string text = R"({"files": {)";
    for (const auto& [rel, body] : files) {
      text += std::string(text.back() == '{' ? "" : ",") + "\"" + rel + "\": " + entry(body);
      http.serve(patchlib::file_url(BASE, rel), body);
    }
    return test_support::parse_manifest_doc(text + "}" + extra + "}");
  }
  // Applies `remote` as planned against the install folder (the dropped files too), needing `need`.
  void apply(const patchlib::ManifestDoc& remote, const std::vector<std::string>& need) {
    UpdatePlan plan = plan_of(remote);
    plan.need = need;
    apply_update(
        BASE, plan, [this](std::string_view line) { log.emplace_back(line); },
        [this](std::string_view rel, std::uint64_t done, std::uint64_t size, std::uint64_t gdone,
               std::uint64_t gtotal) {
          progress.push_back(std::string(rel) + " " + std::to_string(done) + "/" + std::to_string(size) + " " +
                             std::to_string(gdone) + "/" + std::to_string(gtotal));
        },
        Transport(http.fetch()));
  }
  // plan_update's plan of `remote`, from a host of its own, so `http` sees only the downloads.
  UpdatePlan plan_of(const patchlib::ManifestDoc& remote) {
    test_support::FakeHttp host;
    host.serve(std::string(BASE) + "/manifest.json", patchlib::dump_manifest_bytes(remote));
    return plan_update(
        BASE, ReleaseKeys{}, [](std::string_view) {}, host.fetch());
  }
  std::vector<std::string> log;
  std::vector<std::string> progress;
};

TEST_F(ApplyTest, FetchesSmallestFirstKeepingTiesInOrder) {
  const patchlib::ManifestDoc remote =
      publish({{"big", "55555"}, {"tie1", "22"}, {"small", "1"}, {"tie2", "33"}, {"a b/é.txt", "4444"}});
  apply(remote, {"big", "tie1", "small", "tie2", "a b/é.txt"});
  const auto url = [](std::string_view rel) { return patchlib::file_url(BASE, rel); };
  EXPECT_EQ((std::vector<std::string>{url("small"), url("tie1"), url("tie2"), url("a b/é.txt"), url("big")}),
            http.urls());
  EXPECT_EQ((std::vector<std::string>{"下載 (1/5) small", "下載 (2/5) tie1", "下載 (3/5) tie2", "下載 (4/5) a b/é.txt",
                                      "下載 (5/5) big"}),
            log);
  EXPECT_EQ((std::vector<std::string>{"small 1/1 1/14", "tie1 2/2 3/14", "tie2 2/2 5/14", "a b/é.txt 4/4 9/14",
                                      "big 5/5 14/14"}),
            progress);
  EXPECT_EQ("4444", read_file(dir / "a b/é.txt"));
  EXPECT_EQ(patchlib::dump_manifest_bytes(remote), read_file(dir / "manifest.local.json"));
  EXPECT_FALSE(fs::exists(dir / "manifest.local.json.tmp"));
}

// A manifest that names its files' bytes by content has them fetched by digest; an object the
// host lacks comes from the file's path once; any other naming is the layout by path.
TEST_F(ApplyTest, FilesNamedByContentAreFetchedAsObjects) {
  const auto object = [](std::string_view body) {
    return patchlib::object_url(BASE, patchlib::sha256_hex_of(std::string(body)));
  };
  const auto by_path = [](std::string_view rel) { return patchlib::file_url(BASE, rel); };
  struct Case {
    const char* desc;
    std::string member;
    bool objects_served;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"objects by sha256", R"(, "objects": "sha256")", true, {object("1"), object("22")}},
      {"an object missing: its path once",
       R"(, "objects": "sha256")",
       false,
       {object("1"), by_path("a"), object("22"), by_path("b")}},
      {"another naming is the layout by path", R"(, "objects": "md5")", true, {by_path("a"), by_path("b")}},
      {"no member", "", true, {by_path("a"), by_path("b")}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    detail::INSTALL_DIR = dir / std::to_string(++n);
    fs::create_directories(*detail::INSTALL_DIR);
    http = test_support::FakeHttp();
    const patchlib::ManifestDoc remote = publish({{"a", "1"}, {"b", "22"}}, c.member);
    if (c.objects_served)
      for (const char* body : {"1", "22"}) http.serve(object(body), body);
    apply(remote, {"a", "b"});
    EXPECT_EQ(c.urls, http.urls());
    EXPECT_EQ("22", read_file(*detail::INSTALL_DIR / "b"));
    EXPECT_EQ(patchlib::dump_manifest_bytes(remote), read_file(*detail::INSTALL_DIR / "manifest.local.json"));
  }
}

TEST_F(ApplyTest, RemovesOnlyDroppedFilesInsideTheFolder) {
  const test_support::TempDir outside_parent;
  detail::INSTALL_DIR = outside_parent.path() / "game";
  const fs::path inst = *detail::INSTALL_DIR;
  write_file(outside_parent.path() / "outside.txt", "not ours");
  write_file(inst / "old.txt", "old");
  write_file(inst / "data/x", "x");
#ifndef _WIN32                                          // Windows ignores letter case in names already
  fs::create_directory_symlink("data", inst / "Data");  // "Data/x" names the same file as "data/x"
#endif
  write_file(inst / "manifest.local.json",
             R"({"files": {"old.txt": {}, "../outside.txt": {}, "gone.txt": {}, "Data/x": {}, "keep": {}}})");
  const std::string old_state = read_file(inst / "manifest.local.json");
  fs::create_hard_link(inst / "manifest.local.json", outside_parent.path() / "state-link");
  const patchlib::ManifestDoc remote = publish({{"keep", "k"}, {"data/x", "x"}});
  apply(remote, {"keep"});
  // The new state was renamed into place: the old file was never truncated or rewritten.
  EXPECT_EQ(old_state, read_file(outside_parent.path() / "state-link"));
  EXPECT_EQ(patchlib::dump_manifest_bytes(remote), read_file(inst / "manifest.local.json"));
  EXPECT_FALSE(fs::exists(inst / "old.txt"));
  EXPECT_TRUE(fs::exists(outside_parent.path() / "outside.txt"));
  EXPECT_EQ("x", read_file(inst / "data/x"));
  EXPECT_EQ("k", read_file(inst / "keep"));
  EXPECT_EQ((std::vector<std::string>{"下載 (1/1) keep", "移除舊檔 old.txt"}), log);
}

TEST_F(ApplyTest, FailedApplyKeepsLocalStateAndDroppedFiles) {
  write_file(dir / "manifest.local.json", R"({"files": {"old.txt": {}}})");
  write_file(dir / "old.txt", "old");
  const std::string before = read_file(dir / "manifest.local.json");
  const patchlib::ManifestDoc remote = publish({{"a", "1"}, {"b", "22"}, {"c", "333"}});
  http.serve(patchlib::file_url(BASE, "b"), "tampered");
  EXPECT_THROW(apply(remote, {"a", "b", "c"}), patchlib::Error);
  EXPECT_EQ("1", read_file(dir / "a"));
  EXPECT_FALSE(fs::exists(dir / "c"));
  EXPECT_TRUE(fs::exists(dir / "old.txt"));
  EXPECT_EQ(before, read_file(dir / "manifest.local.json"));
  // b once more past any cache before the error; c never.
  const auto url = [](std::string_view rel) { return patchlib::file_url(BASE, rel); };
  EXPECT_EQ((std::vector<std::string>{url("a"), url("b"), url("b")}), http.urls());
}

// A volume found full part-way: the line tells what is still to be written, the file already in
// place no longer counted.
TEST_F(ApplyTest, AVolumeFoundFullToldWhatTheRestNeeds) {
  const patchlib::ManifestDoc remote =
      publish({{"placed", std::string(1 << 19, 'a')}, {"cut", std::string(1 << 20, 'b')}});
  UpdatePlan plan = plan_of(remote);
  plan.need = {"placed", "cut"};
  const FetchFn full_at_cut = [fetch = http.fetch()](const HttpRequest& request, const ResponseStartFn& on_start,
                                                     const BytesFn& on_chunk) {
    if (request.url == patchlib::file_url(BASE, "cut"))
      throw patchlib::FileError("cannot write 'cut.part'", std::make_error_code(std::errc::no_space_on_device));
    fetch(request, on_start, on_chunk);
  };
  // 1 MiB, the local state's copy and the 64 MiB kept free; not the 512 KiB in place first.
  test_support::expect_error_containing(
      [&] {
        apply_update(
            BASE, plan, [](std::string_view) {}, {}, Transport(full_at_cut));
      },
      "更新需要 65.0 MB，");
  EXPECT_EQ(std::size_t{1} << 19, read_file(dir / "placed").size());
}

// A first installation cut short by a failure: the files verified and placed before it are
// journaled, so the next plan needs only the rest, and recording the release ends the journal.
TEST_F(ApplyTest, AnUnfinishedFirstInstallationContinuesWithWhatIsMissing) {
  const patchlib::ManifestDoc remote = publish({{"a", "1"}, {"b", "22"}, {"c", "333"}, {"d", "4444"}});
  http.fail_first(patchlib::file_url(BASE, "c"), 1);
  EXPECT_THROW(apply(remote, {"a", "b", "c", "d"}), patchlib::Error);
  EXPECT_FALSE(fs::exists(dir / "manifest.local.json"));
  EXPECT_EQ((std::vector<std::string>{"c", "d"}), plan_of(remote).need);

  apply(remote, plan_of(remote).need);
  EXPECT_EQ("333", read_file(dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "manifest.local.journal"));
  EXPECT_EQ(patchlib::dump_manifest_bytes(remote), read_file(dir / "manifest.local.json"));
  EXPECT_TRUE(plan_of(remote).need.empty());
}

// What the journal holds counts over the local state, for files a later release lists with the
// same bytes and for files it drops; with nothing left to fetch the release is still recorded.
TEST_F(ApplyTest, JournaledFilesCountAsRecordedByTheNextPlan) {
  const patchlib::ManifestDoc one = publish({{"a", "1"}, {"b", "22"}});
  apply(one, {"a", "b"});
  // An update to two that placed its new b and a new file x, then stopped.
  const patchlib::ManifestDoc two = publish({{"a", "1"}, {"b", "bb"}, {"x", "xxx"}});
  write_file(dir / "b", "bb");
  write_file(dir / "x", "xxx");
  write_file(dir / "manifest.local.journal", "placed " + patchlib::sha256_hex_of("bb") + " 2 b\n" + "placed " +
                                                 patchlib::sha256_hex_of("xxx") + " 3 x\n");
  const UpdatePlan again = plan_of(two);
  EXPECT_TRUE(again.need.empty());
  EXPECT_TRUE(again.record_needed);
  // Back to one: x is the journal's, so it is dropped, and b is fetched as one's again.
  const UpdatePlan back = plan_of(one);
  EXPECT_EQ((std::vector<std::string>{"b"}), back.need);
  EXPECT_EQ((std::vector<std::string>{"x"}), back.dropped);
}

// A ".part" is continued only with the bytes it was begun with: one the journal says holds
// another release's is fetched from byte 0; one of this release's, or of no record, goes on.
TEST_F(ApplyTest, APartIsContinuedOnlyWithTheBytesItWasBegunWith) {
  const std::string body(3000, 'n');
  const struct {
    const char* desc;
    std::string journal;
    bool continued;
  } cases[] = {
      {"begun for another release's bytes", "part " + patchlib::sha256_hex_of(std::string(3000, 'o')) + " 3000 f\n",
       false},
      {"begun for these bytes", "part " + patchlib::sha256_hex_of(body) + " 3000 f\n", true},
      {"no record", "", true},
  };
  for (const auto& c : cases) {
    http = test_support::FakeHttp();
    const patchlib::ManifestDoc remote = publish({{"f", body}});
    write_file(dir / "f.part", body.substr(0, 1000));
    write_file(dir / "manifest.local.journal", c.journal);
    apply(remote, {"f"});
    EXPECT_EQ(body, read_file(dir / "f")) << c.desc;
    ASSERT_EQ(1u, http.requests().size()) << c.desc;
    EXPECT_EQ(c.continued, http.requests()[0].range_from == 1000u) << c.desc;
    EXPECT_EQ(c.continued, http.requests()[0].range_from.has_value()) << c.desc;
    fs::remove(dir / "f");
    fs::remove(dir / "manifest.local.json");
  }
}

// A release may turn a file into a folder or a folder into a file. What stands in the way of
// the new file or of its ".part" goes first when the previous release put it there and this
// one drops it; anything else stays, and the run fails naming it before the download.
TEST_F(ApplyTest, DroppedNamesInTheWayOfNewPathsGoFirst) {
  struct Case {
    const char* desc;
    std::vector<std::pair<std::string, std::string>> on_disk;  // rel -> bytes
    std::vector<std::string> recorded;                         // keys of the previous local state
    std::string new_key;
    std::vector<std::string> log;  // empty: the run fails and everything on disk stays
    std::string in_the_way = {};   // then: what stays in the way, and what it is
    std::string what = {};
  };
  const Case cases[] = {
      {"file to folder", {{"maps", "old"}}, {"maps"}, "maps/a.dat", {"移除舊檔 maps", "下載 (1/1) maps/a.dat"}},
      {"file to folder two levels down",
       {{"maps", "old"}},
       {"maps"},
       "maps/x/a.dat",
       {"移除舊檔 maps", "下載 (1/1) maps/x/a.dat"}},
      {"folder to file",
       {{"data/x", "x"}, {"data/sub/y", "y"}, {"data/x.part", "half"}},
       {"data/x", "data/sub/y"},
       "data",
       {"移除舊檔 data/sub/y", "移除舊檔 data/x", "下載 (1/1) data"}},
      {"a folder named like the download file",
       {{"big.bin.part/x", "x"}, {"big.bin.part/y/z", "z"}},
       {"big.bin.part/x", "big.bin.part/y/z"},
       "big.bin",
       {"移除舊檔 big.bin.part/x", "移除舊檔 big.bin.part/y/z", "下載 (1/1) big.bin"}},
      {"a file named like the download file",
       {{"big.bin.part", "not a download"}},
       {"big.bin.part"},
       "big.bin",
       {"移除舊檔 big.bin.part", "下載 (1/1) big.bin"}},
      {"a file the previous release did not list stays in the way",
       {{"maps", "the player's"}},
       {},
       "maps/a.dat",
       {},
       "maps",
       "檔案，擋住了這個檔案所在的資料夾"},
      {"a folder holding a file of the player's stays",
       {{"data/x", "x"}, {"data/mine.txt", "the player's"}},
       {"data/x"},
       "data",
       {},
       "data",
       "資料夾，擋住了這個檔案"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    detail::INSTALL_DIR = dir / std::to_string(++n);
    const fs::path inst = *detail::INSTALL_DIR;
    for (const auto& [rel, bytes] : c.on_disk) write_file(inst / rel, bytes);
    std::string state = R"({"files": {)";
    for (const std::string& rel : c.recorded)
      state += (state.back() == '{' ? "\"" : ", \"") + rel + "\": " + entry("old");
    write_file(inst / "manifest.local.json", state + "}}");
    const patchlib::ManifestDoc remote = publish({{c.new_key, "new"}});
    log.clear();
    if (c.log.empty()) {
      const std::size_t requests = http.requests().size();
      test_support::expect_error([&] { apply(remote, {c.new_key}); },
                                 "無法安裝 " + c.new_key + "：" +
                                     patchlib::path_to_utf8(local_path(inst, c.in_the_way)) + " 是" + c.what +
                                     "。請移走或刪除它後再試。");
      for (const auto& [rel, bytes] : c.on_disk) EXPECT_EQ(bytes, read_file(inst / rel)) << rel;
      EXPECT_EQ(requests, http.requests().size()) << "nothing fetched";
      EXPECT_FALSE(fs::exists(inst / (c.new_key + ".part")));
      continue;
    }
    apply(remote, {c.new_key});
    EXPECT_EQ(c.log, log);
    EXPECT_EQ("new", read_file(inst / c.new_key));
    EXPECT_EQ(patchlib::dump_manifest_bytes(remote), read_file(inst / "manifest.local.json"));
  }
}

TEST_F(ApplyTest, DropOnlyReleaseRemovesAndRecords) {
  write_file(dir / "keep", "k");
  write_file(dir / "old.txt", "old");
  write_file(dir / "manifest.local.json", R"({"files": {"keep": )" + entry("k") + R"(, "old.txt": {}}})");
  const patchlib::ManifestDoc remote = publish({{"keep", "k"}});
  apply(remote, {});
  EXPECT_TRUE(http.requests().empty());
  EXPECT_EQ(std::vector<std::string>{"移除舊檔 old.txt"}, log);
  EXPECT_FALSE(fs::exists(dir / "old.txt"));
  EXPECT_EQ("k", read_file(dir / "keep"));
  EXPECT_EQ(patchlib::dump_manifest_bytes(remote), read_file(dir / "manifest.local.json"));
}

// No download resumes a ".part", so after a complete update none of either release's stays;
// a file that the release lists under such a name, or one of no release, is not touched.
TEST_F(ApplyTest, LeftoverPartsOfEitherReleaseGo) {
  for (const char* rel : {"a", "a.part", "old.part", "x.part", "unrelated.part", "dir/b.part"})
    write_file(dir / rel, "left");
  write_file(dir / "manifest.local.json", R"({"files": {"a": )" + entry("left") + R"(, "old": {}, "x": {}}})");
  const patchlib::ManifestDoc remote = publish({{"a", "left"}, {"dir/b", "b"}, {"x.part", "listed"}});
  apply(remote, {"dir/b", "x.part"});
  EXPECT_FALSE(fs::exists(dir / "a.part"));
  EXPECT_FALSE(fs::exists(dir / "old.part"));
  EXPECT_FALSE(fs::exists(dir / "dir/b.part"));
  EXPECT_EQ("listed", read_file(dir / "x.part"));
  EXPECT_EQ("left", read_file(dir / "unrelated.part"));
}

// A folder where the local state goes records nothing, as a damaged local state does, and is
// replaced as one would be; unless it holds a file, which is not the updater's to delete.
TEST_F(ApplyTest, FolderInPlaceOfTheLocalState) {
  struct Case {
    const char* desc;
    std::vector<std::string> inside;  // files below it; a name ending in "/" is a folder
    bool heals;
  };
  const Case cases[] = {
      {"an empty folder", {}, true},
      {"a tree of empty folders", {"a/", "a/b/"}, true},
      {"a folder holding a file", {"a/notes.txt"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    detail::INSTALL_DIR = dir / std::to_string(++n);
    const fs::path state = *detail::INSTALL_DIR / "manifest.local.json";
    fs::create_directories(state);
    for (const std::string& rel : c.inside) {
      if (rel.ends_with('/')) {
        fs::create_directories(state / rel);
      } else {
        write_file(state / rel, "someone's");
      }
    }
    const std::size_t requests = http.requests().size();
    const patchlib::ManifestDoc remote = publish({{"a", "1"}});
    if (c.heals) {
      apply(remote, {"a"});
      EXPECT_EQ("1", read_file(*detail::INSTALL_DIR / "a"));
      EXPECT_EQ(patchlib::dump_manifest_bytes(remote), read_file(state));
      continue;
    }
    test_support::expect_error([&] { apply(remote, {"a"}); }, "無法寫入本機狀態：" + patchlib::path_to_utf8(state) +
                                                                  " 是資料夾，且其中有檔案。請移走或刪除它後再試。");
    EXPECT_EQ(requests, http.requests().size()) << "stopped before any download";
    EXPECT_FALSE(fs::exists(*detail::INSTALL_DIR / "a"));
    EXPECT_EQ("someone's", read_file(state / "a/notes.txt"));
  }
}

// The updater's own file name: it takes its new place (made executable on POSIX, the old one
// set aside on Windows), and a release that drops it never deletes it.
TEST_F(ApplyTest, UpdaterTakesItsPlaceAndIsNeverDropped) {
  const std::string updater = running_executable().filename().string();
  const patchlib::ManifestDoc first = publish({{updater, "updater 1"}});
  apply(first, {updater});
  const patchlib::ManifestDoc second = publish({{updater, "updater 2"}});
  apply(second, {updater});
  EXPECT_EQ("updater 2", read_file(dir / updater));
#ifdef _WIN32
  EXPECT_EQ("updater 1", read_file(dir / (updater + ".old")));
#else
  EXPECT_NE(fs::perms::none, fs::status(dir / updater).permissions() & fs::perms::owner_exec);
  EXPECT_FALSE(fs::exists(dir / (updater + ".old")));
#endif
  log.clear();
  apply(publish({{"other", "o"}}), {"other"});
  EXPECT_EQ("updater 2", read_file(dir / updater));
  EXPECT_EQ(std::vector<std::string>{"下載 (1/1) other"}, log);
}

TEST_F(ApplyTest, SecondUpdaterInTheSameFolderStopsAtOnce) {
  const patchlib::ManifestDoc remote = publish({{"a", "1"}});
  {
    const InstallLock held = lock_install_dir(dir.path());
    test_support::expect_error([&] { apply(remote, {"a"}); }, "更新程式已在執行中。");
    EXPECT_TRUE(http.requests().empty());
    // Planning writes nothing and takes no lock.
    http.serve(std::string(BASE) + "/manifest.json", patchlib::dump_manifest_bytes(remote));
    EXPECT_EQ(std::vector<std::string>{"a"}, plan_update(
                                                 BASE, ReleaseKeys{}, [](std::string_view) {}, http.fetch())
                                                 .need);
  }
  apply(remote, {"a"});
  EXPECT_EQ("1", read_file(dir / "a"));
}

#ifndef _WIN32  // POSIX file modes and descriptors; Windows runs its launch test under Wine end to end
// A link planted under the lock's name must not make the updater create, open or lock a file
// outside the install folder: the update stops before any download, naming the link.
TEST_F(ApplyTest, LockFileThatIsASymbolicLinkIsRefused) {
  const patchlib::ManifestDoc remote = publish({{"a", "1"}});
  for (const bool target_exists : {false, true}) {
    SCOPED_TRACE(target_exists ? "link to a file" : "dangling link");
    test_support::TempDir elsewhere;
    const fs::path target = elsewhere / "lock";
    if (target_exists) write_file(target, "keep");
    fs::remove(dir / ".patcher.lock");
    fs::create_symlink(target, dir / ".patcher.lock");
    test_support::expect_error(
        [&] { apply(remote, {"a"}); },
        "cannot open the lock file '" + (dir / ".patcher.lock").string() + "': it is a symbolic link; remove it");
    EXPECT_TRUE(http.requests().empty());
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(target_exists, fs::exists(target));
    if (target_exists) {
      EXPECT_EQ("keep", read_file(target));
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / ".patcher.lock")));
  }
}

TEST_F(ApplyTest, GameExecutableBecomesRunnable) {
  const patchlib::ManifestDoc remote =
      publish({{"bin/game", "#!/bin/sh\n"}, {"readme", "r"}}, R"(, "launch_exe": "bin/game")");
  apply(remote, {"bin/game", "readme"});
  EXPECT_NE(fs::perms::none, fs::status(dir / "bin/game").permissions() & fs::perms::owner_exec);
  EXPECT_EQ(fs::perms::none, fs::status(dir / "readme").permissions() & fs::perms::owner_exec);
}

// A release may name as its game a file that is already installed, so its mode is set before
// every start, not only after a download.
TEST_F(ApplyTest, LaunchMakesTheGameExecutableFirst) {
  write_file(dir / "bin/run.sh", "#!/bin/sh\ntouch started.txt\n");
  fs::permissions(dir / "bin/run.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  launch_game(test_support::parse_manifest_doc(R"({"files": {}, "launch_exe": "bin/run.sh"})"));
  for (int i = 0; i < 100 && !fs::exists(dir / "started.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(dir / "started.txt"));
}

TEST_F(ApplyTest, LaunchStartsTheGameInTheFolderWithoutOurHandles) {
  test_support::expect_error([] { launch_game(test_support::parse_manifest_doc(R"({"files": {}})")); },
                             "找不到遊戲主程式：KUV.exe");

  const int leak = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // inheritable on purpose
  ASSERT_GE(leak, 0);
  write_file(dir / "KUV.exe",
             "#!/bin/sh\n{ pwd -P; if [ -e /proc/$$/fd/" + std::to_string(leak) +
                 " ]; then echo leaked; else echo clean; fi; } > started.tmp && mv started.tmp started.txt\n");
  fs::permissions(dir / "KUV.exe", fs::perms::owner_exec, fs::perm_options::add);
  launch_game(test_support::parse_manifest_doc(R"({"files": {}})"));
  ::close(leak);
  for (int i = 0; i < 100 && !fs::exists(dir / "started.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fs::canonical(dir.path()).string() + "\nclean\n", read_file(dir / "started.txt"));
}
#endif

#ifdef _WIN32
// A program deep enough for the long form is named in it (CreateProcessW takes it) and still
// sees its ordinary path as its command line. Wine starts no program past MAX_PATH in either form.
TEST_F(ApplyTest, LaunchNamesADeepGameInTheLongForm) {
  const fs::path shallow = fs::absolute(dir.path()) / L"KUV.exe";
  ASSERT_LT(shallow.native().size() + 2, patchlib::LONG_PATH_FROM);
  const fs::path folder =
      fs::absolute(dir.path()) / std::wstring(patchlib::LONG_PATH_FROM - shallow.native().size() - 1, L'd');
  const fs::path exe = folder / L"KUV.exe";
  ASSERT_EQ(patchlib::LONG_PATH_FROM, exe.native().size());
  ASSERT_TRUE(patchlib::long_path(exe).native().starts_with(L"\\\\?\\"));
  fs::create_directories(folder);
  fs::copy_file(running_executable().parent_path() / L"fake_game.exe", patchlib::long_path(exe));
  launch_process(exe, folder);
  const fs::path marker = patchlib::long_path(folder / L"started-in.txt");
  std::string started;
  for (int i = 0; i < 200 && std::count(started.begin(), started.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(marker)) started = patchlib::read_file_bytes(marker);
  }
  EXPECT_EQ(patchlib::path_to_utf8(folder) + "\n" + patchlib::path_to_utf8(exe) + "\n", started);
}
#endif

}  // namespace
}  // namespace patcher
