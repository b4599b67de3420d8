// The one exception type of the library and the engine.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace patchlib {

/// A failure, carrying the full message that the front ends show.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A file that could not be read or written (throw_file_error), with the system's reason, so
/// that a caller can tell a full disk from other failures.
struct FileError : Error {
  FileError(const std::string& message, std::error_code reason) : Error(message), code(reason) {}
  std::error_code code;
};

}  // namespace patchlib
