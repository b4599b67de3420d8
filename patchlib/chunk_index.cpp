// Encoding and strict decoding of chunk indexes.
//
// The format, all integers little-endian, 52 bytes of header then 20 bytes per chunk:
//
//   offset  size  field
//        0     8  magic "QVCHUNKS"
//        8     4  format version, 1
//       12     4  chunk hash: 2 = XXH3-128 (seed 0), in its canonical 16 bytes
//       16     4  chunker minimum length, 16384
//       20     4  chunker average length, 65536
//       24     4  chunker maximum length, 262144
//       28     8  the seed of the chunker's gear table (SplitMix64), 0x6765617274626C31
//       36     8  the file's total size in bytes
//       44     8  entry count N
//       52  20*N  per chunk, in file order: its length (4 bytes), then its hash (16 bytes)
//
// Every chunk but the last is 16384 to 262144 bytes long, the last 1 to 262144; the lengths add
// up to the total size; an empty file has no entries. The file ends after the last entry. A
// reader that meets other parameters must not reuse the chunks: its own boundaries would differ.
#include "patchlib/chunk_index.hpp"

#include <cassert>
#include <cstring>

#include "patchlib/chunker.hpp"
#include "patchlib/error.hpp"

namespace patchlib {

namespace {

constexpr std::string_view MAGIC = "QVCHUNKS";
constexpr std::uint32_t VERSION = 1;
constexpr std::uint32_t HASH_XXH3_128 = 2;  // 1 was never published
constexpr std::size_t HEADER_SIZE = 52;
constexpr std::size_t ENTRY_SIZE = 4 + sizeof(ChunkHash);

template <typename T>
void put(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

template <typename T>
T get(std::string_view bytes, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<T>(static_cast<unsigned char>(bytes[at + i])) << (8 * i));
  return value;
}

[[noreturn]] void refuse(const std::string& why) { throw Error("invalid chunk index: " + why); }

}  // namespace

std::string write_chunk_index(const ChunkIndex& index) {
  std::string out;
  out.reserve(HEADER_SIZE + ENTRY_SIZE * index.entries.size());
  out += MAGIC;
  put(out, VERSION);
  put(out, HASH_XXH3_128);
  put(out, CHUNK_MIN);
  put(out, CHUNK_AVG);
  put(out, CHUNK_MAX);
  put(out, GEAR_SEED);
  put(out, index.total_size);
  put(out, std::uint64_t{index.entries.size()});
  std::uint64_t sum = 0;
  for (const ChunkEntry& e : index.entries) {
    put(out, e.length);
    out.append(reinterpret_cast<const char*>(e.hash.data()), e.hash.size());
    sum += e.length;
  }
  assert(sum == index.total_size);
  (void)sum;
  return out;
}

std::uint64_t max_chunk_index_size(std::uint64_t file_size) {
  // Every chunk but the last is at least CHUNK_MIN long.
  return HEADER_SIZE + ENTRY_SIZE * (file_size / CHUNK_MIN + 1);
}

ChunkIndex read_chunk_index(std::string_view bytes) {
  if (bytes.size() < HEADER_SIZE)
    refuse("truncated header (" + std::to_string(bytes.size()) + " of " + std::to_string(HEADER_SIZE) + " bytes)");
  if (bytes.substr(0, MAGIC.size()) != MAGIC) refuse("bad magic");
  if (const auto v = get<std::uint32_t>(bytes, 8); v != VERSION) refuse("unknown version " + std::to_string(v));
  if (const auto h = get<std::uint32_t>(bytes, 12); h != HASH_XXH3_128)
    refuse("unknown chunk hash " + std::to_string(h));
  if (get<std::uint32_t>(bytes, 16) != CHUNK_MIN || get<std::uint32_t>(bytes, 20) != CHUNK_AVG ||
      get<std::uint32_t>(bytes, 24) != CHUNK_MAX || get<std::uint64_t>(bytes, 28) != GEAR_SEED)
    refuse("made with other chunker parameters");

  ChunkIndex index;
  index.total_size = get<std::uint64_t>(bytes, 36);
  const auto count = get<std::uint64_t>(bytes, 44);
  // Checked against the bytes present before anything is allocated, so a hostile count cannot
  // ask for more memory than the input's own size.
  const std::size_t room = (bytes.size() - HEADER_SIZE) / ENTRY_SIZE;
  if (count > room) refuse(std::to_string(count) + " entries declared, room for " + std::to_string(room));
  if (bytes.size() != HEADER_SIZE + count * ENTRY_SIZE) refuse("bytes left over after the last entry");

  index.entries.resize(count);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = HEADER_SIZE + i * ENTRY_SIZE;
    ChunkEntry& e = index.entries[i];
    e.length = get<std::uint32_t>(bytes, at);
    const bool last = i + 1 == count;
    if (e.length > CHUNK_MAX || e.length == 0 || (!last && e.length < CHUNK_MIN))
      refuse("chunk " + std::to_string(i) + " is " + std::to_string(e.length) + " bytes long");
    std::memcpy(e.hash.data(), bytes.data() + at + 4, e.hash.size());
    sum += e.length;  // at most 2^18 per entry and far fewer than 2^40 entries: no overflow
  }
  if (sum != index.total_size)
    refuse("chunk lengths add up to " + std::to_string(sum) + " bytes, not the total " +
           std::to_string(index.total_size));
  return index;
}

}  // namespace patchlib
