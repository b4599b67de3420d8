// Repair's hashing: the files to check go to one worker per core (patchlib::run_workers),
// largest first, so that a big archive starts at once instead of holding up the end of the run.
#include "patcher/engine/verify.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/rel_path.hpp"
#include "patchlib/error.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/sha256_file.hpp"
#include "patchlib/worker_pool.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

struct Candidate {
  std::string_view rel;
  patchlib::Sha256Digest sha256;
  std::uint64_t size;
};

// One hashing run over `files`; `damaged` receives a flag per file.
class HashingRun {
 public:
  HashingRun(fs::path dir, const std::vector<Candidate>& files, const ProgressFn& progress)
      : dir_(std::move(dir)), files_(files), progress_(progress), order_(files.size()), damaged_(files.size(), 0) {
    for (const Candidate& f : files_) total_ += f.size;
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [this](std::size_t a, std::size_t b) { return files_[a].size > files_[b].size; });
  }

  std::vector<char> run() {
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    // One read buffer per thread, made by its first file.
    std::vector<std::vector<std::byte>> buffers(std::min(threads, order_.size()));
    patchlib::run_workers(threads, {.count = order_.size(), .run = [&](std::size_t k, std::size_t worker) {
                                      std::vector<std::byte>& buffer = buffers[worker];
                                      if (buffer.empty()) buffer.resize(patchlib::IO_BLOCK);
                                      hash(order_[k], buffer);
                                    }});
    if (progress_ && last_ != nullptr && (reported_ != total_ || !reported_any_))
      progress_(last_->rel, last_->size, last_->size, total_, total_);
    return std::move(damaged_);
  }

 private:
  void hash(std::size_t index, std::vector<std::byte>& buffer) {
    const Candidate& file = files_[index];
    const fs::path path = local_path(dir_, file.rel);
    std::uint64_t done = 0;
    try {
      const std::string digest = patchlib::sha256_file(
          path,
          [&](std::uint64_t n) {
            const std::uint64_t before = std::min(done, file.size);
            done += n;
            account(file, std::min(done, file.size) - before, std::min(done, file.size));
          },
          buffer);
      damaged_[index] = patchlib::sha256_from_hex(digest) != file.sha256;
      // A file that shrank since it was sized still accounts for its listed size.
      if (done < file.size) account(file, file.size - done, file.size);
    } catch (const patchlib::Error&) {
      // The one tolerated failure: a file deleted since the plan sized it is damaged like any
      // other and is fetched again. Anything else (no permission, a read error) ends the run.
      std::error_code ec;
      if (fs::exists(patchlib::long_path(path), ec) || ec) throw;
      damaged_[index] = 1;
      if (done < file.size) account(file, file.size - done, file.size);
    }
  }

  // Adds `bytes` to the bytes hashed; reports after each MiB, one call at a time.
  void account(const Candidate& file, std::uint64_t bytes, std::uint64_t file_done) {
    std::lock_guard lock(mutex_);
    done_ += bytes;
    last_ = &file;
    if (!progress_ || done_ - reported_ < patchlib::IO_BLOCK) return;
    reported_ = done_;
    reported_any_ = true;
    progress_(file.rel, file_done, file.size, done_, total_);
  }

  const fs::path dir_;
  const std::vector<Candidate>& files_;
  const ProgressFn& progress_;
  std::vector<std::size_t> order_;  // indices into files_, largest first
  std::vector<char> damaged_;       // written by one thread per file, read after the join
  std::uint64_t total_ = 0;
  std::mutex mutex_;  // guards what follows
  std::uint64_t done_ = 0;
  std::uint64_t reported_ = 0;
  bool reported_any_ = false;
  const Candidate* last_ = nullptr;
};

}  // namespace

std::vector<std::string> verify_installed(UpdatePlan& plan, const LogFn& log, const ProgressFn& progress) {
  const patchlib::FileTable& files = plan.remote.files;
  const std::unordered_set<std::string_view> needed(plan.need.begin(), plan.need.end());
  // A file the plan needs is fetched whatever its bytes: hashing it would change nothing.
  std::vector<Candidate> candidates;
  for (const patchlib::FileEntry member : files) {
    if (needed.contains(member.rel)) continue;
    candidates.push_back({member.rel, *member.sha256, *member.size});
  }
  log("校驗 " + std::to_string(candidates.size()) + " 個檔案…");
  const std::vector<char> damaged = HashingRun(install_dir(), candidates, progress).run();

  std::vector<std::string> found;
  std::unordered_set<std::string_view> damaged_set;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!damaged[i]) continue;
    found.emplace_back(candidates[i].rel);
    damaged_set.insert(candidates[i].rel);
    plan.total += candidates[i].size;
  }
  if (found.empty()) return found;
  std::vector<std::string> need;
  need.reserve(plan.need.size() + found.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    if (needed.contains(files.rel(i)) || damaged_set.contains(files.rel(i))) need.emplace_back(files.rel(i));
  plan.need = std::move(need);
  return found;
}

}  // namespace patcher
