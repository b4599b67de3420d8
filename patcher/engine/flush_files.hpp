// Putting downloaded files on the storage device before the local state that lists them.
#pragma once

#include <filesystem>
#include <vector>

namespace patcher {

/// Returns once the data of every file in `files`, and where the system allows it the folder
/// entries that name them, has reached the storage device, so that a power cut afterwards
/// loses none of it. Linux: fdatasync on each of a few files and fsync on their folders, or
/// one syncfs for each file system that holds one of many; Windows: FlushFileBuffers on each
/// file. Throws patchlib::Error "cannot flush '<path>':
/// <reason>" when a file cannot be opened or flushed.
void flush_files(const std::vector<std::filesystem::path>& files);

}  // namespace patcher
