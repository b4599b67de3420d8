// The install journal: one line per record, "placed <sha256> <size> <path>" for a file in place,
// "part <sha256> <size> <path>" for a download begun.
#include "patcher/engine/install_journal.hpp"

#include <charconv>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>

#include "patcher/engine/flush_files.hpp"
#include "patchlib/error.hpp"
#include "patchlib/json.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/path_rule.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

// How long placed files wait before their records are written: about this much of a killed run
// is fetched again, and one flush covers every file placed meanwhile. Flushing as the files come
// also starts their writeback early: a first installation of 5,253 files took 3.16 s with a flush
// a second, 3.74 s with one every ten seconds (the last flush then writes back everything).
constexpr std::chrono::seconds BATCH_INTERVAL{1};

fs::path journal_path(const fs::path& dir) { return dir / patchlib::path_from_utf8(patchlib::INSTALL_JOURNAL_NAME); }

constexpr std::string_view PLACED = "placed ";
constexpr std::string_view PART = "part ";

// One record after its kind, or false for a line that is not one.
bool parse_record(std::string_view line, std::string_view& rel, patchlib::Sha256Digest& sha256, std::uint64_t& size) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const std::optional<patchlib::Sha256Digest> digest = patchlib::sha256_from_hex(line.substr(0, first));
  const std::size_t second = line.find(' ', first + 1);
  if (!digest || second == std::string_view::npos) return false;
  const std::string_view number = line.substr(first + 1, second - first - 1);
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), size);
  if (ec != std::errc() || end != number.data() + number.size() || number.empty()) return false;
  rel = line.substr(second + 1);
  sha256 = *digest;
  return !rel.empty();
}

}  // namespace

JournalRecords read_install_journal(const fs::path& dir) {
  JournalRecords records;
  std::ifstream in(patchlib::long_path(journal_path(dir)), std::ios::binary);
  if (!in) return records;
  std::string line;
  while (std::getline(in, line) && !in.eof()) {  // a last line without its newline was cut
    const std::string_view text = line;
    const bool part = text.starts_with(PART);
    if (!part && !text.starts_with(PLACED)) break;
    std::string_view rel;
    patchlib::Sha256Digest sha256;
    std::uint64_t size = 0;
    if (!parse_record(text.substr((part ? PART : PLACED).size()), rel, sha256, size)) break;
    if (!patchlib::meets_path_rule(rel)) continue;
    if (part) {
      records.parts.insert_or_assign(std::string(rel), sha256);
      continue;
    }
    patchlib::JsonObject entry;
    entry["sha256"] = patchlib::sha256_to_hex(sha256);
    entry["size"] = size;
    records.placed.put(rel, patchlib::Json(std::move(entry)));
  }
  return records;
}

void remove_install_journal(const fs::path& dir) noexcept {
  std::error_code ec;
  fs::remove(patchlib::long_path(journal_path(dir)), ec);
}

InstallJournal::InstallJournal(const fs::path& dir) : path_(journal_path(dir)), writer_([this] { run(); }) {}

InstallJournal::~InstallJournal() { close(); }

void InstallJournal::begun(const std::string& rel, const patchlib::Sha256Digest& sha256, std::uint64_t size) {
  const std::lock_guard lock(mutex_);
  waiting_.push_back({true, rel, sha256, size, {}});
}

void InstallJournal::placed(const std::string& rel, const patchlib::Sha256Digest& sha256, std::uint64_t size,
                            const fs::path& dest) {
  const std::lock_guard lock(mutex_);
  waiting_.push_back({false, rel, sha256, size, dest});
}

void InstallJournal::close() noexcept {
  {
    const std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
  }
  wake_.notify_all();
  writer_.join();
  out_.close();  // Windows removes no file that is open
}

void InstallJournal::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, BATCH_INTERVAL, [this] { return closing_; });
    std::vector<Placed> batch = std::exchange(waiting_, {});
    const bool last = closing_;
    lock.unlock();
    write(std::move(batch));
    if (last) return;
    lock.lock();
  }
}

void InstallJournal::write(std::vector<Placed> batch) noexcept {
  if (batch.empty()) return;
  try {
    if (!out_.is_open()) out_.open(patchlib::long_path(path_), std::ios::binary | std::ios::app);
    if (!out_) return;
    // A download begun claims nothing on the disk: its record needs no flush.
    std::vector<const Placed*> written;
    std::vector<fs::path> files;
    for (const Placed& p : batch)
      if (p.part)
        written.push_back(&p);
      else
        files.push_back(p.dest);
    try {
      if (!files.empty()) flush_files(files);
      for (const Placed& p : batch)
        if (!p.part) written.push_back(&p);
    } catch (const patchlib::Error&) {  // one by one, to find the ones that can be: only those are recorded
      for (const Placed& p : batch) try {
          if (p.part) continue;
          flush_files({p.dest});
          written.push_back(&p);
        } catch (const patchlib::Error&) {
        }
    }
    for (const Placed* p : written)
      if (!p->part) flushed_.push_back(p->dest);
    std::string lines;
    for (const Placed* p : written)
      lines.append(p->part ? PART : PLACED)
          .append(patchlib::sha256_to_hex(p->sha256))
          .append(" ")
          .append(std::to_string(p->size))
          .append(" ")
          .append(p->rel)
          .append("\n");
    out_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    out_.flush();
  } catch (...) {  // out of memory: these files are fetched again by the next run
  }
}

}  // namespace patcher
