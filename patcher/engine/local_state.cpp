// Reading and writing the local state.
#include "patcher/engine/local_state.hpp"

#include "patcher/engine/install_journal.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/folder_entries.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

fs::path state_path(const fs::path& dir) { return dir / patchlib::path_from_utf8(patchlib::LOCAL_STATE_NAME); }

[[noreturn]] void refuse_folder(const fs::path& path, const std::string& why) {
  throw patchlib::Error("無法寫入本機狀態：" + patchlib::path_to_utf8(path) + " 是資料夾，" + why +
                        "。請移走或刪除它後再試。");
}

// A folder under the local state's name records nothing, as a damaged local state does, and
// goes as a damaged one is replaced. The updater never writes into it, so a file inside is
// someone else's: then the folder stays and is named.
void remove_folder_in_place_of_state(const fs::path& path) {
  std::error_code ec;
  for (const patchlib::FolderEntry& entry : patchlib::list_tree(path, ec))
    if (entry.type != fs::file_type::directory) refuse_folder(path, "且其中有檔案");
  if (!ec) patchlib::remove_tree(path, ec);
  if (ec) refuse_folder(path, "且無法移除（" + ec.message() + "）");
}

}  // namespace

patchlib::ManifestDoc read_local_state(const fs::path& dir) {
  // Nesting past the reader's limit counts as unreadable too: a broken local state must cost a
  // full download, never every later run.
  std::optional<patchlib::ManifestDoc> state = patchlib::load_manifest_doc(state_path(dir));
  if (!state || !state->head.is_object()) return patchlib::ManifestDoc();
  return std::move(*state);
}

void make_local_state_writable(const fs::path& dir) {
  const fs::path path = state_path(dir);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(patchlib::long_path(path), ec);
  if (fs::is_directory(st)) remove_folder_in_place_of_state(path);
#ifdef _WIN32  // a read-only file cannot be renamed over there
  if (fs::exists(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none)
    patchlib::throw_file_error("cannot write", path, std::make_error_code(std::errc::permission_denied));
#endif
  fs::path tmp = path;
  tmp += ".tmp";
  patchlib::create_fresh_file(tmp).reset();
  fs::remove(patchlib::long_path(tmp), ec);
}

void write_local_state(const fs::path& dir, const patchlib::ManifestDoc& remote) {
  // Temporary file + rename: a crash mid-write never leaves a half-written local state, which
  // would make the next run fetch the whole game again.
  patchlib::write_file_atomic(state_path(dir), patchlib::dump_manifest_bytes(remote));
  // The release is whole now: what an unfinished update recorded is in the local state, or gone.
  remove_install_journal(dir);
}

}  // namespace patcher
