// The install folder lock on flock: released by close, or by the kernel when the process dies.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "patcher/engine/install_lock.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/paths.hpp"

namespace patcher {

struct InstallLock::State {
  explicit State(int handle) : fd(handle) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  int fd;
  ~State() { ::close(fd); }
};

InstallLock::InstallLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallLock::InstallLock(InstallLock&&) noexcept = default;
InstallLock::~InstallLock() = default;

InstallLock lock_install_dir(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / patchlib::path_from_utf8(LOCK_FILE_NAME);
  // O_CLOEXEC: the game started later must not inherit the lock. O_NOFOLLOW: a link planted
  // under the lock's name must not make the updater create or lock a file elsewhere.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP)
      throw patchlib::Error("cannot open the lock file '" + patchlib::path_to_utf8(path) +
                            "': it is a symbolic link; remove it");
    patchlib::throw_file_error("cannot open the lock file", path, {err, std::generic_category()});
  }
  InstallLock lock(std::make_unique<InstallLock::State>(fd));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) throw patchlib::Error("更新程式已在執行中。");
    patchlib::throw_file_error("cannot lock", path, {err, std::generic_category()});
  }
  return lock;
}

}  // namespace patcher
