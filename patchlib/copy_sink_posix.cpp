// CopySink on POSIX: a reflink (FICLONE) where the file system shares blocks, so republishing an
// unchanged large tree costs no copying, else copy_file_range, which copies from page cache to
// page cache inside the kernel (faster than a read and a write through a buffer here).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "patchlib/copy_sink.hpp"
#include "patchlib/file_io.hpp"

namespace patchlib {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct CopySink::State {
  std::filesystem::path path;
  Fd out;
  [[noreturn]] void fail(int err) const { throw_file_error("cannot write", path, {err, std::generic_category()}); }
};

CopySink::CopySink(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
  state_->path = path;
  // As create_fresh_file: unlink a link or file there, then create exclusively without following links.
  ::unlink(path.c_str());
  state_->out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (state_->out.fd < 0) state_->fail(errno);
}

CopySink::~CopySink() = default;

bool CopySink::copy_in_system(const std::filesystem::path& source) {
  const Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return false;  // the hashing that follows opens it again and names the reason
  if (::ioctl(state_->out.fd, FICLONE, in.fd) == 0) return true;
  for (bool first = true;; first = false) {
    const ssize_t n = ::copy_file_range(in.fd, nullptr, state_->out.fd, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    const int err = errno;
    if (err == EINTR) continue;
    // Nothing copied yet and the call is not offered for this pair of files: the caller copies.
    if (first && (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF)) return false;
    state_->fail(err);
  }
}

void CopySink::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(state_->out.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) state_->fail(errno);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void CopySink::close() {
  if (::close(std::exchange(state_->out.fd, -1)) != 0) state_->fail(errno);
}

}  // namespace patchlib
