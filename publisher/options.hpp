// The command line of publish-release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace publisher {

/// What OUT_DIR holds besides the manifest, the objects and the chunk indexes.
enum class Layout {
  files,    ///< also files/<rel>, for updaters that fetch files by path
  objects,  ///< nothing else
};

struct PublishOptions {
  std::string app_name;
  std::string launch_exe;
  std::vector<std::string> ignore_patterns;
  std::string client_dir;                   // UTF-8
  std::string out_dir;                      // UTF-8
  bool hard_links = false;                  // publish hard links into CLIENT_DIR instead of copies
  std::vector<std::string> sign_keys{};     // UTF-8 paths of PEM private keys, one signature each
  std::optional<std::uint64_t> sequence{};  // --sequence; otherwise OUT_DIR's plus one
  std::optional<std::int64_t> expires_in_days{};
  std::string new_key{};          // UTF-8; when set, the run only writes a new key there
  bool unsigned_release = false;  // --unsigned: publish without signatures over a signed release
  Layout layout = Layout::files;
  std::size_t keep_releases = 3;  // the releases whose objects and chunk indexes stay, this one included
  std::string upload{};           // --upload s3://BUCKET[/PREFIX]: OUT_DIR then goes to that store
  std::string endpoint{};         // --endpoint URL of an S3-compatible store
  unsigned jobs = 8;              // --jobs: upload requests in flight
  bool upload_only = false;       // --upload with OUT_DIR alone: no new release, only its upload
  bool help = false;
};

/// A command line that cannot be used; main prints it with the usage line and exits with 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Parses the arguments after the program name. Options may be given as "--name VALUE" or
/// "--name=VALUE"; "--" ends the options. Throws UsageError.
PublishOptions parse_options(const std::vector<std::string>& args);

/// The one-line usage text.
extern const char* const USAGE;
/// The full help text for -h/--help.
extern const char* const HELP;

}  // namespace publisher
