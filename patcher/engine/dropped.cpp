// Which files of the previous release a new one drops.
#include "patcher/engine/dropped.hpp"

#include <system_error>

#include "patcher/engine/rel_path.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/name_key.hpp"
#include "patchlib/path_rule.hpp"

namespace fs = std::filesystem;

namespace patcher {

ListedFiles::ListedFiles(fs::path dir, const patchlib::FileTable& files) : dir_(std::move(dir)), files_(files) {}

bool ListedFiles::lists(std::string_view rel) const {
  if (files_.contains(rel)) return true;
  if (!folded_) {
    for (std::size_t i = 0; i < files_.size(); ++i)
      by_folded_.emplace(patchlib::folded_name(files_.rel(i)), files_.rel(i));
    folded_ = true;
  }
  const auto [first, last] = by_folded_.equal_range(patchlib::folded_name(rel));
  if (first == last) return false;
  const fs::path path = local_path(dir_, rel);
  for (auto it = first; it != last; ++it) {
    std::error_code ec;
    if (fs::equivalent(patchlib::long_path(path), patchlib::long_path(local_path(dir_, it->second)), ec) && !ec)
      return true;
  }
  return false;
}

std::vector<std::string> dropped_on_disk(const fs::path& dir, const ListedFiles& listed,
                                         const patchlib::FileTable* recorded, const OwnFiles& own) {
  std::vector<std::string> out;
  if (recorded == nullptr) return out;
  for (std::size_t i = 0; i < recorded->size(); ++i) {
    const std::string_view rel = recorded->rel(i);
    if (listed.has_key(rel) || !patchlib::meets_path_rule(rel) || own.is_updater(rel) || own.touched_by(rel)) continue;
    std::error_code ec;
    if (!fs::exists(patchlib::long_path(local_path(dir, rel)), ec) || ec || listed.lists(rel)) continue;
    out.emplace_back(rel);
  }
  return out;
}

}  // namespace patcher
