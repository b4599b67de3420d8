// The texts of an update's steps that more than one part of the updater shows: each has one home
// here, so console mode and the window always say the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace patcher {

/// Logged as the plan begins (and shown by the window as soon as its worker starts).
inline constexpr std::string_view CHECKING_FOR_RELEASE = "檢查最新版本…";

/// The line for a file that verification found damaged: "檔案損壞：{rel}".
inline std::string damaged_file_line(std::string_view rel) { return "檔案損壞：" + std::string(rel); }

/// A size as Windows Explorer shows it, so that the player can compare it with the drive's
/// properties (the window's download line counts in units of 1000): in units of 1024, "{x.y} MB"
/// below 1024 MB, "{x.y} GB" from there, one decimal, rounded.
inline std::string disk_size_text(std::uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  char text[32];
  if (mb < 1023.95) {
    std::snprintf(text, sizeof text, "%.1f MB", mb);
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", mb / 1024.0);
  }
  return text;
}

/// An update that does not fit on the install folder's volume, before it starts or when a write
/// finds the volume full: "磁碟空間不足：更新需要 {need}，{folder} 只剩 {free}。".
inline std::string no_room_line(std::uint64_t need, std::string_view folder, std::uint64_t free) {
  return "磁碟空間不足：更新需要 " + disk_size_text(need) + "，" + std::string(folder) + " 只剩 " +
         disk_size_text(free) + "。";
}

/// The game runs from the install folder: nothing under it is replaced.
inline constexpr std::string_view GAME_RUNNING = "遊戲正在執行中，請先關閉遊戲再更新。";

/// A file still held when its turn to be replaced has ended, with what holds it when the system
/// can tell: "{rel} 正被 {program}（PID {pid}）使用，請關閉後再試。", otherwise
/// "{rel} 正被其他程式使用，請關閉後再試。".
inline std::string held_file_line(std::string_view rel, std::string_view program, std::uint32_t pid) {
  return std::string(rel) + " 正被 " + std::string(program) + "（PID " + std::to_string(pid) + "）使用，請關閉後再試。";
}
inline std::string held_file_line(std::string_view rel) {
  return std::string(rel) + " 正被其他程式使用，請關閉後再試。";
}

}  // namespace patcher
