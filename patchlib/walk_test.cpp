/*
 * Builds small folder trees in a temporary directory, walks them with patchlib::iter_files and
 * compares the files that come out with expected lists. Where only the set of files matters, the
 * tests go through walk_rels, which drains the walk and sorts the relative paths; the laziness
 * test calls next() itself, as it must act between two files. Patterns are compiled only when an
 * entry is tested against them, so their errors surface while iterating. Links, odd names and
 * folder permissions are checked outside Windows only.
 */
#include "patchlib/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/test_support.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The range-for keeps the FileWalk returned by iter_files alive for the whole loop, which the
// iterators need because they only point to it. An Error from a pattern leaves through here.
std::vector<std::string> walk_rels(const fs::path& root, std::vector<std::string> patterns) {
  std::vector<std::string> rels;
  for (const patchlib::ClientFile& f : patchlib::iter_files(root, std::move(patterns))) rels.push_back(f.rel);
  // The order in which a folder lists its entries is unspecified. Sorting is by byte, so expected
  // lists put "KUV.exe" before "a.log" ('K' is 0x4B, 'a' is 0x61).
  std::sort(rels.begin(), rels.end());
  return rels;
}

void make_sample_tree(const TempDir& dir) {
  for (const char* rel : {"KUV.exe", "a.log", "logs/b.log", "cache/c.dat", "data/cache/d.dat", "data/e.dat",
                          "data/y.tmp", "x.tmp/f.dat", "data/x.tmp/g.dat"})
    write_file(dir / rel, "x");
}

}  // namespace

TEST(IterFiles, IgnorePatternsOnASampleTree) {
  struct Case {
    const char* desc;
    std::vector<std::string> patterns;
    std::vector<std::string> rels;
  };
  // Must stay in byte order, since it is compared with the sorted result of walk_rels; all_but
  // keeps that order.
  const std::vector<std::string> all{"KUV.exe",          "a.log",      "cache/c.dat", "data/cache/d.dat", "data/e.dat",
                                     "data/x.tmp/g.dat", "data/y.tmp", "logs/b.log",  "x.tmp/f.dat"};
  auto all_but = [&](std::vector<std::string> gone) {
    std::vector<std::string> rest;
    for (const auto& r : all)
      if (std::find(gone.begin(), gone.end(), r) == gone.end()) rest.push_back(r);
    return rest;
  };
  const Case cases[] = {
      {"no patterns", {}, all},
      {"*.log at any depth", {"*.log"}, all_but({"a.log", "logs/b.log"})},
      {"cache/ drops the top folder only", {"cache/"}, all_but({"cache/c.dat"})},
      {"cache/* drops the top folder only", {"cache/*"}, all_but({"cache/c.dat"})},
      {"cache drops nothing", {"cache"}, all},
      {"*cache/ drops the deeper one too", {"*cache/"}, all_but({"cache/c.dat", "data/cache/d.dat"})},
      {"*/cache/ drops only the deeper one", {"*/cache/"}, all_but({"data/cache/d.dat"})},
      {"* drops everything", {"*"}, {}},
      {"empty pattern keeps top-level files only", {""}, {"KUV.exe", "a.log"}},
      {"*.tmp takes files, not folders", {"*.tmp"}, all_but({"data/y.tmp"})},
      {"*.tmp/ takes folders at any depth", {"*.tmp/"}, all_but({"x.tmp/f.dat", "data/x.tmp/g.dat"})},
  };
  TempDir dir;
  make_sample_tree(dir);
  for (const Case& c : cases) EXPECT_EQ(c.rels, walk_rels(dir.path(), c.patterns)) << c.desc;
}

TEST(IterFiles, ProducesAbsolutePathsAndIsLazy) {
  TempDir dir;
  make_sample_tree(dir);
  patchlib::FileWalk walk = patchlib::iter_files(dir.path());
  // The first call lists the root, whose own files are ready before any subfolder is listed; data/
  // is still pending when it is deleted below.
  const auto first = walk.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->full.is_absolute());
  EXPECT_EQ("x", test_support::read_file(first->full));
  // Deleting the rest of the tree after the first file shows the walk had not listed it yet.
  fs::remove_all(dir / "data");
  // rfind with position 0 tests for a prefix: it gives 0 only when rel starts with "data/".
  for (auto f = walk.next(); f; f = walk.next()) EXPECT_NE(0u, f->rel.rfind("data/", 0)) << f->rel;
}

TEST(IterFiles, MissingRootOrFileRootProducesNothing) {
  TempDir dir;
  write_file(dir / "file", "x");
  EXPECT_TRUE(walk_rels(dir / "nowhere", {}).empty());
  EXPECT_TRUE(walk_rels(dir / "file", {}).empty());
  // The same file is found once its folder is the root, so the empty result above comes from the
  // root being a file.
  EXPECT_TRUE(walk_rels(dir.path(), {}).size() == 1);
}

TEST(IterFiles, InvalidPatternFailsWhenReached) {
  TempDir dir;
  write_file(dir / "a.dat", "x");
  test_support::expect_error([&] { walk_rels(dir.path(), {"[z-a]"}); },
                             "invalid pattern '[z-a]': descending range z-a");
  // With nothing to test, the bad pattern is never compiled.
  EXPECT_TRUE(walk_rels(dir / "empty-or-missing", {"[z-a]"}).empty()) << "no entry, no test, no error";
}

TEST(IterFiles, SymbolicLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "creating symbolic links needs a privilege on Windows";
#else
  TempDir dir;
  write_file(dir / "real/a.dat", "abc");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  fs::create_symlink(dir / "real/a.dat", dir / "file-link.dat");
  // A link without a target does not lead to a folder, so it counts as a file.
  fs::create_symlink(dir / "nowhere.dat", dir / "dangling.dat");
  EXPECT_EQ((std::vector<std::string>{"dangling.dat", "file-link.dat", "real/a.dat"}), walk_rels(dir.path(), {}))
      << "a link to a folder is never entered nor produced";
  // The link to a folder is still tested in folder form: an invalid pattern reached by it fails.
  fs::remove_all(dir / "real");
  // With both file links gone, "linked" is the only link left, and it resolves again once real/ is
  // recreated.
  fs::remove(dir / "file-link.dat");
  fs::remove(dir / "dangling.dat");
  write_file(dir / "real/a.dat", "abc");
  EXPECT_EQ((std::vector<std::string>{"real/a.dat"}), walk_rels(dir.path(), {"linked/"}));
  test_support::expect_error(
      [&] {
        // "real/" drops the real folder before the second pattern is tried, so only "linked" can
        // reach "[z-a]"; the error proves that the link was tested.
        walk_rels(dir.path(), {"real/", "[z-a]"});
      },
      "invalid pattern '[z-a]': descending range z-a");
#endif
}

TEST(IterFiles, ColonAndBackslashNamesOutsideWindows) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names cannot hold a colon, and a backslash separates folders there";
#else
  TempDir dir;
  write_file(dir.path() / "a:b.dat", "x");
  // This is one file in the root with a backslash in its name, not a file in a folder "data"; its
  // relative path still comes out with "/".
  write_file(dir.path() / "data\\x.dat", "x");
  EXPECT_EQ((std::vector<std::string>{"a:b.dat", "data/x.dat"}), walk_rels(dir.path(), {}));
#endif
}

TEST(IterFiles, FolderThatCannotBeListedIsSkipped) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX permissions and fork";
#else
  TempDir dir;
  write_file(dir / "a.dat", "x");
  write_file(dir / "locked/b.dat", "x");
  write_file(dir / "locked/deeper/c.dat", "x");
  write_file(dir / "open/d.dat", "x");
  fs::permissions(dir / "locked", fs::perms::none);
  // Permission bits do not stop root, so when the tests run as root the walk runs in a child
  // that has dropped to the unprivileged user "nobody" (65534).
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    close(fds[0]);
    // The group goes first: after setuid the process may no longer change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string out;
    try {
      for (const std::string& rel : walk_rels(dir.path(), {})) out += rel + "\n";
    } catch (...) {
      // _exit skips destructors and exit handlers, so the child neither deletes the parent's
      // TempDir nor runs on into the other tests.
      _exit(4);
    }
    const bool written = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    _exit(written ? 0 : 5);
  }
  // While the parent holds a write end open, read would never report the end of the data.
  close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Restored before the assertions, which leave the test on failure, so that TempDir can remove
  // the tree.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status)) << "3: could not drop privileges, 4: the walk threw, 5: pipe";
  EXPECT_EQ("a.dat\nopen/d.dat\n", got);
#endif
}
