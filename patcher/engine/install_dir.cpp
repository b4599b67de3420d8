// The install folder: the override, or the executable's own folder.
#include "patcher/engine/install_dir.hpp"

namespace patcher {

std::optional<std::filesystem::path> _INSTALL_DIR;

std::filesystem::path install_dir() {
  if (_INSTALL_DIR) return *_INSTALL_DIR;
  return running_executable().parent_path();
}

}  // namespace patcher
