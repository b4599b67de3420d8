// The `files` of a manifest, held compactly: one 48-byte row and the path per file, where a JSON
// document of the same entries takes several hundred bytes, so a release of a million files is
// planned in a fraction of the memory its text takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "patchlib/json.hpp"
#include "patchlib/sha256.hpp"

namespace patchlib {

/// One entry of a table, as lent by it (valid while the table is unchanged).
struct FileEntry {
  std::string_view rel;
  /// The entry's `size`, when that is a whole number of at least 0.
  std::optional<std::uint64_t> size;
  /// The entry's `sha256`, when that is 64 lower-case hex digits.
  std::optional<Sha256Digest> sha256;
  /// The entry as parsed when it is anything but an object of just those two members in those
  /// forms (a manifest check reports what is wrong with it, and writing keeps it as it came);
  /// null for every ordinary entry.
  const Json* irregular = nullptr;
};

/// Entries in document order, found by path; a path put twice keeps the later value at the
/// place of the first, as a JSON object does.
class FileTable {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  /// Adds the entry `rel` with the JSON value `entry`, or replaces the entry of that path.
  void put(std::string_view rel, const Json& entry);
  void clear();

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  FileEntry operator[](std::size_t i) const;
  std::string_view rel(std::size_t i) const;
  /// The position of `rel`, or npos.
  std::size_t find(std::string_view rel) const;
  bool contains(std::string_view rel) const { return find(rel) != npos; }

  /// Positions in the order of the paths' code points, as canonical writing lists them.
  std::vector<std::size_t> sorted_positions() const;

  class Iterator {
   public:
    Iterator(const FileTable& table, std::size_t i) : table_(&table), i_(i) {}
    FileEntry operator*() const { return (*table_)[i_]; }
    Iterator& operator++() { return ++i_, *this; }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const FileTable* table_;
    std::size_t i_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, size()}; }

 private:
  // Paths are appended in the order rows are, so a row's path ends where the next one's begins.
  struct Row {
    std::uint64_t key_offset;  // IRREGULAR set: the entry is in irregular_, and size and digest unused
    std::uint64_t size;
    Sha256Digest digest;
  };
  static constexpr std::uint64_t IRREGULAR = std::uint64_t{1} << 63;

  std::size_t slot_of(std::string_view rel) const;
  void grow_slots();

  std::string keys_;                                 // every path, one after another
  std::vector<Row> rows_;                            // document order
  std::vector<std::uint32_t> slots_;                 // open addressing: 1 + row index, or 0 for a free slot
  std::unordered_map<std::size_t, Json> irregular_;  // by row
};

}  // namespace patchlib
