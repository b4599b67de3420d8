// The one exception type of the library and the engine.
#pragma once

#include <stdexcept>
#include <string>

namespace patchlib {

/// A failure, carrying the full message that the front ends show.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace patchlib
