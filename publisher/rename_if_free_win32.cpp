// rename_if_free on Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING fails on a name in use.
#include <windows.h>

#include "patchlib/long_path.hpp"
#include "publisher/rename_if_free.hpp"

namespace publisher {

bool rename_if_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(patchlib::long_path(from).c_str(), patchlib::long_path(to).c_str(), 0) != 0;
}

}  // namespace publisher
