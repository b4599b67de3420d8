// Whole-file helpers on C stdio: it gives errno for the message, and _wfopen opens wide paths.
#include "patchlib/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "patchlib/error.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/paths.hpp"

namespace patchlib {

namespace {

// Pushes the file's data to the device before it is renamed into place.
bool sync_to_disk(std::FILE* f) {
#ifdef _WIN32
  return _commit(_fileno(f)) == 0;
#else
  return fsync(fileno(f)) == 0;
#endif
}

}  // namespace

File open_file(const std::filesystem::path& path, FileMode mode) {
  const bool write = mode == FileMode::write;
#ifdef _WIN32
  return File(_wfopen(long_path(path).c_str(), write ? L"wb" : L"rb"));
#else
  return File(std::fopen(path.c_str(), write ? "wb" : "rb"));
#endif
}

std::error_code last_errno() { return {errno, std::generic_category()}; }

void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(long_path(from), long_path(to), ec);  // replaces `to` in one step (MoveFileExW on Windows)
  if (ec) throw Error("cannot rename '" + path_to_utf8(from) + "' to '" + path_to_utf8(to) + "': " + ec.message());
}

void throw_file_error(std::string_view what, const std::filesystem::path& path, const std::error_code& ec) {
  throw FileError(std::string(what) + " '" + path_to_utf8(path) + "': " + ec.message(), ec);
}

void create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(long_path(folder), ec);
  if (ec) throw_file_error("cannot create folder", folder, ec);
}

std::string read_file_bytes(const std::filesystem::path& path) {
  File f = open_file(path, FileMode::read);
  if (!f) throw_file_error("cannot read", path, last_errno());
  std::string bytes;
  // Sized once from the file's length (a hint: the loop still reads to the end), so a large
  // file is not copied again each time the string would grow. An absurd length (a sparse file)
  // reserves nothing up front.
  constexpr std::uintmax_t MAX_HINT = std::uintmax_t{1} << 30;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(long_path(path), ec);
  if (!ec && size <= MAX_HINT) bytes.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    bytes.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f.get())) throw_file_error("cannot read", path, last_errno());
      break;
    }
  }
  return bytes;
}

struct FileComparison::State {
  File file;
  bool same = false;
  std::vector<char> buffer;
};

FileComparison::FileComparison(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(long_path(path), ec) || ec) return;
  state_->file = open_file(path, FileMode::read);
  state_->same = state_->file != nullptr;
}

FileComparison::~FileComparison() = default;

void FileComparison::next(std::string_view piece) {
  constexpr std::size_t BLOCK = std::size_t{1} << 20;
  State& s = *state_;
  while (s.same && !piece.empty()) {
    const std::size_t want = std::min(piece.size(), BLOCK);
    s.buffer.resize(want);
    s.same = std::fread(s.buffer.data(), 1, want, s.file.get()) == want &&
             std::memcmp(s.buffer.data(), piece.data(), want) == 0;
    piece.remove_prefix(want);
  }
}

bool FileComparison::matches() {
  State& s = *state_;
  return s.same && std::fgetc(s.file.get()) == EOF && !std::ferror(s.file.get());
}

bool file_holds(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (std::filesystem::file_size(long_path(path), ec) != bytes.size() || ec) return false;
  FileComparison comparison(path);
  comparison.next(bytes);
  return comparison.matches();
}

void write_file_atomic(const std::filesystem::path& dest, std::string_view bytes) {
  std::filesystem::path tmp = dest;
  tmp += ATOMIC_TEMP_SUFFIX;
  {
    // Created fresh: a link planted at the temporary name is replaced, never written through.
    File f = create_fresh_file(tmp);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size() && std::fflush(f.get()) == 0 &&
                    sync_to_disk(f.get());
    if (!ok) {
      const std::error_code ec = last_errno();
      f.reset();
      std::error_code ignored;
      std::filesystem::remove(long_path(tmp), ignored);
      throw_file_error("cannot write", tmp, ec);
    }
  }
  try {
    rename_replacing(tmp, dest);
  } catch (const Error&) {
    // A failed rename leaves no temporary file behind; its error is the one to report.
    std::error_code ignored;
    std::filesystem::remove(long_path(tmp), ignored);
    throw;
  }
}

}  // namespace patchlib
