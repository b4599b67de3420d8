// The two rules for files in use, over whatever file_holders the caller gives.
#include "patcher/engine/files_in_use.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "patcher/engine/plan.hpp"
#include "patcher/engine/rel_path.hpp"
#include "patcher/engine/step_texts.hpp"
#include "patchlib/error.hpp"

namespace fs = std::filesystem;

namespace patcher {

void refuse_while_game_runs(const fs::path& dir, const patchlib::ManifestDoc& remote, const FileHoldersFn& holders) {
  if (!holders({local_path(dir, launch_exe_of(remote))}).empty()) throw patchlib::Error(std::string(GAME_RUNNING));
}

LanePlaceFn wait_while_held(PlaceFn place, std::string rel, FileHoldersFn holders) {
  return [place = std::move(place), rel = std::move(rel), holders = std::move(holders)](
             const fs::path& part, const fs::path& dest, const Transport& lane) {
    std::chrono::duration<double> waited{0};
    std::chrono::duration<double> pause = HELD_FILE_FIRST_PAUSE;
    for (;;) {
      try {
        return place(part, dest);
      } catch (const FileHeld&) {
        if (waited >= HELD_FILE_PATIENCE) break;
      }
      const std::chrono::duration<double> next = std::min(pause, HELD_FILE_PATIENCE - waited);
      lane.sleep(next);
      waited += next;
      pause *= 2;
    }
    const std::vector<FileHolder> held_by = holders({dest, part});  // a scanner may hold either
    if (held_by.empty()) throw patchlib::Error(held_file_line(rel));
    throw patchlib::Error(held_file_line(rel, held_by.front().program, held_by.front().pid));
  };
}

}  // namespace patcher
