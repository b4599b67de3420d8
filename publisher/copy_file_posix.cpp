// POSIX: a reflink (FICLONE) where the file system shares blocks, so republishing an unchanged
// large tree costs no copying; otherwise the library's copy, which copies inside the kernel.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"
#include "publisher/copy_file.hpp"

namespace fs = std::filesystem;

namespace publisher {

namespace {

[[noreturn]] void throw_copy_error(const fs::path& from, const fs::path& to, const std::error_code& ec) {
  throw patchlib::Error("cannot copy '" + patchlib::path_to_utf8(from) + "' to '" + patchlib::path_to_utf8(to) +
                        "': " + ec.message());
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether `to` was made as a reflink of `from`; false leaves no file behind.
bool try_reflink(const fs::path& from, const fs::path& to) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) throw_copy_error(from, to, {errno, std::generic_category()});
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777)};
  if (out.fd < 0) throw_copy_error(from, to, {errno, std::generic_category()});
  if (::ioctl(out.fd, FICLONE, in.fd) == 0) return true;
  ::unlink(to.c_str());
  return false;
}

}  // namespace

void copy_published_file(const fs::path& from, const fs::path& to) {
  if (try_reflink(from, to)) return;
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec) throw_copy_error(from, to, ec);
}

}  // namespace publisher
