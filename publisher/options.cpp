// Command-line parsing for publish-release: a handful of options, so no parser library.
#include "publisher/options.hpp"

#include <optional>
#include <string_view>

#include "patchlib/name_key.hpp"
#include "patchlib/path_rule.hpp"
#include "patchlib/printable.hpp"
#include "publisher/upload/s3_target.hpp"

namespace publisher {

namespace {

// Far enough for any release cadence, near enough that the date stays within year 9999.
constexpr std::uint64_t MAX_EXPIRES_IN_DAYS = 36500;
// More requests in flight than this only queue up in the store.
constexpr std::uint64_t MAX_JOBS = 64;

// Each kept release's manifest is read at every publish.
constexpr std::uint64_t MAX_KEEP_RELEASES = 1000;

Layout layout_named(const std::string& value) {
  if (value == "files") return Layout::files;
  if (value == "objects") return Layout::objects;
  throw UsageError("--layout takes files or objects, got '" + patchlib::printable(value) + "'");
}

std::uint64_t whole_number(const std::string& name, const std::string& value, std::uint64_t max) {
  std::uint64_t n = 0;
  if (value.empty() || value.size() > 20) throw UsageError(name + " needs a whole number, got '" + value + "'");
  for (const char c : value) {
    if (c < '0' || c > '9' || n > (max - static_cast<std::uint64_t>(c - '0')) / 10)
      throw UsageError(name + " needs a whole number up to " + std::to_string(max) + ", got '" + value + "'");
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

const char* const USAGE =
    "usage: publish-release --app-name NAME --launch-exe EXE [--ignore PATTERN]... [--hard-links]\n"
    "                       [--sign-key KEY.pem]... [--unsigned] [--sequence N] [--expires-in DAYS]\n"
    "                       [--layout files|objects] [--keep-releases K]\n"
    "                       [--upload s3://BUCKET[/PREFIX] [--endpoint URL] [--jobs N]] CLIENT_DIR OUT_DIR\n"
    "       publish-release --upload s3://BUCKET[/PREFIX] [--endpoint URL] [--jobs N] OUT_DIR\n"
    "       publish-release --new-key KEY.pem";

const char* const HELP =
    "usage: publish-release --app-name NAME --launch-exe EXE [--ignore PATTERN]... [--hard-links]\n"
    "                       [--sign-key KEY.pem]... [--unsigned] [--sequence N] [--expires-in DAYS]\n"
    "                       [--layout files|objects] [--keep-releases K]\n"
    "                       [--upload s3://BUCKET[/PREFIX] [--endpoint URL] [--jobs N]] CLIENT_DIR OUT_DIR\n"
    "       publish-release --upload s3://BUCKET[/PREFIX] [--endpoint URL] [--jobs N] OUT_DIR\n"
    "       publish-release --new-key KEY.pem\n"
    "\n"
    "Hashes every file of the client folder CLIENT_DIR and writes what the static host serves:\n"
    "  OUT_DIR/manifest.json      the release manifest, written last\n"
    "  OUT_DIR/objects/<sha256>   the bytes of every listed file, named by their digest: copied (a\n"
    "                             reflink where the file system has them), once for each digest, and\n"
    "                             never written again once in place\n"
    "  OUT_DIR/files/<path>       every listed file under its path, a hard link to its object (not with\n"
    "                             --layout objects), for updaters that fetch files by path\n"
    "  OUT_DIR/chunks/<sha256>    the chunk index of each file of 8 MiB or more, named by its digest\n"
    "  OUT_DIR/releases/<version>.json  the manifests of the last K releases (published.txt: in order)\n"
    "  OUT_DIR/content-types.tsv  path, tab, content type: one line per file, for upload tools (paths\n"
    "                             from the files folder: ../objects/<sha256>, ../chunks/<sha256>)\n"
    "\n"
    "options:\n"
    "  --app-name NAME    app_name of the manifest\n"
    "  --launch-exe EXE   launch_exe of the manifest: the game's executable, relative to CLIENT_DIR\n"
    "  --ignore PATTERN   leave out files and folders that match the shell wildcard PATTERN, tested\n"
    "                     against the relative path and its last component; a folder is tested as\n"
    "                     \"path/\" (so \"cache/\" drops the folder cache); may be repeated\n"
    "  --hard-links       publish hard links to the client files instead of copies, where the file\n"
    "                     system allows. Risky: a client file edited in place then changes the live\n"
    "                     release, and every player who fetches it fails verification\n"
    "  --layout files     (the default) objects/ and files/: while updaters that fetch files by path\n"
    "                     are still in the field\n"
    "  --layout objects   objects/ only: once every player has an updater that reads objects\n"
    "  --keep-releases K  keep the objects and chunk indexes that any of the last K releases lists\n"
    "                     (default 3, this one included), so a player who fetched an earlier\n"
    "                     manifest a moment before finds everything it names; at least 1\n"
    "  --sign-key KEY.pem sign the manifest with this ECDSA P-256 private key (PEM, not encrypted);\n"
    "                     may be repeated, e.g. the old and the new key while players move over\n"
    "                     (Linux build only)\n"
    "  --unsigned         publish without signatures although the release in OUT_DIR is signed (or its\n"
    "                     manifest cannot be read): players who check signatures refuse it\n"
    "  --sequence N       the release's sequence (default: one more than OUT_DIR's manifest); must be\n"
    "                     above it, since updaters refuse a release older than the one installed\n"
    "  --expires-in DAYS  updaters refuse the manifest DAYS days from now: publish again before then\n"
    "  --new-key KEY.pem  only write a new P-256 private key to KEY.pem (mode 0600, never over an\n"
    "                     existing file) and print its public key for release_keys in patch_config.json\n"
    "                     (Linux build only)\n"
    "  --upload s3://BUCKET[/PREFIX]\n"
    "                     then make the bucket hold the release under PREFIX (Linux build only): the\n"
    "                     objects and chunk indexes it lacks first, then files/, releases/, and\n"
    "                     manifest.json last; then the deletions of what OUT_DIR no longer has.\n"
    "                     With OUT_DIR alone, uploads the release already there. Credentials as the\n"
    "                     AWS tools read them: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY,\n"
    "                     AWS_SESSION_TOKEN, AWS_REGION (or AWS_DEFAULT_REGION; us-east-1), AWS_PROFILE\n"
    "                     and ~/.aws/credentials. A run is refused when the store's manifest changed\n"
    "                     while it ran, or holds a higher sequence than OUT_DIR's\n"
    "  --endpoint URL     the S3-compatible store at URL (default AWS_ENDPOINT_URL, else AWS itself),\n"
    "                     addressed path-style (URL/BUCKET/KEY)\n"
    "  --jobs N           upload requests in flight, 1 to 64 (default 8)\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "OUT_DIR must not be CLIENT_DIR nor lie inside it, also when reached by another path (a bind mount,\n"
    "a second path: folders are compared as the file system sees them). One run at a time publishes\n"
    "into an OUT_DIR, holding OUT_DIR/.publish-lock; another is refused at once. Every published file\n"
    "and index gets the manifest's permissions (0644 less the umask), whatever the client file's.\n"
    "A file whose object (or copy in OUT_DIR/files) is in place already is not copied again. Files\n"
    "that an earlier run left in OUT_DIR/files and this release does not list are removed, and so\n"
    "are the objects and indexes that none of the kept releases lists.\n"
    "A file whose name the updater would refuse (not UTF-8, a Windows device name such\n"
    "as CON or NUL, a control character, a trailing dot or space, a colon, a backslash, one of\n"
    "< > \" | ? *, or one of the updater's own files such as patch_config.json) stops the run before\n"
    "any hashing, and so do two names that are one file where letter case is ignored, a name that is\n"
    "also another's folder, K.part beside K, and a symbolic link to a folder (its folder is never\n"
    "entered, so the release would lack it): rename, replace or ignore them. A symbolic link to a\n"
    "file publishes the file it points to. EXE must be one of the release's files, and not the\n"
    "updater (patcher, patcher.exe).\n"
    "Exit status: 0 done, 1 failed, 2 bad usage.\n";

PublishOptions parse_options(const std::vector<std::string>& args) {
  PublishOptions opts;
  std::optional<std::string> app_name, launch_exe;
  std::vector<std::string> positional;
  bool options_ended = false;
  bool others_given = false;         // an option other than --new-key
  bool build_options_given = false;  // an option of a new release (not of its upload)
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      opts.help = true;
      return opts;
    }
    if (arg == "--hard-links" || arg == "--unsigned") {
      (arg == "--hard-links" ? opts.hard_links : opts.unsigned_release) = true;
      others_given = build_options_given = true;
      continue;
    }
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (name != "--app-name" && name != "--launch-exe" && name != "--ignore" && name != "--sign-key" &&
        name != "--sequence" && name != "--expires-in" && name != "--new-key" && name != "--layout" &&
        name != "--keep-releases" && name != "--upload" && name != "--endpoint" && name != "--jobs")
      throw UsageError("unknown option '" + patchlib::printable(name) + "'");
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      throw UsageError("option " + name + " needs a value");
    }
    if (name == "--app-name")
      app_name = value;
    else if (name == "--launch-exe")
      launch_exe = value;
    else if (name == "--ignore")
      opts.ignore_patterns.push_back(value);
    else if (name == "--sign-key")
      opts.sign_keys.push_back(value);
    else if (name == "--sequence")
      opts.sequence = whole_number(name, value, UINT64_MAX);
    else if (name == "--upload")
      opts.upload = value;
    else if (name == "--endpoint")
      opts.endpoint = value;
    else if (name == "--jobs")
      opts.jobs = static_cast<unsigned>(whole_number(name, value, MAX_JOBS));
    else if (name == "--expires-in")
      opts.expires_in_days = static_cast<std::int64_t>(whole_number(name, value, MAX_EXPIRES_IN_DAYS));
    else if (name == "--layout")
      opts.layout = layout_named(value);
    else if (name == "--keep-releases")
      opts.keep_releases = static_cast<std::size_t>(whole_number(name, value, MAX_KEEP_RELEASES));
    else
      opts.new_key = value;
    others_given = others_given || name != "--new-key";
    build_options_given = build_options_given || (name != "--upload" && name != "--endpoint" && name != "--jobs");
  }
  if (opts.expires_in_days == 0) throw UsageError("--expires-in needs at least 1 day");
  if (opts.keep_releases == 0) throw UsageError("--keep-releases needs at least 1, the release being published");
  if (!opts.new_key.empty()) {
    if (others_given || !positional.empty()) throw UsageError("--new-key takes no other option or path");
    return opts;
  }
  if (opts.jobs == 0) throw UsageError("--jobs needs at least 1");
  if (!opts.upload.empty()) parse_s3_target(opts.upload);
  if (opts.upload.empty() && (!opts.endpoint.empty() || opts.jobs != 8))
    throw UsageError("--endpoint and --jobs go with --upload");
  if (!opts.upload.empty() && positional.size() == 1) {
    // Only the upload of the release already in OUT_DIR: nothing would use the options of a new one.
    if (build_options_given)
      throw UsageError("--upload with OUT_DIR alone uploads the release there: it takes no options of a new release");
    opts.out_dir = positional[0];
    opts.upload_only = true;
    return opts;
  }
  if (opts.unsigned_release && !opts.sign_keys.empty())
    throw UsageError("--unsigned and --sign-key cannot be given together");
  if (!app_name) throw UsageError("--app-name is required");
  if (!launch_exe) throw UsageError("--launch-exe is required");
  // The updater refuses a manifest whose launch_exe breaks the path rule, so no player could update.
  if (!patchlib::meets_path_rule(*launch_exe))
    throw UsageError("--launch-exe '" + patchlib::printable(*launch_exe) +
                     "' is not a relative path the updater accepts");
  // The updater would start itself again and again.
  const std::string exe = patchlib::folded_name(*launch_exe);
  if (exe == "patcher" || exe == "patcher.exe")
    throw UsageError("--launch-exe '" + patchlib::printable(*launch_exe) + "' names the updater, not the game");
  if (positional.size() != 2)
    throw UsageError("expected CLIENT_DIR and OUT_DIR, got " + std::to_string(positional.size()) + " paths");
  opts.app_name = *app_name;
  opts.launch_exe = *launch_exe;
  opts.client_dir = positional[0];
  opts.out_dir = positional[1];
  return opts;
}

}  // namespace publisher
