// The little of S3's XML answers that an upload reads: error codes, listings, upload ids. The
// answers are flat and machine-written, so a search for tags does; no XML library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publisher {

/// The text of the first <tag>…</tag> in `xml`, its entities (&amp; &lt; &gt; &quot; &apos;
/// &#N; &#xN;) decoded; nullopt when there is none.
std::optional<std::string> xml_text(std::string_view xml, std::string_view tag);

/// The insides of every <tag>…</tag> in `xml`, in order, undecoded.
std::vector<std::string_view> xml_blocks(std::string_view xml, std::string_view tag);

/// What a failed request's answer says: "Code: Message" from its XML body, with a hint for the
/// codes a publisher can act on (a clock off, wrong keys, a missing bucket), or "HTTP <status>"
/// when the body has no code (an answer to HEAD has none).
std::string s3_error_text(long status, std::string_view body);

}  // namespace publisher
