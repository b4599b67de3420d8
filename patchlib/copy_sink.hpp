// The new file that a copy of a client file is made in, before or as its bytes are hashed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace patchlib {

/// A new file being filled, created fresh (whatever was at its name removed first, never written
/// through a link). One backend per platform (copy_sink_posix.cpp, copy_sink_win32.cpp).
class CopySink {
 public:
  /// Creates `path`. Throws Error "cannot write '<path>': <reason>".
  explicit CopySink(const std::filesystem::path& path);
  CopySink(const CopySink&) = delete;
  CopySink& operator=(const CopySink&) = delete;
  ~CopySink();

  /// Makes the file a clone of `source` that shares its blocks (a reflink), where the file system
  /// makes one. False, with the file left empty, where it does not.
  bool clone_from(const std::filesystem::path& source);

  /// Appends `bytes`. Throws Error "cannot write '<path>': <reason>".
  void write(std::span<const std::byte> bytes);

  /// Closes the file, reporting a write the system had deferred. Throws like write().
  void close();

 private:
  struct State;  // defined by each backend
  std::unique_ptr<State> state_;
};

}  // namespace patchlib
