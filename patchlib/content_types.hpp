// Content types that upload tools give the published files, by file extension.
#pragma once

#include <string_view>

namespace patchlib {

/// The content type for a file name or path, from its extension in lower case; a name without
/// an extension (none, or only dots before the last one) gets "application/octet-stream".
/// The last component follows the last "/" (on Windows also the last backslash).
std::string_view content_type_for(std::string_view path);

}  // namespace patchlib
