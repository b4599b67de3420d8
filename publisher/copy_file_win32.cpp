// Windows: the library's copy (the bytes and the attributes); NTFS has no reflinks.
#include <system_error>

#include "patchlib/error.hpp"
#include "patchlib/paths.hpp"
#include "publisher/copy_file.hpp"

namespace fs = std::filesystem;

namespace publisher {

void copy_published_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec)
    throw patchlib::Error("cannot copy '" + patchlib::path_to_utf8(from) + "' to '" + patchlib::path_to_utf8(to) +
                          "': " + ec.message());
}

}  // namespace publisher
