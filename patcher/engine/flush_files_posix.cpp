// flush_files on Linux. A few files are flushed one by one (fdatasync each, then each folder
// that names one, for its rename): syncfs would wait for everything dirty on the file system,
// other programs' writes too. For more, syncfs once per file system: one call writes back the
// files' data, their sizes and the renames that put them in place, where a fdatasync for each
// of thousands of small files would wait for the device thousands of times (2,000 files: 0.04 s
// against 1.3 s, their writeback begun early either way).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <set>

#include "patcher/engine/flush_files.hpp"
#include "patchlib/file_io.hpp"

namespace patcher {

namespace {

// Up to this many files, each is flushed on its own.
constexpr std::size_t FLUSHED_ONE_BY_ONE = 16;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void throw_flush_error(const std::filesystem::path& path) {
  patchlib::throw_file_error("cannot flush", path, patchlib::last_errno());
}

void flush_each(const std::vector<std::filesystem::path>& files) {
  std::set<std::filesystem::path> folders;
  for (const std::filesystem::path& path : files) {
    const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0 || ::fdatasync(file.fd) != 0) throw_flush_error(path);
    folders.insert(path.parent_path());
  }
  for (const std::filesystem::path& folder : folders) {
    const Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 || ::fsync(dir.fd) != 0) throw_flush_error(folder);
  }
}

void flush_file_systems(const std::vector<std::filesystem::path>& files) {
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

}  // namespace

void flush_files(const std::vector<std::filesystem::path>& files) {
  if (files.size() <= FLUSHED_ONE_BY_ONE)
    flush_each(files);
  else
    flush_file_systems(files);
}

}  // namespace patcher
