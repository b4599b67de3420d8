// FileProbe on POSIX: fstatat relative to the open folder of the previous path, so checking a
// large client neither resolves the whole path again nor builds a path object per file.
#include "patcher/engine/file_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "patchlib/file_io.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

// O_PATH opens a folder that may be searched but not listed, as stat of a path through it would.
#ifdef O_PATH
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A folder or file that is not there (or a file where a folder should be): nothing to size.
bool means_absent(int err) { return err == ENOENT || err == ENOTDIR; }

[[noreturn]] void throw_probe_error(const fs::path& root, std::string_view rel, int err) {
  patchlib::throw_file_error("cannot read the size of", root / fs::path(std::string(rel)),
                             std::error_code(err, std::generic_category()));
}

}  // namespace

struct FileProbe::State {
  fs::path root;
  std::string folder;  // relative folder that `folder_fd` holds open ("" for the root itself)
  int folder_fd = -1;  // -1: not opened yet; -2: that folder is absent
  std::string name;    // the last component, NUL-terminated for fstatat; reused across calls

  ~State() {
    if (folder_fd >= 0) ::close(folder_fd);
  }

  // Opens the folder `wanted` unless it is the one already open. Returns false when it is absent.
  bool enter(std::string_view wanted, std::string_view rel) {
    if (folder_fd != -1 && wanted == folder) return folder_fd >= 0;
    if (folder_fd >= 0) ::close(folder_fd);
    folder.assign(wanted);
    const std::string full = folder.empty() ? root.native() : (root / folder).native();
    folder_fd = ::open(full.c_str(), FOLDER_FLAGS);
    if (folder_fd >= 0) return true;
    const int err = errno;
    folder_fd = -1;  // nothing is cached after a failure that is thrown
    if (!means_absent(err)) throw_probe_error(root, rel, err);
    folder_fd = -2;
    return false;
  }
};

FileProbe::FileProbe(const fs::path& root) : state_(std::make_unique<State>()) { state_->root = root; }

FileProbe::~FileProbe() = default;

std::optional<std::uint64_t> FileProbe::file_size_if_present(std::string_view rel) {
  State& s = *state_;
  const std::size_t slash = rel.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  if (!s.enter(folder, rel)) return std::nullopt;
  s.name.assign(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  struct stat st {};
  if (::fstatat(s.folder_fd, s.name.c_str(), &st, 0) != 0) {
    const int err = errno;
    if (means_absent(err)) return std::nullopt;
    throw_probe_error(s.root, rel, err);
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace patcher
