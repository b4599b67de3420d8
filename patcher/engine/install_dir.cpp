// The install folder: the override, or the executable's own folder.
#include "patcher/engine/install_dir.hpp"

#include "patcher/engine/self_path.hpp"

namespace patcher {

std::optional<std::filesystem::path> detail::INSTALL_DIR;

std::filesystem::path install_dir() {
  if (detail::INSTALL_DIR) return *detail::INSTALL_DIR;
  return running_executable().parent_path();
}

}  // namespace patcher
