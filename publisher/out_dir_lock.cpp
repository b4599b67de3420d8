// What both backends of OutDirLock say.
#include "publisher/out_dir_lock.hpp"

#include <string>

#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"

namespace publisher {

void throw_out_dir_busy(const std::filesystem::path& out_dir) {
  throw patchlib::Error("another publish-release is publishing into '" + patchlib::path_to_utf8(out_dir) +
                        "' (it holds " + std::string(OUT_DIR_LOCK_NAME) +
                        " there): wait for it to finish, then publish again");
}

}  // namespace publisher
