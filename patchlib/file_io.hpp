// Whole-file reads and crash-safe whole-file writes, with the operating system's error text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace patchlib {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
/// A C stdio file that closes when it goes out of scope.
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class FileMode { read, write };

/// `path` opened in binary mode, for reading or for writing (created or truncated); null when it
/// cannot be opened, with errno saying why. Wide on Windows, so any file name opens.
File open_file(const std::filesystem::path& path, FileMode mode);

/// Removes whatever file or link is at `path` (a link itself, never what it points to), then
/// creates a new empty file there for writing in binary mode, exclusively and without following
/// links: something created at `path` meanwhile makes it fail rather than be written through.
/// Throws Error "cannot write '<path>': <reason>"; when something at `path` could not be removed
/// (a folder, an immutable file), the reason is the system's for that, not that the name exists.
/// One backend per platform (file_io_posix.cpp, file_io_win32.cpp).
File create_fresh_file(const std::filesystem::path& path);

/// The file at `path` opened for reading and writing in binary mode, positioned at its start,
/// without following a link and without creating anything: only a regular file with a single
/// name qualifies (a link planted at `path`, or a second hard link to another file, would let
/// writes land elsewhere). Null when there is no such file or it cannot be opened.
File open_existing_for_update(const std::filesystem::path& path);

/// Moves `f` to byte `offset` from its start, past 2 GiB as well. False, with errno set, when
/// it cannot. One backend per platform.
bool seek_file(std::FILE* f, std::uint64_t offset);

/// errno as an error_code, for the message of a failed C stdio call.
std::error_code last_errno();

/// The bytes of the file at `path`. Throws Error "cannot read '<path>': <reason>".
std::string read_file_bytes(const std::filesystem::path& path);

/// Whether the file at `path` holds exactly `bytes`, read a piece at a time; false when it
/// cannot be read.
bool file_holds(const std::filesystem::path& path, std::string_view bytes);

/// Compares the file at `path` with bytes that arrive piece by piece, reading it alongside a
/// piece at a time, so neither side is held whole.
class FileComparison {
 public:
  explicit FileComparison(const std::filesystem::path& path);
  ~FileComparison();
  FileComparison(const FileComparison&) = delete;
  FileComparison& operator=(const FileComparison&) = delete;

  /// Compares the file's next bytes with `piece`; after a difference it reads no more.
  void next(std::string_view piece);
  /// Whether the file held exactly the pieces given and ends there; false when it cannot be read.
  bool matches();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// What write_file_atomic appends to the name of its temporary file.
inline constexpr std::string_view ATOMIC_TEMP_SUFFIX = ".tmp";

/// Replaces the file at `dest` with `bytes` through a temporary file in the same folder (`dest`
/// with ATOMIC_TEMP_SUFFIX appended) that is flushed to disk and renamed over `dest`, so a crash
/// leaves either the old or the new file. Throws Error with the operating system's reason; the old
/// file then stays as it was.
void write_file_atomic(const std::filesystem::path& dest, std::string_view bytes);

/// Renames `from` to `to`, replacing a file at `to` in one step, so it never goes missing between
/// a delete and a rename. Throws Error "cannot rename '<from>' to '<to>': <reason>"; `from` then
/// stays.
void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// Creates `folder` and the parents it lacks; one already there is no error. Throws FileError
/// "cannot create folder '<folder>': <reason>".
void create_folders(const std::filesystem::path& folder);

/// "<what> '<path>': <reason>" as a FileError carrying `ec`, for file-system failures.
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& path, const std::error_code& ec);

}  // namespace patchlib
