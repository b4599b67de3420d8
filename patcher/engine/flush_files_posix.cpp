// flush_files on Linux: syncfs, once per file system. One call writes back everything that is
// dirty there (the files' data, their sizes and the renames that put them in place); a
// fdatasync for each of thousands of small files would wait for the device thousands of times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "patcher/engine/flush_files.hpp"
#include "patchlib/file_io.hpp"

namespace patcher {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void throw_flush_error(const std::filesystem::path& path) {
  patchlib::throw_file_error("cannot flush", path, patchlib::last_errno());
}

}  // namespace

void flush_files(const std::vector<std::filesystem::path>& files) {
  std::set<dev_t> flushed;
  for (const std::filesystem::path& path : files) {
    const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) throw_flush_error(path);
    if (flushed.contains(st.st_dev)) continue;
    if (::syncfs(file.fd) != 0) throw_flush_error(path);
    flushed.insert(st.st_dev);
  }
}

}  // namespace patcher
