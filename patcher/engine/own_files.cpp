// The updater's own files that depend on its name.
#include "patcher/engine/own_files.hpp"

#include "patcher/engine/self_path.hpp"
#include "patchlib/paths.hpp"

namespace patcher {

OwnFiles::OwnFiles(std::string_view updater)
    : updater_key_(name_key(updater)), set_aside_key_(name_key(std::string(updater) + ".old")) {}

bool OwnFiles::is_updater(std::string_view rel) const { return name_key(rel) == updater_key_; }

bool OwnFiles::touched_by(std::string_view rel) const {
  const std::size_t slash = rel.find('/');
  const std::string head = name_key(rel.substr(0, slash));
  if (slash != std::string_view::npos && head == updater_key_) return true;
  return head == set_aside_key_;
}

OwnFiles own_files() { return OwnFiles(patchlib::path_to_utf8(running_executable().filename())); }

}  // namespace patcher
