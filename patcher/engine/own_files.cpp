// The updater's own files that depend on its name, and names compared as the file system
// compares them.
#include "patcher/engine/own_files.hpp"

#include <algorithm>

#include "patcher/engine/self_path.hpp"
#include "patchlib/lower_case.hpp"
#include "patchlib/paths.hpp"

namespace patcher {

std::string name_key(std::string_view name) {
#ifdef _WIN32
  // ASCII names (nearly all) fold without decoding; Windows folds non-ASCII letters too.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(name);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string out;
  for (const char32_t c : patchlib::lower_case(patchlib::decode_utf8(name))) out += patchlib::encode_utf8(c);
  return out;
#else
  return std::string(name);
#endif
}

OwnFiles::OwnFiles(std::string_view updater)
    : updater_key_(name_key(updater)), set_aside_key_(name_key(std::string(updater) + ".old")) {}

bool OwnFiles::is_updater(std::string_view rel) const { return name_key(rel) == updater_key_; }

bool OwnFiles::touched_by(std::string_view rel) const {
  const std::size_t slash = rel.find('/');
  const std::string head = name_key(rel.substr(0, slash));
  if (slash != std::string_view::npos && head == updater_key_) return true;
  return head == set_aside_key_;
}

OwnFiles own_files() { return OwnFiles(patchlib::path_to_utf8(running_executable().filename())); }

}  // namespace patcher
