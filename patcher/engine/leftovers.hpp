// What an update removes from the install folder: the files the release drops (first any that
// stands where a new path goes) and the ".part" files of either release.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "patcher/engine/callbacks.hpp"
#include "patcher/engine/known_folders.hpp"
#include "patchlib/file_table.hpp"

namespace patcher {

/// The dropped files of a plan (UpdatePlan::dropped), for asking whether a name is one of them
/// as the file system compares names.
class DroppedFiles {
 public:
  explicit DroppedFiles(const std::vector<std::string>& dropped);
  bool contains(std::string_view rel) const;

 private:
  std::unordered_set<std::string> keys_;
};

/// A release may turn a file into a folder of the same name (maps -> maps/a.dat) or a folder
/// into a file: removes what stands where `rel` goes when the previous release put it there and
/// this one drops it (a dropped file where a folder must be, or a folder holding nothing but
/// dropped files and their ".part" files), logging "移除舊檔 {rel}" for each dropped file.
/// Anything else stays, and the download then fails with the OS error. With `known`, the folders
/// in it are taken as real folders without asking the system, and each found to be one is added.
void clear_the_way(const std::filesystem::path& dir, std::string_view rel, const DroppedFiles& dropped,
                   const LogFn& log, KnownFolders* known = nullptr);

/// Deletes each of `dropped` (paths in `dir`) still there, logging "移除舊檔 {rel}"; one that
/// cannot be deleted (locked, access denied) stays, silently.
void remove_dropped(const std::filesystem::path& dir, const std::vector<std::string>& dropped, const LogFn& log);

/// Deletes, silently, the ".part" of every file of `files` (the release just applied) and of
/// every file that the local state of `dir` (the previous release) records and that meets the
/// path rule, when it is a plain file and the release lists no file of that name.
void remove_leftover_parts(const std::filesystem::path& dir, const patchlib::FileTable& files);

}  // namespace patcher
