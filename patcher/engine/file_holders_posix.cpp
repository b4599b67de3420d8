// file_holders on Linux: every /proc/<pid>/exe compared with the files by device and inode, so a
// program started through a link or from another mount of the folder is found all the same.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <system_error>

#include "patcher/engine/file_holders.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::vector<FileHolder> file_holders(const std::vector<fs::path>& paths) {
  std::vector<struct stat> wanted;
  for (const fs::path& path : paths) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) wanted.push_back(st);
  }
  std::vector<FileHolder> holders;
  if (wanted.empty()) return holders;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat exe {};
    // Another user's process may not be looked at; it is not one this updater could stop anyway.
    if (stat((it->path() / "exe").c_str(), &exe) != 0) continue;
    for (const struct stat& file : wanted) {
      if (!same_file(exe, file)) continue;
      std::string program;
      std::getline(std::ifstream(it->path() / "comm"), program);
      holders.push_back({program, static_cast<std::uint32_t>(std::stoul(name))});
      break;
    }
  }
  return holders;
}

}  // namespace patcher
