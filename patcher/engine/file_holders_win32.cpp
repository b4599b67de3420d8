// file_holders on Windows: the Restart Manager, which knows the processes that run a file or
// have it open, with the names the Task Manager shows.
#include <windows.h>
// windows.h first: the Restart Manager's header needs its types.
#include <restartmanager.h>

#include "patcher/engine/file_holders.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/win_text.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

// A session ends with the lookup, whatever happens in between.
struct RmSession {
  DWORD handle = 0;
  bool open = false;
  ~RmSession() {
    if (open) RmEndSession(handle);
  }
};

}  // namespace

std::vector<FileHolder> file_holders(const std::vector<fs::path>& paths) {
  std::vector<FileHolder> holders;
  if (paths.empty()) return holders;
  RmSession session;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session.handle, 0, key) != ERROR_SUCCESS) return holders;  // Wine: not implemented
  session.open = true;
  std::vector<std::wstring> names;
  for (const fs::path& path : paths) names.push_back(patchlib::long_path(fs::absolute(path)).wstring());
  std::vector<LPCWSTR> files;
  for (const std::wstring& name : names) files.push_back(name.c_str());
  if (RmRegisterResources(session.handle, static_cast<UINT>(files.size()), files.data(), 0, nullptr, 0, nullptr) !=
      ERROR_SUCCESS)
    return holders;
  std::vector<RM_PROCESS_INFO> found;
  UINT needed = 0;
  DWORD reasons = 0;
  DWORD result = ERROR_MORE_DATA;
  // The list may grow between the call that sizes it and the one that fills it.
  for (int tries = 0; result == ERROR_MORE_DATA && tries < 4; ++tries) {
    found.resize(needed);
    UINT count = static_cast<UINT>(found.size());
    result = RmGetList(session.handle, &needed, &count, found.data(), &reasons);
    if (result == ERROR_SUCCESS) found.resize(count);
  }
  if (result != ERROR_SUCCESS) return holders;
  for (const RM_PROCESS_INFO& process : found)
    holders.push_back({patchlib::to_utf8(process.strAppName), static_cast<std::uint32_t>(process.Process.dwProcessId)});
  return holders;
}

}  // namespace patcher
