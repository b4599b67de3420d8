// Fuzz target: the strict chunk index reader on hostile bytes, and the delta plan over what it
// accepts. An accepted index must write back to the same bytes, and any plan must put together
// exactly the new file's bytes from `from` on, each piece inside the file it reads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "patcher/engine/delta_plan.hpp"
#include "patchlib/chunk_index.hpp"
#include "patchlib/error.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_plan(const patchlib::ChunkIndex& wanted, const patchlib::ChunkIndex& old, std::uint64_t from) {
  std::uint64_t at = from;
  for (const patcher::DeltaPiece& p : patcher::plan_delta(wanted, old, from)) {
    check(p.at == at && p.length > 0);
    if (p.old_at) check(*p.old_at + p.length <= old.total_size);
    at += p.length;
  }
  check(at == std::max(from, wanted.total_size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  patchlib::ChunkIndex index;
  try {
    index = patchlib::read_chunk_index(bytes);
  } catch (const patchlib::Error&) {
    return 0;
  }
  check(patchlib::write_chunk_index(index) == bytes);
  // The index against itself, against a copy with its halves swapped, and continued midway.
  patchlib::ChunkIndex swapped = index;
  const std::size_t half = swapped.entries.size() / 2;
  std::rotate(swapped.entries.begin(), swapped.entries.begin() + static_cast<std::ptrdiff_t>(half),
              swapped.entries.end());
  check_plan(index, index, 0);
  check_plan(index, swapped, 0);
  check_plan(swapped, index, index.total_size / 3);
  return 0;
}
