// The running executable's path on Linux: the kernel's link /proc/self/exe.
#include <system_error>

#include "patcher/engine/self_path.hpp"
#include "patchlib/file_io.hpp"

namespace patcher {

std::filesystem::path running_executable() {
  const std::filesystem::path link = "/proc/self/exe";
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink(link, ec);
  if (ec) patchlib::throw_file_error("cannot find the running executable through", link, ec);
  return exe;
}

}  // namespace patcher
