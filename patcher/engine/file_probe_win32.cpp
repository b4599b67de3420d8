// FileProbe on Windows: one std::filesystem status call per file on the joined wide path.
#include "patcher/engine/file_probe.hpp"

#include <system_error>

#include "patcher/engine/rel_path.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/long_path.hpp"

namespace fs = std::filesystem;

namespace patcher {

struct FileProbe::State {
  fs::path root;
};

FileProbe::FileProbe(const fs::path& root) : state_(std::make_unique<State>()) { state_->root = root; }

FileProbe::~FileProbe() = default;

std::optional<std::uint64_t> FileProbe::file_size_if_present(std::string_view rel) {
  const fs::path path = local_path(state_->root, rel);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(patchlib::long_path(path), ec);
  if (!ec) return size;
  // Missing, a folder on the way that is a file, a folder, or a device: no size to match.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
      ec == std::errc::is_a_directory || ec == std::errc::not_supported)
    return std::nullopt;
  patchlib::throw_file_error("cannot read the size of", path, ec);
}

}  // namespace patcher
