// The manifest builder. The caller's thread walks the folder and feeds a small bounded queue, so
// the walk stays lazy and memory stays flat however many files there are; workers hash (and
// copy) files in parallel. Every result carries the walk's sequence number and the results are
// put in order of it afterwards, so the document never depends on which worker finished first.
#include "patchlib/builder.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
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
#include "patchlib/io_buffer.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/walk.hpp"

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
  fs::permissions(file, *perms, ec);
  if (ec) throw_file_error("cannot set the permissions of", file, ec);
}

// A symbolic link whose target is gone fails to open with "No such file or directory", which
// reads as if the client file itself were missing: say what it is and where it points.
void throw_if_dangling_link(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return;
  if (fs::status(path, ec).type() != fs::file_type::not_found) return;
  const fs::path target = fs::read_symlink(path, ec);
  if (ec) return;
  throw Error("cannot open '" + path_to_utf8(path) + "': a symbolic link to '" + path_to_utf8(target) +
              "', which does not exist");
}

// The work queue and everything the workers share, behind one mutex.
class HashingPool {
 public:
  HashingPool(std::size_t workers, const HashProgressFn& progress, const Copying& copying,
              const ChunkIndexing& indexing)
      : progress_(progress), copying_(copying), indexing_(indexing), capacity_(2 * workers) {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~HashingPool() { join_all(); }

  // Waits for room; false once a failure has stopped the work.
  bool push(Job job) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < capacity_ || failure_; });
    if (failure_) return false;
    queue_.push_back(std::move(job));
    ready_.notify_one();
    return true;
  }

  // Lets the workers drain the queue and waits for them; then throws the first failure.
  std::vector<std::pair<std::size_t, HashedFile>> finish() {
    join_all();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::move(results_);
  }

  // Stops the work, for a failure outside the workers (the walk).
  void abandon(std::exception_ptr e) {
    fail(std::move(e));
    finish();
  }

 private:
  void join_all() noexcept {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  void fail(std::exception_ptr e) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(e);
    queue_.clear();
    room_.notify_all();
    ready_.notify_all();
  }

  void work() {
    const IoBuffer buffer(detail::WORKER_BUFFER);
    const HashProgressFn serialised = [this](std::uint64_t n) {
      std::lock_guard lock(progress_mutex_);
      progress_(n);
    };
    for (;;) {
      std::optional<Job> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || closed_ || failure_; });
        if (failure_ || queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
      }
      try {
        HashedFile done = hash_one(job->seq, job->file, buffer.bytes(), progress_ ? serialised : HashProgressFn{});
        std::lock_guard lock(mutex_);
        results_.emplace_back(job->seq, std::move(done));
      } catch (...) {
        fail(std::current_exception());
        return;
      }
    }
  }

  // Hashes one file, and copies it and writes its chunk index as asked.
  HashedFile hash_one(std::size_t seq, const ClientFile& file, std::span<std::byte> buffer,
                      const HashProgressFn& progress) {
    HashedFile done{file.rel, file.full, "", 0, {}, {}, {}, {}};
    try {
      std::unique_ptr<ChunkIndexBuilder> chunks;
      const bool indexed = wants_index(done.full);
      // A fresh index for each read of the file: a second read starts it again.
      const auto index_chunks = [&]() -> ChunkFn {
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
          const ChunkFn index = index_chunks();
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
    const std::uintmax_t size = fs::file_size(file, ec);
    return !ec && size >= indexing_.min_size;
  }

  const HashProgressFn& progress_;
  const Copying copying_;
  const ChunkIndexing indexing_;
  const std::size_t capacity_;
  std::mutex progress_mutex_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a job was queued, or the queue closed or failed
  std::condition_variable room_;   // a job was taken, or the work failed
  std::deque<Job> queue_;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::vector<std::pair<std::size_t, HashedFile>> results_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::vector<HashedFile> hash_client_files(const fs::path& root, const std::vector<std::string>& ignore_patterns,
                                          const HashProgressFn& progress, const Copying& copying,
                                          const ChunkIndexing& indexing) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  HashingPool pool(cores, progress, copying, indexing);
  std::size_t seq = 0;
  try {
    FileWalk walk = iter_files(root, ignore_patterns);
    for (const ClientFile& file : walk)
      if (!pool.push({seq++, file})) break;
  } catch (...) {
    pool.abandon(std::current_exception());  // throws the walk's error (or an earlier one)
  }
  std::vector<std::pair<std::size_t, HashedFile>> results = pool.finish();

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
    entry["sha256"] = f.sha256;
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

Json build_manifest(const fs::path& root, const std::vector<std::string>& ignore_patterns, std::string_view app_name,
                    std::string_view launch_exe, const HashProgressFn& progress) {
  return manifest_of(hash_client_files(root, ignore_patterns, progress), app_name, launch_exe);
}

}  // namespace patchlib
