// The texts of an update's steps that more than one part of the updater shows: each has one home
// here, so console mode and the window always say the same.
#pragma once

#include <string>
#include <string_view>

namespace patcher {

/// Logged as the plan begins (and shown by the window as soon as its worker starts).
inline constexpr std::string_view CHECKING_FOR_RELEASE = "檢查最新版本…";

/// The line for a file that verification found damaged: "檔案損壞：{rel}".
inline std::string damaged_file_line(std::string_view rel) { return "檔案損壞：" + std::string(rel); }

}  // namespace patcher
