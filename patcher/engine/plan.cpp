// Planning an update: fetch and check the manifest, then one size check per file.
#include "patcher/engine/plan.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "patcher/engine/dropped.hpp"
#include "patcher/engine/file_probe.hpp"
#include "patcher/engine/http_get.hpp"
#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/install_journal.hpp"
#include "patcher/engine/local_state.hpp"
#include "patcher/engine/own_files.hpp"
#include "patcher/engine/rel_path.hpp"
#include "patcher/engine/release_check.hpp"
#include "patcher/engine/step_texts.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/path_rule.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/printable.hpp"
#include "patchlib/release_layout.hpp"
#include "patchlib/worker_pool.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

[[noreturn]] void refuse(std::string_view what) {
  throw patchlib::Error("manifest.json 格式錯誤：" + std::string(what));
}

[[noreturn]] void refuse_path(std::string_view rel) {
  throw patchlib::Error("manifest.json 含有不允許的路徑：" + patchlib::printable(rel));
}

// Keys that cannot all be files of one install folder: "data" beside "data/y" (one of them
// would fail on every run after the other was fetched), "K.part" or "K.part/x" beside "K" (each
// download of K would truncate the other, or find a folder in its way), and, where the file
// system ignores letter case, "Data.pak" beside "data.pak" (each download of one would replace
// the other, on every run).
void refuse_clashes(const patchlib::FileTable& files) {
  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) keys.push_back(files.rel(i));
#ifdef _WIN32
  constexpr bool ignore_case = true;
#else
  constexpr bool ignore_case = false;
#endif
  for (const patchlib::PathClash& c : patchlib::find_path_clashes(keys, ignore_case)) {
    throw patchlib::Error("manifest.json 含有不允許的路徑：" + patchlib::printable(c.first) + " 與 " +
                          patchlib::printable(c.second));
  }
}

// Everything the engine reads from the manifest is checked here, so apply_update and
// launch_game never meet a malformed entry or an unsafe path after some files were fetched.
// Besides the path rule, no key may touch the updater's own files (its executable's name
// alone is a self-update), and the game may not be the updater, which would start itself
// again and again.
// An entry that is just a well-formed digest and size needs no more than the path checks; any
// other is checked as it came, to say what is wrong with it. The table reads a digest only as
// the download compares it, 64 lower-case hex digits: any other text could never match, so its
// file would be fetched, and fail, on every run.
void check_manifest(const patchlib::ManifestDoc& remote, const OwnFiles& own) {
  if (!remote.head.is_object()) refuse("最上層不是物件。");
  const patchlib::Json* files = remote.head.get_object().if_contains("files");
  if (files == nullptr) refuse("缺少 files。");
  if (!files->is_object()) refuse("files 不是物件。");
  for (const patchlib::FileEntry member : remote.files) {
    const std::string_view key = member.rel;
    // The printable name is built only for a message: a large release must not pay one string per key.
    const auto rel = [key] { return patchlib::printable(key); };
    if (!patchlib::meets_path_rule(key) || own.touched_by(key)) refuse_path(key);
    if (member.irregular == nullptr) continue;
    const patchlib::Json& entry = *member.irregular;
    if (!entry.is_object()) refuse(rel() + " 的項目不是物件。");
    const patchlib::Json* sha = entry.get_object().if_contains("sha256");
    const patchlib::Json* size = entry.get_object().if_contains("size");
    if (sha == nullptr) refuse(rel() + " 缺少 sha256。");
    if (!sha->is_string()) refuse(rel() + " 的 sha256 不是字串。");
    if (!member.sha256) refuse(rel() + " 的 sha256 不是 64 個小寫十六進位數字。");
    if (size == nullptr) refuse(rel() + " 缺少 size。");
    if (!member.size) refuse(rel() + " 的 size 不是非負整數。");
  }
  refuse_clashes(remote.files);
  if (const patchlib::Json* exe = remote.head.get_object().if_contains("launch_exe")) {
    if (!exe->is_string()) refuse("launch_exe 不是字串。");
    const std::string_view rel = exe->get_string();
    if (!patchlib::meets_path_rule(rel) || own.touched_by(rel) || own.is_updater(rel)) refuse_path(rel);
  }
}

// The sha256 recorded for `rel` in the local state, or nullopt when it has none. A local state
// written by this program is well formed; anything else simply records nothing.
std::optional<patchlib::Sha256Digest> recorded_sha(const patchlib::FileTable* local_files, std::string_view rel) {
  if (local_files == nullptr) return std::nullopt;
  const std::size_t i = local_files->find(rel);
  if (i == patchlib::FileTable::npos) return std::nullopt;
  return (*local_files)[i].sha256;
}

// One status call per file: missing (a) or of another size (b). Something that is not a regular
// file has no size to match, so it is needed too; fetching it then fails with the OS error.
bool missing_or_resized(FileProbe& probe, std::string_view rel, std::uint64_t size) {
  const std::optional<std::uint64_t> actual = probe.file_size_if_present(rel);
  return !actual || *actual != size;
}

// A journal record as a manifest entry.
patchlib::Json record_of(const patchlib::FileEntry& entry) {
  patchlib::JsonObject record;
  record["sha256"] = patchlib::sha256_to_hex(*entry.sha256);
  record["size"] = *entry.size;
  return record;
}

struct Needed {
  std::vector<std::string> need;
  std::uint64_t total = 0;
};

// Decides for the entries [first, last) of the remote `files`, in their order (step a, b, c).
// With the local state being the manifest itself, each entry records its own hash.
Needed needed_in(const fs::path& dir, const patchlib::FileTable& files, const patchlib::FileTable* local_files,
                 std::size_t first, std::size_t last) {
  Needed out;
  FileProbe probe(dir);
  const bool state_is_remote = local_files == &files;
  for (std::size_t i = first; i < last; ++i) {
    const patchlib::FileEntry entry = files[i];
    const std::uint64_t size = *entry.size;
    const bool needed = missing_or_resized(probe, entry.rel, size) ||
                        (!state_is_remote && recorded_sha(local_files, entry.rel) != entry.sha256);
    if (needed) {
      out.need.emplace_back(entry.rel);
      out.total += size;
    }
  }
  return out;
}

// Below this many files one thread is quicker than starting a second one.
constexpr std::size_t FILES_PER_THREAD = 2048;

// The status calls dominate the check of a large client and wait on the kernel, so a large
// release is checked in two halves at once; the second half's paths follow the first's, keeping
// the manifest's order. A failure in the first half is the one reported, as a single pass would.
void append_needed(UpdatePlan& plan, const fs::path& dir, const patchlib::FileTable& files,
                   const patchlib::FileTable* local_files) {
  const std::size_t halves = files.size() >= 2 * FILES_PER_THREAD ? 2 : 1;
  std::vector<Needed> needed(halves);
  std::vector<std::exception_ptr> failed(halves);
  patchlib::run_workers(halves, {.count = halves, .run = [&](std::size_t i, std::size_t) {
                                   try {
                                     needed[i] = needed_in(dir, files, local_files, i * files.size() / halves,
                                                           (i + 1) * files.size() / halves);
                                   } catch (...) {
                                     failed[i] = std::current_exception();  // rethrown below, in the halves' order
                                   }
                                 }});
  for (const std::exception_ptr& failure : failed)
    if (failure) std::rethrow_exception(failure);
  plan.need = std::move(needed[0].need);
  plan.total = needed[0].total;
  if (halves == 1) return;
  plan.need.insert(plan.need.end(), std::make_move_iterator(needed[1].need.begin()),
                   std::make_move_iterator(needed[1].need.end()));
  plan.total += needed[1].total;
}

struct ReceivedManifest {
  patchlib::ManifestDoc document;
  bool equals_local_state = false;
};

// The manifest is parsed as it arrives and compared with the local state on the way, so a large
// release's body is never held whole beside its table (the body is twice the table's size).
ReceivedManifest receive_manifest(const std::string& url, const fs::path& state_path, const FetchFn& fetch) {
  std::optional<patchlib::ManifestStreamParser> parser;
  std::optional<patchlib::FileComparison> local_state;
  const auto start = [&](const ResponseHead&) {
    parser.emplace();
    local_state.emplace(state_path);
  };
  http_get_streamed(
      url, start,
      [&](std::span<const std::byte> chunk) {
        const std::string_view piece(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        // Parsed strictly; a parse error is not an HttpError, so it is not fetched again: a
        // broken manifest stays broken.
        parser->feed(piece);
        local_state->next(piece);
      },
      std::chrono::seconds(30), RETRY_TRIES, fetch);
  if (!parser) start(ResponseHead{});  // a fetch that reported no start delivered no body either
  ReceivedManifest received{parser->finish(), false};
  received.equals_local_state = local_state->matches();
  return received;
}

}  // namespace

bool needs_apply(const UpdatePlan& plan) { return !plan.need.empty() || !plan.dropped.empty(); }

std::string launch_exe_of(const patchlib::ManifestDoc& remote) {
  const patchlib::Json* exe = remote.head.get_object().if_contains("launch_exe");
  return exe != nullptr && exe->is_string() ? std::string(exe->get_string())
                                            : std::string(patchlib::DEFAULT_LAUNCH_EXE);
}

bool names_objects_by_sha256(const patchlib::ManifestDoc& remote) {
  const patchlib::Json* naming = remote.head.get_object().if_contains(patchlib::OBJECTS_MEMBER);
  return naming != nullptr && naming->is_string() && naming->get_string() == patchlib::OBJECTS_NAMED_BY_SHA256;
}

UpdatePlan plan_update(std::string_view base, const ReleaseKeys& keys, const LogFn& log, const FetchFn& fetch) {
  log(CHECKING_FOR_RELEASE);
  const fs::path dir = install_dir();
  const fs::path state_path = dir / patchlib::path_from_utf8(patchlib::LOCAL_STATE_NAME);
  ReceivedManifest received =
      receive_manifest(std::string(base) + "/" + std::string(patchlib::MANIFEST_NAME), state_path, fetch);
  UpdatePlan plan{std::move(received.document), {}, 0, {}, false};
  const OwnFiles own = own_files();
  check_manifest(plan.remote, own);

  // The local state of an up-to-date client is the manifest it applied, written canonically as
  // the release is published, so it matches the received manifest byte for byte: then its
  // recorded hashes are the release's own, nothing is dropped, and the second large document
  // need not be parsed. Otherwise it is read in place: the local state of a large client is as
  // big as its manifest, and a copy would cost as much as parsing it.
  // An unfinished update's journal adds the files it placed to what the local state records.
  const patchlib::FileTable journal = read_install_journal(dir).placed;
  const bool state_is_remote = received.equals_local_state && journal.empty();
  patchlib::ManifestDoc local = state_is_remote ? patchlib::ManifestDoc() : read_local_state(dir);
  for (const patchlib::FileEntry entry : journal) local.files.put(entry.rel, record_of(entry));
  // Before any reference into the manifest is taken: the check sets `signatures` aside and back.
  check_release(plan.remote, keys, installed_sequence_of(state_is_remote ? plan.remote : local),
                std::chrono::system_clock::now());
  // The journal's files are the release's now: the local state says so even with nothing to fetch.
  plan.record_needed = (!keys.empty() && !state_is_remote) || !journal.empty();
  const patchlib::FileTable& files = plan.remote.files;
  if (state_is_remote) {
    append_needed(plan, dir, files, &files);
    return plan;
  }
  append_needed(plan, dir, files, &local.files);
  plan.dropped = dropped_on_disk(dir, ListedFiles(dir, files), &local.files, own);
  return plan;
}

}  // namespace patcher
