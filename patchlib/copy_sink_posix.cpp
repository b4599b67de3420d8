// CopySink on POSIX. The copy goes straight from the hashing buffer to the disk (O_DIRECT) where
// the file system allows it: a release is gigabytes that nothing reads again soon, and filling
// the page cache with them costs more than the writes (on a virtual machine that hands freed
// memory back to its host, every fresh page is a fault in the host) and pushes out the client
// files that were just read. Any write that direct I/O cannot take (a short tail, a buffer or
// offset out of alignment, a file system without it) goes through the page cache instead.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "patchlib/copy_sink.hpp"
#include "patchlib/file_io.hpp"

namespace patchlib {

struct CopySink::State {
  std::filesystem::path path;
  int fd = -1;
  bool direct = false;
  std::uint64_t offset = 0;
  ~State() {
    if (fd >= 0) ::close(fd);
  }

  [[noreturn]] void fail(int err) const { throw_file_error("cannot write", path, {err, std::generic_category()}); }

  void stop_direct() {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) fail(errno);
    direct = false;
  }

  bool fits_direct(std::span<const std::byte> bytes) const {
    return bytes.size() % COPY_BUFFER_ALIGNMENT == 0 && offset % COPY_BUFFER_ALIGNMENT == 0 &&
           reinterpret_cast<std::uintptr_t>(bytes.data()) % COPY_BUFFER_ALIGNMENT == 0;
  }
};

CopySink::CopySink(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
  state_->path = path;
  // As create_fresh_file: unlink a link or file there, then create exclusively without following links.
  ::unlink(path.c_str());
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  state_->fd = ::open(path.c_str(), FLAGS | O_DIRECT, 0600);
  state_->direct = state_->fd >= 0;
  if (state_->fd < 0 && errno == EINVAL) state_->fd = ::open(path.c_str(), FLAGS, 0600);  // no direct I/O here
  if (state_->fd < 0) state_->fail(errno);
}

CopySink::~CopySink() = default;

bool CopySink::reflink(const std::filesystem::path& source) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;  // the hashing that follows opens it again and names the reason
  const bool cloned = ::ioctl(state_->fd, FICLONE, in) == 0;
  ::close(in);
  return cloned;
}

void CopySink::write(std::span<const std::byte> bytes) {
  State& s = *state_;
  if (s.direct && !s.fits_direct(bytes)) s.stop_direct();
  while (!bytes.empty()) {
    const ssize_t n = ::write(s.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Some file systems accept O_DIRECT at open and refuse the writes; the page cache takes them.
    if (n < 0 && errno == EINVAL && s.direct) {
      s.stop_direct();
      continue;
    }
    if (n < 0) s.fail(errno);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    s.offset += static_cast<std::uint64_t>(n);
    if (s.direct && !s.fits_direct(bytes)) s.stop_direct();  // a short write leaves the rest unaligned
  }
}

void CopySink::close() {
  const int fd = std::exchange(state_->fd, -1);
  if (::close(fd) != 0) state_->fail(errno);
}

}  // namespace patchlib
