// rename_if_free on Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING fails on a name in use.
#include <windows.h>

#include "publisher/rename_if_free.hpp"

namespace publisher {

bool rename_if_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

}  // namespace publisher
