// The manifest builder. Workers on every core take the files of the walk one at a time, so the
// walk stays lazy and memory stays flat however many files there are, and hash (and copy) them
// in parallel. Every result carries the walk's sequence number and the results are put in order
// of it afterwards, so the document never depends on which worker finished first.
#include "patchlib/builder.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "patchlib/chunk_file.hpp"
#include "patchlib/copy_sink.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/io_buffer.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/walk.hpp"
#include "patchlib/worker_pool.hpp"

namespace fs = std::filesystem;

namespace patchlib {

namespace {

struct Job {
  std::size_t seq;
  ClientFile file;
};

void set_permissions(const fs::path& file, const std::optional<fs::perms>& perms) {
  if (!perms) return;
  std::error_code ec;
  fs::permissions(long_path(file), *perms, ec);
  if (ec) throw_file_error("cannot set the permissions of", file, ec);
}

// A symbolic link whose target is gone fails to open with "No such file or directory", which
// reads as if the client file itself were missing: say what it is and where it points.
void throw_if_dangling_link(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(long_path(path), ec))) return;
  if (fs::status(long_path(path), ec).type() != fs::file_type::not_found) return;
  const fs::path target = fs::read_symlink(path, ec);
  if (ec) return;
  throw Error("cannot open '" + path_to_utf8(path) + "': a symbolic link to '" + path_to_utf8(target) +
              "', which does not exist");
}

// What the workers share: the walk, taken one file at a time, and the results.
class HashingRun {
 public:
  HashingRun(FileWalk& walk, const HashProgressFn& progress, const Copying& copying, const ChunkIndexing& indexing)
      : walk_(walk), progress_(progress), copying_(copying), indexing_(indexing) {}

  // One worker: the walk's next file until there is none, or another worker failed.
  void work() {
    const IoBuffer buffer(detail::WORKER_BUFFER);
    const HashProgressFn serialised = [this](std::uint64_t n) {
      std::lock_guard lock(progress_mutex_);
      progress_(n);
    };
    const HashProgressFn& progress = progress_ ? serialised : HashProgressFn{};
    for (std::optional<Job> job = next_job(); job; job = next_job()) {
      HashedFile done = hash_one(job->seq, job->file, buffer.bytes(), progress);
      std::lock_guard lock(mutex_);
      results_.emplace_back(job->seq, std::move(done));
    }
  }

  // Another worker failed: the others take no more files.
  void give_up() { failed_ = true; }

  std::vector<std::pair<std::size_t, HashedFile>> take_results() { return std::move(results_); }

 private:
  std::optional<Job> next_job() {
    std::lock_guard lock(mutex_);
    if (failed_) return std::nullopt;
    std::optional<ClientFile> file = walk_.next();
    if (!file) return std::nullopt;
    return Job{seq_++, std::move(*file)};
  }

  // Hashes one file, and copies it and writes its chunk index as asked.
  HashedFile hash_one(std::size_t seq, const ClientFile& file, std::span<std::byte> buffer,
                      const HashProgressFn& progress) const {
    HashedFile done{file.rel, file.full, {}, 0, {}, {}, {}, {}};
    try {
      std::unique_ptr<ChunkIndexBuilder> chunks;
      const bool indexed = wants_index(done.full);
      // A fresh index for each read of the file: a second read starts it again.
      const auto index_chunks = [&]() -> BytesFn {
        chunks = indexed ? std::make_unique<ChunkIndexBuilder>() : nullptr;
        if (!chunks) return {};
        return [builder = chunks.get()](std::span<const std::byte> bytes) { builder->add(bytes); };
      };
      FileDigest digest;
      bool copy = !copying_.into.empty();
      bool progress_told = false;
      if (copy && copying_.published) {
        const fs::path candidate = copying_.published(file);
        if (!candidate.empty()) {
          // Compared with the very bytes hashed, so the file found holds exactly what the digest says.
          FileComparison same(candidate);
          const BytesFn index = index_chunks();
          digest = sha256_file_digest(done.full, progress, buffer, [&](std::span<const std::byte> bytes) {
            same.next(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (index) index(bytes);
          });
          if (same.matches()) {
            done.published = candidate;
            copy = false;
          } else {
            done.unlike = candidate;
          }
          progress_told = true;
        }
      }
      if (copy) {
        done.copy = copying_.into / std::to_string(seq);
        digest = copy_hashing(done.full, done.copy, progress_told ? HashProgressFn{} : progress, buffer, index_chunks(),
                              copying_.perms);
      } else if (done.published.empty()) {
        digest = sha256_file_digest(done.full, progress, buffer, index_chunks());
      }
      done.sha256 = std::move(digest.sha256);
      done.size = digest.size;
      if (!indexing_.into.empty() && done.size >= indexing_.min_size) {
        if (!chunks)
          throw Error("'" + path_to_utf8(done.full) + "' changed while it was being published; publish again");
        done.chunk_index = indexing_.into / std::to_string(seq);
        // Written as the copies are, with no flush to disk: the caller moves it into place
        // later, and a flush here waits behind all the writeback in flight (over a second
        // each, measured, while the copies of a large release are being written back).
        const std::string index = write_chunk_index(chunks->finish());
        CopySink sink(done.chunk_index);
        sink.write(std::as_bytes(std::span(index)));
        sink.close();
        set_permissions(done.chunk_index, indexing_.perms);
      }
      if (copying_.place) copying_.place(done);
    } catch (const Error&) {
      throw_if_dangling_link(file.full);
      throw;
    }
    return done;
  }

  // Decided before reading from the size the file has then; checked against the bytes read.
  bool wants_index(const fs::path& file) const {
    if (indexing_.into.empty()) return false;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(long_path(file), ec);
    return !ec && size >= indexing_.min_size;
  }

  FileWalk& walk_;
  const HashProgressFn& progress_;
  const Copying copying_;
  const ChunkIndexing indexing_;
  std::mutex progress_mutex_;
  std::mutex mutex_;  // guards the walk, `seq_` and the results
  std::size_t seq_ = 0;
  std::atomic<bool> failed_{false};
  std::vector<std::pair<std::size_t, HashedFile>> results_;
};

}  // namespace

std::vector<HashedFile> hash_client_files(const fs::path& root, const std::vector<std::string>& ignore_patterns,
                                          const HashProgressFn& progress, const Copying& copying,
                                          const ChunkIndexing& indexing) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  FileWalk walk = iter_files(root, ignore_patterns);
  HashingRun run(walk, progress, copying, indexing);
  // One job per core, each a worker taking files until the walk ends; the first failure (the
  // walk's or a file's) stops the others before their next file and is thrown.
  run_workers(cores, {.count = cores,
                      .run = [&run](std::size_t, std::size_t) { run.work(); },
                      .on_failure = [&run] { run.give_up(); }});
  std::vector<std::pair<std::size_t, HashedFile>> results = run.take_results();

  // In walk order, so that for a repeated rel the later file replaces the earlier one.
  std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, HashedFile> by_rel;
  for (auto& [s, file] : results) by_rel.insert_or_assign(file.rel, std::move(file));
  std::vector<HashedFile> files;
  files.reserve(by_rel.size());
  for (auto& [rel, file] : by_rel) files.push_back(std::move(file));
  return files;
}

Json manifest_of(const std::vector<HashedFile>& files, std::string_view app_name, std::string_view launch_exe) {
  JsonObject entries;
  for (const HashedFile& f : files) {
    JsonObject entry;
    entry["sha256"] = sha256_to_hex(f.sha256);
    entry["size"] = f.size;
    entries[f.rel] = std::move(entry);
  }
  JsonObject doc;
  doc["app_name"] = app_name;
  doc["version"] = compute_version(entries);
  doc["files"] = std::move(entries);
  doc["launch_exe"] = launch_exe;
  doc["schema"] = SCHEMA_VERSION;
  return doc;
}

}  // namespace patchlib
