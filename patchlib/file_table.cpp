// The compact table of a manifest's files.
#include "patchlib/file_table.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

#include "patchlib/error.hpp"

namespace patchlib {

namespace {

std::optional<std::uint64_t> whole_number(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

// The size and digest of an entry, each where it has the form the updater reads.
FileEntry read_entry(std::string_view rel, const Json& entry) {
  FileEntry e;
  e.rel = rel;
  const JsonObject* obj = entry.if_object();
  if (obj == nullptr) return e;
  const Json* sha = obj->if_contains("sha256");
  if (sha != nullptr && sha->is_string()) e.sha256 = sha256_from_hex(sha->get_string());
  e.size = whole_number(obj->if_contains("size"));
  return e;
}

}  // namespace

void FileTable::put(std::string_view rel, const Json& entry) {
  const FileEntry read = read_entry(rel, entry);
  const bool ordinary = entry.is_object() && entry.get_object().size() == 2 && read.sha256 && read.size;

  if (2 * (rows_.size() + 1) > slots_.size()) grow_slots();
  const std::size_t slot = slot_of(rel);
  const bool known = slots_[slot] != 0;
  if (!known && rows_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
    throw Error("a manifest lists more than 4,294,967,294 files");
  const std::size_t at = known ? slots_[slot] - 1 : rows_.size();
  Row row{};
  row.key_offset = known ? rows_[at].key_offset & ~IRREGULAR : keys_.size();
  if (ordinary) {
    row.size = *read.size;
    row.digest = *read.sha256;
    irregular_.erase(at);
  } else {
    row.key_offset |= IRREGULAR;
    // Copied onto the heap: `entry` may live in a parser's scratch memory.
    irregular_.insert_or_assign(at, Json(entry, boost::json::storage_ptr()));
  }
  if (known) {
    rows_[at] = row;
    return;
  }
  keys_.append(rel);
  rows_.push_back(row);
  slots_[slot] = static_cast<std::uint32_t>(rows_.size());
}

void FileTable::clear() { *this = FileTable(); }

std::string_view FileTable::rel(std::size_t i) const {
  const std::uint64_t begin = rows_[i].key_offset & ~IRREGULAR;
  const std::uint64_t end = i + 1 < rows_.size() ? rows_[i + 1].key_offset & ~IRREGULAR : keys_.size();
  return {keys_.data() + begin, static_cast<std::size_t>(end - begin)};
}

FileEntry FileTable::operator[](std::size_t i) const {
  const Row& row = rows_[i];
  if (row.key_offset & IRREGULAR) {
    const Json& value = irregular_.at(i);
    FileEntry e = read_entry(rel(i), value);
    e.irregular = &value;
    return e;
  }
  return FileEntry{rel(i), row.size, row.digest, nullptr};
}

std::size_t FileTable::find(std::string_view rel) const {
  if (slots_.empty()) return npos;
  const std::uint32_t row = slots_[slot_of(rel)];
  return row == 0 ? npos : row - 1;
}

std::size_t FileTable::slot_of(std::string_view rel) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(rel)&mask;; slot = (slot + 1) & mask) {
    const std::uint32_t row = slots_[slot];
    if (row == 0 || this->rel(row - 1) == rel) return slot;
  }
}

void FileTable::grow_slots() {
  slots_.assign(std::max<std::size_t>(16, 2 * slots_.size()), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::size_t slot = std::hash<std::string_view>{}(rel(i)) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

std::vector<std::size_t> FileTable::sorted_positions() const {
  std::vector<std::size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // string_view compares bytes as unsigned char, which is code point order for UTF-8.
  const auto by_rel = [this](std::size_t a, std::size_t b) { return rel(a) < rel(b); };
  // A table read from a canonical file is in order already: one pass confirms it.
  if (!std::is_sorted(order.begin(), order.end(), by_rel)) std::sort(order.begin(), order.end(), by_rel);
  return order;
}

}  // namespace patchlib
