// Checking that a listed file's place is free, or naming what holds it.
#include "patcher/engine/in_the_way.hpp"

#include <string>
#include <system_error>

#include "patcher/engine/rel_path.hpp"
#include "patchlib/error.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

[[noreturn]] void refuse(std::string_view rel, const fs::path& in_the_way, std::string_view what) {
  throw patchlib::Error("無法安裝 " + std::string(rel) + "：" + patchlib::path_to_utf8(in_the_way) + " 是" +
                        std::string(what) + "。請移走或刪除它後再試。");
}

}  // namespace

void refuse_what_is_in_the_way(const fs::path& dir, std::string_view rel, const KnownFolders* known) {
  std::error_code ec;
  for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
    if (known != nullptr && known->contains(rel.substr(0, slash))) continue;
    const fs::path folder = local_path(dir, rel.substr(0, slash));
    // Followed, as creating the folders follows a link: a link to a folder is a folder here.
    const fs::file_status st = fs::status(patchlib::long_path(folder), ec);
    if (ec || !fs::exists(st)) return;  // made by the download
    if (!fs::is_directory(st)) refuse(rel, folder, "檔案，擋住了這個檔案所在的資料夾");
  }
  // Not followed: a link at the file's path is replaced like a file.
  const fs::path target = local_path(dir, rel);
  if (fs::is_directory(fs::symlink_status(patchlib::long_path(target), ec)))
    refuse(rel, target, "資料夾，擋住了這個檔案");
}

}  // namespace patcher
