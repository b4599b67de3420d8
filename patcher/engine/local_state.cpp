// Reading and writing the local state.
#include "patcher/engine/local_state.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace patcher {

namespace {

fs::path state_path(const fs::path& dir) { return dir / patchlib::path_from_utf8(patchlib::LOCAL_STATE_NAME); }

}  // namespace

patchlib::ManifestDoc read_local_state(const fs::path& dir) {
  // Nesting past the reader's limit counts as unreadable too: a broken local state must cost a
  // full download, never every later run.
  std::optional<patchlib::ManifestDoc> state = patchlib::load_manifest_doc(state_path(dir));
  if (!state || !state->head.is_object()) return patchlib::ManifestDoc();
  return std::move(*state);
}

void check_local_state_writable(const fs::path& dir) {
  const fs::path path = state_path(dir);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (fs::is_directory(st))
    patchlib::throw_file_error("cannot write", path, std::make_error_code(std::errc::is_a_directory));
#ifdef _WIN32  // a read-only file cannot be renamed over there
  if (fs::exists(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none)
    patchlib::throw_file_error("cannot write", path, std::make_error_code(std::errc::permission_denied));
#endif
  fs::path tmp = path;
  tmp += ".tmp";
  patchlib::create_fresh_file(tmp).reset();
  fs::remove(tmp, ec);
}

void write_local_state(const fs::path& dir, const patchlib::ManifestDoc& remote) {
  // Temporary file + rename: a crash mid-write never leaves a half-written local state, which
  // would make the next run fetch the whole game again.
  patchlib::write_file_atomic(state_path(dir), patchlib::dump_manifest_bytes(remote));
}

}  // namespace patcher
