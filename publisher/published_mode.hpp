// The permissions of what publish-release writes into OUT_DIR: the same for every file, so a web
// server that runs as a user of its own can read all of them or none.
#pragma once

#include <filesystem>
#include <optional>

namespace publisher {

/// The permissions the manifest gets, for every published file and chunk index: read and write
/// for the owner and read for everyone, as far as the umask allows (0644 less the umask). Read
/// once, before any thread starts (the umask can only be read by setting it). Nullopt on
/// Windows, where files carry no such bits. One backend per platform (published_mode_posix.cpp,
/// published_mode_win32.cpp).
std::optional<std::filesystem::perms> published_file_perms();

/// Whether the file at `path` has `perms` (always, when there are none to have).
bool has_perms(const std::filesystem::path& path, const std::optional<std::filesystem::perms>& perms);

}  // namespace publisher
