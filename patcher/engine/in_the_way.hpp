// What stands where a listed file must go and the updater may not remove: said plainly, before
// the file is fetched, instead of an OS error after every download.
#pragma once

#include <filesystem>
#include <string_view>

#include "patcher/engine/known_folders.hpp"

namespace patcher {

/// Throws patchlib::Error when something on disk keeps the listed file `rel` of `dir` from
/// taking its place: a folder at its path ("無法安裝 {rel}：{path} 是資料夾，擋住了這個檔案。
/// 請移走或刪除它後再試。") or something other than a folder at one of its folders
/// ("無法安裝 {rel}：{path} 是檔案，擋住了這個檔案所在的資料夾。請移走或刪除它後再試。"), with
/// {path} the full path of what is in the way. Anything else (nothing there, a file, a link) is
/// left to the download. Folders in `known` are taken as folders without asking the system.
void refuse_what_is_in_the_way(const std::filesystem::path& dir, std::string_view rel,
                               const KnownFolders* known = nullptr);

}  // namespace patcher
