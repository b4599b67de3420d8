// OutDirLock on POSIX: flock on OUT_DIR/.publish-lock, which the kernel drops with the last
// descriptor, so a killed run leaves the file but never the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "patchlib/file_io.hpp"
#include "publisher/out_dir_lock.hpp"

namespace publisher {

struct OutDirLock::State {
  std::filesystem::path file;
  int fd = -1;
};

OutDirLock::OutDirLock(const std::filesystem::path& out_dir) : state_(std::make_unique<State>()) {
  state_->file = out_dir / OUT_DIR_LOCK_NAME;
  const char* const file = state_->file.c_str();
  // The holder removes the file before it lets go, so a run that opened the file just before
  // that may lock a name that is gone: it then tries again on the file now at the name.
  for (;;) {
    const int fd = ::open(file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) patchlib::throw_file_error("cannot lock", state_->file, patchlib::last_errno());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) throw_out_dir_busy(out_dir);
      patchlib::throw_file_error("cannot lock", state_->file, {err, std::generic_category()});
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(file, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      state_->fd = fd;
      return;
    }
    ::close(fd);
  }
}

OutDirLock::~OutDirLock() {
  ::unlink(state_->file.c_str());  // while still held, so no run can lock this file after it
  ::close(state_->fd);
}

}  // namespace publisher
