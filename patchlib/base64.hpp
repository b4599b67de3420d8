// Base64 (RFC 4648, standard alphabet, with padding): how keys and signatures travel in JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace patchlib {

/// The base64 text of `bytes`, padded with "=".
std::string base64_encode(std::string_view bytes);

/// The bytes of a base64 text, or nullopt when it is not exactly the padded standard form: a
/// length that is a multiple of 4, only the standard alphabet, "=" only as the final padding,
/// no white space, and no bits set in the padding (so each byte string has one text).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace patchlib
