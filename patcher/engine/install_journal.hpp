// What an unfinished update has done: the files it verified and placed, recorded as it goes, so
// that the next run fetches none of them again, and the bytes each ".part" holds, so that it is
// never continued with another release's. The local state alone still means
// "this release is whole"; the journal only adds files to what it records.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "patchlib/file_table.hpp"
#include "patchlib/sha256.hpp"

namespace patcher {

/// What the install folder's journal holds.
struct JournalRecords {
  /// The files placed, as manifest entries (`sha256`, `size`), a later record of a path
  /// replacing an earlier one.
  patchlib::FileTable placed;
  /// For each path whose download began, the digest of the bytes its ".part" is being filled
  /// with (the last one begun).
  std::unordered_map<std::string, patchlib::Sha256Digest> parts;
};

/// The records of the install folder's journal: none when there is no journal. Reading stops
/// at the first line that is not a whole record (the last one of a killed run may be cut), and
/// passes over a path that breaks the path rule.
JournalRecords read_install_journal(const std::filesystem::path& dir);

/// Removes the journal, once the local state records everything it held. Never throws.
void remove_install_journal(const std::filesystem::path& dir) noexcept;

/// Records the files an update places, each line appended only once the file's bytes have
/// reached the storage device (flush_files), so that a power cut never leaves a record of bytes
/// that are not there. Records are written in batches every second by a thread of its own
/// and when the journal is closed. A journal that cannot be written records nothing and fails
/// nothing: the files are then fetched again by the next run, as without a journal.
class InstallJournal {
 public:
  explicit InstallJournal(const std::filesystem::path& dir);
  InstallJournal(const InstallJournal&) = delete;
  InstallJournal& operator=(const InstallJournal&) = delete;
  /// close().
  ~InstallJournal();

  /// The ".part" of `rel` is being filled with the `size` bytes of `sha256`, so that a later run
  /// never continues it with the bytes of another. Called from any thread.
  void begun(const std::string& rel, const patchlib::Sha256Digest& sha256, std::uint64_t size);

  /// `dest` (the file of `rel`) now holds the `size` bytes of `sha256`. Called from any thread.
  void placed(const std::string& rel, const patchlib::Sha256Digest& sha256, std::uint64_t size,
              const std::filesystem::path& dest);

  /// Records what is still waiting, stops the thread and closes the journal, so it can be removed.
  void close() noexcept;

  /// After close(): the `dest` of each file that reached the storage device for its record, so
  /// the flush before the local state need not wait for them again.
  const std::vector<std::filesystem::path>& flushed() const { return flushed_; }

 private:
  struct Placed {
    bool part;  // a download begun, not a file placed (no `dest`)
    std::string rel;
    patchlib::Sha256Digest sha256;
    std::uint64_t size;
    std::filesystem::path dest;
  };
  void run();
  void write(std::vector<Placed> batch) noexcept;

  std::filesystem::path path_;
  std::ofstream out_;  // opened with the first batch: a run that places nothing leaves no journal
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Placed> waiting_;
  std::vector<std::filesystem::path> flushed_;  // the writer thread's until close()
  bool closing_ = false;
  std::thread writer_;
};

}  // namespace patcher
