// CopySink on POSIX: a reflink (FICLONE) where the file system shares blocks, so republishing an
// unchanged large tree costs no copying; else plain writes. copy_file_range is not used: where it
// does not reflink, it copies page cache to page cache as a write from our buffer would, and the
// copy must then be read back to be hashed, where the written buffer had been hashed already.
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

bool CopySink::clone_from(const std::filesystem::path& source) {
  const Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  // A source that cannot be opened is left to the read that follows, which names the reason.
  return in.fd >= 0 && ::ioctl(state_->out.fd, FICLONE, in.fd) == 0;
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
