// Whether a point lies on the P-256 curve, checked in plain C++ so that every platform refuses
// the same keys (Wine's CNG imports a point off the curve without complaint).
#pragma once

#include <string_view>

namespace patchlib::detail {

/// Whether `xy` (X then Y, 32 bytes each, big-endian) is a point of P-256: both coordinates
/// below the field prime and y^2 = x^3 - 3x + b.
bool is_on_p256(std::string_view xy);

}  // namespace patchlib::detail
