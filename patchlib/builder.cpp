// The manifest builder. Workers on every core take the files of the walk one at a time, so the
// walk stays lazy and memory stays flat however many files there are, and hash (and copy) them
// in parallel. Every result carries the walk's sequence number and the results are put in order
// of it afterwards, so the document never depends on which worker finished first.
#include "patchlib/builder.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "patchlib/chunk_file.hpp"
#include "patchlib/copy_sink.hpp"
#include "patchlib/error.hpp"
#include "patchlib/io_buffer.hpp"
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

// What the workers share: the walk, taken one file at a time, and the results.
class HashingRun {
 public:
  HashingRun(FileWalk& walk, const HashProgressFn& progress, const fs::path& copy_into, const ChunkIndexing& indexing)
      : walk_(walk), progress_(progress), copy_into_(copy_into), indexing_(indexing) {}

  // One worker: the walk's next file until there is none, or another worker failed.
  void work() {
    const IoBuffer buffer(detail::WORKER_BUFFER);
    const HashProgressFn serialised = [this](std::uint64_t n) {
      std::lock_guard lock(progress_mutex_);
      progress_(n);
    };
    const HashProgressFn& progress = progress_ ? serialised : HashProgressFn{};
    for (std::optional<Job> job = next_job(); job; job = next_job()) {
      HashedFile done = hash(*job, progress, buffer);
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

  HashedFile hash(const Job& job, const HashProgressFn& progress, const IoBuffer& buffer) const {
    HashedFile done{job.file.rel, job.file.full, {}, 0, {}, {}};
    std::optional<ChunkIndexBuilder> chunks;
    if (wants_index(done.full)) chunks.emplace();
    const ChunkFn on_chunk =
        chunks ? ChunkFn([&chunks](std::span<const std::byte> bytes) { chunks->add(bytes); }) : ChunkFn{};
    FileDigest digest;
    if (copy_into_.empty()) {
      digest = sha256_file_digest(done.full, progress, buffer.bytes(), on_chunk);
    } else {
      done.copy = copy_into_ / std::to_string(job.seq);
      digest = copy_hashing(done.full, done.copy, progress, buffer.bytes(), on_chunk);
    }
    done.sha256 = std::move(digest.sha256);
    done.size = digest.size;
    if (!indexing_.into.empty() && done.size >= indexing_.min_size) {
      if (!chunks) throw Error("'" + path_to_utf8(done.full) + "' changed while it was being published; publish again");
      done.chunk_index = indexing_.into / std::to_string(job.seq);
      // Written as the copies are, with no flush to disk: the caller moves it into place
      // later, and a flush here waits behind all the writeback in flight (over a second
      // each, measured, while the copies of a large release are being written back).
      const std::string index = write_chunk_index(chunks->finish());
      CopySink sink(done.chunk_index);
      sink.write(std::as_bytes(std::span(index)));
      sink.close();
    }
    return done;
  }

  // Decided before reading from the size the file has then; checked against the bytes read.
  bool wants_index(const fs::path& file) const {
    if (indexing_.into.empty()) return false;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return !ec && size >= indexing_.min_size;
  }

  FileWalk& walk_;
  const HashProgressFn& progress_;
  const fs::path copy_into_;
  const ChunkIndexing indexing_;
  std::mutex progress_mutex_;
  std::mutex mutex_;  // guards the walk, `seq_` and the results
  std::size_t seq_ = 0;
  std::atomic<bool> failed_{false};
  std::vector<std::pair<std::size_t, HashedFile>> results_;
};

}  // namespace

std::vector<HashedFile> hash_client_files(const fs::path& root, const std::vector<std::string>& ignore_patterns,
                                          const HashProgressFn& progress, const fs::path& copy_into,
                                          const ChunkIndexing& indexing) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  FileWalk walk = iter_files(root, ignore_patterns);
  HashingRun run(walk, progress, copy_into, indexing);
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
