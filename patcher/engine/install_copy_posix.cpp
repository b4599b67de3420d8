// Copying the executable on POSIX: content and mode through std::filesystem, times by utimensat.
#include <sys/stat.h>

#include <fcntl.h>
#include <cerrno>
#include <system_error>

#include "patcher/engine/install_copy.hpp"
#include "patchlib/file_io.hpp"

namespace patcher {

void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) patchlib::throw_file_error("cannot copy to", to, ec);
  // Taken after the copy, which has read the source: these are the times the source now shows.
  struct stat source {};
  if (::stat(from.c_str(), &source) != 0)
    patchlib::throw_file_error("cannot read the times of", from, {errno, std::generic_category()});
  if (::chmod(to.c_str(), source.st_mode & 07777) != 0)
    patchlib::throw_file_error("cannot set the mode of", to, {errno, std::generic_category()});
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
    patchlib::throw_file_error("cannot set the times of", to, {errno, std::generic_category()});
}

}  // namespace patcher
