#include "publisher/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace publisher {
namespace {

using Args = std::vector<std::string>;

// The message of the UsageError (main's exit status 2) that the arguments give; any other
// exception fails the test.
std::string usage_error_of(const Args& args) {
  try {
    parse_options(args);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(PublishOptions, ReadsOptionsAndFolders) {
  struct Case {
    const char* desc;
    Args args;
    PublishOptions expected;
  };
  const Case cases[] = {
      {"values as separate arguments",
       {"--app-name", "Quenvar Online", "--launch-exe", "KUV.exe", "client", "out"},
       {"Quenvar Online", "KUV.exe", {}, "client", "out"}},
      {"values after '='",
       {"--app-name=Quenvar Online", "--launch-exe=bin/KUV.exe", "client", "out"},
       {"Quenvar Online", "bin/KUV.exe", {}, "client", "out"}},
      {"only the first '=' ends the name",
       {"--app-name=a=b", "--launch-exe", "KUV.exe", "client", "out"},
       {"a=b", "KUV.exe", {}, "client", "out"}},
      {"a separate value may start with a dash",
       {"--app-name", "-Q-", "--launch-exe", "KUV.exe", "client", "out"},
       {"-Q-", "KUV.exe", {}, "client", "out"}},
      {"every --ignore in order, in both forms",
       {"--ignore", "*.log", "--app-name", "Q", "--ignore=cache/", "--launch-exe", "KUV.exe", "--ignore", "*.tmp",
        "client", "out"},
       {"Q", "KUV.exe", {"*.log", "cache/", "*.tmp"}, "client", "out"}},
      {"options between and after the folders",
       {"client", "--app-name", "Q", "out", "--launch-exe", "KUV.exe"},
       {"Q", "KUV.exe", {}, "client", "out"}},
      {"'--' makes the rest folders, even with dashes",
       {"--app-name", "Q", "--launch-exe", "KUV.exe", "--", "--help", "-out"},
       {"Q", "KUV.exe", {}, "--help", "-out"}},
      {"a lone dash is a folder",
       {"--app-name", "Q", "--launch-exe", "KUV.exe", "-", "out"},
       {"Q", "KUV.exe", {}, "-", "out"}},
      {"UTF-8 values and folders unchanged",
       {"--app-name", "奎恩瓦 Online", "--launch-exe", "遊戲/KUV.exe", "客戶端", "發佈 版"},
       {"奎恩瓦 Online", "遊戲/KUV.exe", {}, "客戶端", "發佈 版"}},
      {"hard links only when asked, anywhere on the line",
       {"--app-name", "Q", "client", "--hard-links", "--launch-exe", "KUV.exe", "out"},
       {"Q", "KUV.exe", {}, "client", "out", true}},
  };
  for (const Case& c : cases) {
    PublishOptions got;
    try {
      got = parse_options(c.args);
    } catch (const UsageError& e) {
      ADD_FAILURE() << c.desc << ": " << e.what();
      continue;
    }
    EXPECT_FALSE(got.help) << c.desc;
    EXPECT_EQ(c.expected.app_name, got.app_name) << c.desc;
    EXPECT_EQ(c.expected.launch_exe, got.launch_exe) << c.desc;
    EXPECT_EQ(c.expected.ignore_patterns, got.ignore_patterns) << c.desc;
    EXPECT_EQ(c.expected.client_dir, got.client_dir) << c.desc;
    EXPECT_EQ(c.expected.out_dir, got.out_dir) << c.desc;
    EXPECT_EQ(c.expected.hard_links, got.hard_links) << c.desc;
  }
}

TEST(PublishOptions, HelpWinsOverWhatIsMissing) {
  struct Case {
    const char* desc;
    Args args;
  };
  const Case cases[] = {
      {"-h alone", {"-h"}},
      {"--help alone", {"--help"}},
      {"after a complete command line", {"--app-name", "Q", "--launch-exe", "KUV.exe", "client", "out", "--help"}},
      {"before an unusable launch_exe and no folders", {"--launch-exe", "../KUV.exe", "-h"}},
      {"before an unknown option", {"--help", "--bogus"}},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_TRUE(parse_options(c.args).help) << c.desc;
    } catch (const UsageError& e) {
      ADD_FAILURE() << c.desc << ": " << e.what();
    }
  }
}

TEST(PublishOptions, RefusesUnusableCommandLines) {
  struct Case {
    const char* desc;
    Args args;
    const char* message;
  };
  const Case cases[] = {
      {"nothing", {}, "--app-name is required"},
      {"no --app-name", {"--launch-exe", "KUV.exe", "client", "out"}, "--app-name is required"},
      {"no --launch-exe", {"--app-name", "Q", "client", "out"}, "--launch-exe is required"},
      {"an unknown option",
       {"--bogus", "--app-name", "Q", "--launch-exe", "KUV.exe", "client", "out"},
       "unknown option '--bogus'"},
      {"an unknown option with a value", {"--bogus=1"}, "unknown option '--bogus'"},
      {"a leading part of an option", {"--app", "Q"}, "unknown option '--app'"},
      {"an unknown short option", {"-x"}, "unknown option '-x'"},
      {"an unknown option with a control byte", {"--a\x1b[2J"}, "unknown option '--a\\x1b[2J'"},
      {"an unknown option after a known one's value", {"--app-name", "Q", "--verbose"}, "unknown option '--verbose'"},
      {"--app-name without its value",
       {"--launch-exe", "KUV.exe", "client", "out", "--app-name"},
       "option --app-name needs a value"},
      {"--launch-exe without its value", {"--app-name", "Q", "--launch-exe"}, "option --launch-exe needs a value"},
      {"--ignore without its value", {"--ignore"}, "option --ignore needs a value"},
      {"one folder",
       {"--app-name", "Q", "--launch-exe", "KUV.exe", "client"},
       "expected CLIENT_DIR and OUT_DIR, got 1 paths"},
      {"no folder", {"--app-name", "Q", "--launch-exe", "KUV.exe"}, "expected CLIENT_DIR and OUT_DIR, got 0 paths"},
      {"three folders",
       {"--app-name", "Q", "--launch-exe", "KUV.exe", "client", "out", "more"},
       "expected CLIENT_DIR and OUT_DIR, got 3 paths"},
      {"'--' twice: the second is a folder",
       {"--app-name", "Q", "--launch-exe", "KUV.exe", "--", "client", "--", "out"},
       "expected CLIENT_DIR and OUT_DIR, got 3 paths"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, usage_error_of(c.args)) << c.desc;
}

TEST(PublishOptions, ReadsLayoutAndRetention) {
  struct Case {
    const char* desc;
    Args extra;
    Layout layout;
    std::size_t keep_releases;
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"the defaults: files beside the objects, three releases kept", {}, Layout::files, 3},
      {"objects only", {"--layout", "objects"}, Layout::objects, 3},
      {"files, after '='", {"--layout=files"}, Layout::files, 3},
      {"one release kept", {"--keep-releases", "1"}, Layout::files, 1},
      {"ten kept", {"--keep-releases=10"}, Layout::files, 10},
      {"another layout", {"--layout", "paths"}, Layout::files, 3, "--layout takes files or objects, got 'paths'"},
      {"none kept",
       {"--keep-releases", "0"},
       Layout::files,
       3,
       "--keep-releases needs at least 1, the release being published"},
      {"not a number",
       {"--keep-releases", "all"},
       Layout::files,
       3,
       "--keep-releases needs a whole number up to 1000, got 'all'"},
      {"too many",
       {"--keep-releases", "1001"},
       Layout::files,
       3,
       "--keep-releases needs a whole number up to 1000, got '1001'"},
  };
  for (const Case& c : cases) {
    Args args = {"--app-name", "Q", "--launch-exe", "KUV.exe", "client", "out"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    if (c.error) {
      EXPECT_EQ(c.error, usage_error_of(args)) << c.desc;
      continue;
    }
    const PublishOptions opts = parse_options(args);
    EXPECT_EQ(c.layout, opts.layout) << c.desc;
    EXPECT_EQ(c.keep_releases, opts.keep_releases) << c.desc;
  }
}

// The updater refuses a whole manifest whose launch_exe it would not accept as a file path, so
// the command line refuses it before any hashing.
TEST(PublishOptions, RefusesALaunchExeTheUpdaterRefuses) {
  struct Case {
    const char* desc;
    const char* launch_exe;
    const char* shown = nullptr;  // how the message quotes it, where that differs
  };
  const Case cases[] = {
      {"empty", ""},
      // Control bytes reach the terminal escaped, as every outside text does.
      {"a control byte", "KUV\x01.exe", "KUV\\x01.exe"},
      {"a terminal escape", "\x1b[2JKUV.exe", "\\x1b[2JKUV.exe"},
      {"a parent folder", "bin/../KUV.exe"},
      {"absolute", "/opt/KUV.exe"},
      {"a drive letter", "C:KUV.exe"},
      {"a backslash", "bin\\KUV.exe"},
      {"a device name", "bin/NUL.exe"},
      {"a trailing dot", "KUV.exe."},
      {"a trailing space", "KUV.exe "},
      {"an empty component", "bin//KUV.exe"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string("--launch-exe '") + (c.shown ? c.shown : c.launch_exe) +
                  "' is not a relative path the updater accepts",
              usage_error_of({"--app-name", "Q", "--launch-exe", c.launch_exe, "client", "out"}))
        << c.desc;
}

// --upload after a build (two folders) or alone over OUT_DIR (one folder, no option of a build).
TEST(PublishOptions, ReadsTheUploadShapes) {
  const PublishOptions both = parse_options(
      {"--app-name", "Q", "--launch-exe", "KUV.exe", "--upload", "s3://bucket/live", "--jobs", "4", "client", "out"});
  EXPECT_EQ("s3://bucket/live", both.upload);
  EXPECT_EQ(4u, both.jobs);
  EXPECT_FALSE(both.upload_only);
  EXPECT_EQ("client", both.client_dir);

  const PublishOptions alone = parse_options({"--upload", "s3://bucket", "--endpoint", "http://127.0.0.1:9000", "out"});
  EXPECT_TRUE(alone.upload_only);
  EXPECT_EQ("out", alone.out_dir);
  EXPECT_EQ("http://127.0.0.1:9000", alone.endpoint);
  EXPECT_EQ(8u, alone.jobs);
}

TEST(PublishOptions, RefusesUploadOptionsThatCannotBeUsed) {
  struct Case {
    const char* desc;
    Args args;
    std::string message;
  };
  const Case cases[] = {
      {"an option of a build with OUT_DIR alone",
       {"--upload", "s3://bucket", "--app-name", "Q", "out"},
       "--upload with OUT_DIR alone uploads the release there: it takes no options of a new release"},
      {"--jobs without --upload",
       {"--app-name", "Q", "--launch-exe", "KUV.exe", "--endpoint", "http://h", "client", "out"},
       "--endpoint and --jobs go with --upload"},
      {"no jobs", {"--upload", "s3://bucket", "--jobs", "0", "out"}, "--jobs needs at least 1"},
      {"too many jobs",
       {"--upload", "s3://bucket", "--jobs", "65", "out"},
       "--jobs needs a whole number up to 64, got '65'"},
      {"not an s3:// target",
       {"--upload", "bucket/live", "out"},
       "--upload 'bucket/live': expected s3://BUCKET or s3://BUCKET/PREFIX"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, usage_error_of(c.args)) << c.desc;
}

}  // namespace
}  // namespace publisher
