// Whole-file reads and crash-safe whole-file writes, with the operating system's error text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace patchlib {

/// The bytes of the file at `path`. Throws Error "cannot read '<path>': <reason>".
std::string read_file_bytes(const std::filesystem::path& path);

/// Whether the file at `path` holds exactly `bytes`, read a piece at a time; false when it
/// cannot be read.
bool file_holds(const std::filesystem::path& path, std::string_view bytes);

/// Replaces the file at `dest` with `bytes` through a temporary file in the same folder that is
/// flushed to disk and renamed over `dest`, so a crash leaves either the old or the new file.
/// Throws Error with the operating system's reason; the old file then stays as it was.
void write_file_atomic(const std::filesystem::path& dest, std::string_view bytes);

/// "<what> '<path>': <reason>" as an Error, for file-system failures.
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& path, const std::error_code& ec);

}  // namespace patchlib
