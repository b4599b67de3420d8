// create_fresh_file on POSIX: unlink, then open with O_CREAT | O_EXCL | O_NOFOLLOW; and reopening
// an existing file without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "patchlib/file_io.hpp"

namespace patchlib {

File create_fresh_file(const std::filesystem::path& path) {
  // unlink() removes a link, never its target, and never a folder; a failure because nothing
  // is there is left to the exclusive create, which reports anything really in the way.
  const int not_removed = ::unlink(path.c_str()) == 0 ? 0 : errno;
  // O_EXCL fails on any name that exists, a dangling link included; O_NOFOLLOW says so twice.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // "File exists" only repeats that the name was taken; why it could not be freed (a folder,
    // an immutable file) is what the player can act on.
    const int err = errno == EEXIST && not_removed != 0 && not_removed != ENOENT ? not_removed : errno;
    throw_file_error("cannot write", path, {err, std::generic_category()});
  }
  File f(::fdopen(fd, "wb"));
  if (!f) {
    const int err = errno;
    ::close(fd);
    throw_file_error("cannot write", path, {err, std::generic_category()});
  }
  return f;
}

File open_existing_for_update(const std::filesystem::path& path) {
  // O_NONBLOCK: a fifo planted at the name must not hang the open; it is refused just below.
  // On a regular file the flag changes nothing.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return nullptr;
  }
  File f(::fdopen(fd, "r+b"));
  if (!f) ::close(fd);
  return f;
}

bool seek_file(std::FILE* f, std::uint64_t offset) { return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0; }

}  // namespace patchlib
