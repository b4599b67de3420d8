// create_fresh_file on POSIX: unlink, then open with O_CREAT | O_EXCL | O_NOFOLLOW.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "patchlib/file_io.hpp"

namespace patchlib {

File create_fresh_file(const std::filesystem::path& path) {
  // unlink() removes a link, never its target, and never a folder; a failure (nothing there)
  // is left to the exclusive create, which reports anything that is really in the way.
  ::unlink(path.c_str());
  // O_EXCL fails on any name that exists, a dangling link included; O_NOFOLLOW says so twice.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw_file_error("cannot write", path, last_errno());
  File f(::fdopen(fd, "wb"));
  if (!f) {
    const int err = errno;
    ::close(fd);
    throw_file_error("cannot write", path, {err, std::generic_category()});
  }
  return f;
}

}  // namespace patchlib
