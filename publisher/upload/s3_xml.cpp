// Tag search and entity decoding for S3's answers, and the text of its errors.
#include "publisher/upload/s3_xml.hpp"

#include <cstdint>

#include "patchlib/printable.hpp"

namespace publisher {

namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out += text[i];
      continue;
    }
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      std::uint32_t cp = 0;
      bool ok = entity.size() > (hex ? 2u : 1u) && entity.size() < 10;
      for (const char c : entity.substr(hex ? 2 : 1)) {
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if (digit < 0) ok = false;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
      }
      if (!ok || cp > 0x10FFFF) {
        out += text[i];
        continue;
      }
      append_utf8(out, cp);
    } else {
      out += text[i];
      continue;
    }
    i = end;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> xml_blocks(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    const std::size_t start = at + open.size();
    const std::size_t end = xml.find(close, start);
    if (end == std::string_view::npos) break;
    out.push_back(xml.substr(start, end - start));
    at = end + close.size();
  }
  return out;
}

std::optional<std::string> xml_text(std::string_view xml, std::string_view tag) {
  const std::vector<std::string_view> blocks = xml_blocks(xml, tag);
  if (blocks.empty()) {
    // <Tag/> for an empty value
    if (xml.find("<" + std::string(tag) + "/>") != std::string_view::npos) return std::string();
    return std::nullopt;
  }
  return decoded(blocks.front());
}

std::string s3_error_text(long status, std::string_view body) {
  const std::optional<std::string> code = xml_text(body, "Code");
  if (!code) return "HTTP " + std::to_string(status);
  std::string text = patchlib::printable(*code);
  if (const auto message = xml_text(body, "Message"); message && !message->empty())
    text += ": " + patchlib::printable(*message);
  if (*code == "RequestTimeTooSkewed")
    text += " (this machine's clock differs from the store's by too much: set it right, for example with NTP)";
  else if (*code == "SignatureDoesNotMatch")
    text += " (check the secret access key, and the region: AWS_REGION)";
  else if (*code == "InvalidAccessKeyId")
    text += " (check the access key: AWS_ACCESS_KEY_ID or the profile's aws_access_key_id)";
  else if (*code == "NoSuchBucket")
    text += " (create the bucket first, or check its name and the endpoint)";
  return text;
}

}  // namespace publisher
