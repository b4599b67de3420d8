// The room an update needs, told in the one line a full disk is reported with.
#include "patcher/engine/disk_space.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "patcher/engine/file_probe.hpp"
#include "patcher/engine/step_texts.hpp"
#include "patchlib/json.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

// A generous bound on the bytes one file adds to the local state: its name, its 64 hex digits,
// its size and the JSON around them take about 110 bytes beside the name.
constexpr std::uint64_t LOCAL_STATE_BYTES_PER_FILE = 160;

// The local state is written whole beside the old one before it takes its place. The head is
// written as it stands (its `files` member empty), the entries estimated without writing them.
std::uint64_t local_state_copy(const UpdatePlan& plan) {
  std::uint64_t bytes = patchlib::dump_json_bytes(plan.remote.head).size();
  const patchlib::FileTable& files = plan.remote.files;
  for (std::size_t i = 0; i < files.size(); ++i) bytes += files.rel(i).size() + LOCAL_STATE_BYTES_PER_FILE;
  return bytes;
}

}  // namespace

std::uint64_t space_needed(const fs::path& dir, const UpdatePlan& plan) {
  const patchlib::FileTable& files = plan.remote.files;
  FileProbe parts(dir);
  std::uint64_t written = 0;
  for (const std::string& rel : plan.need) {
    const std::size_t at = files.find(rel);
    if (at == patchlib::FileTable::npos) continue;  // apply_update refuses it before any download
    const std::uint64_t size = files[at].size.value_or(0);
    const std::optional<std::uint64_t> held = parts.file_size_if_present(rel + ".part");
    written += held && *held <= size ? size - *held : size;
  }
  written += local_state_copy(plan);
  return written + std::max(SPACE_MARGIN, written / 100);
}

NoRoom no_room(const fs::path& dir, const UpdatePlan& plan) {
  return NoRoom(no_room_line(space_needed(dir, plan), patchlib::path_to_utf8(dir), free_space(dir)));
}

void check_disk_space(const fs::path& dir, const UpdatePlan& plan) {
  if (plan.need.empty()) return;
  const std::uint64_t need = space_needed(dir, plan);
  const std::uint64_t free = free_space(dir);
  if (free < need) throw NoRoom(no_room_line(need, patchlib::path_to_utf8(dir), free));
}

bool is_disk_full(const std::exception& failure) {
  if (const auto* file = dynamic_cast<const patchlib::FileError*>(&failure)) return means_disk_full(file->code);
  if (const auto* fs_call = dynamic_cast<const fs::filesystem_error*>(&failure))
    return means_disk_full(fs_call->code());
  return false;
}

}  // namespace patcher
