// Fuzz target: planning a received manifest against a local state. Input: the manifest bytes,
// a NUL byte, the local state bytes. No crash, and no path outside the install folder, ever.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "patcher/engine/install_dir.hpp"
#include "patcher/engine/plan.hpp"
#include "patcher/engine/rel_path.hpp"
#include "patchlib/error.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"

namespace fs = std::filesystem;

namespace {

// Built once per process, with the process id in its name so that fuzzers running side by side do
// not share a folder.
const fs::path& install_folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("plan_fuzz_" + std::to_string(getpid()));
    fs::create_directories(d / "data");
    std::ofstream(d / "a.dat") << "abc";
    std::ofstream(d / "data" / "b.pak") << "";
    return d;
  }();
  return dir;
}

// Compares whole path components, not text, so a sibling such as /tmp/plan_fuzz_70 does not pass
// for /tmp/plan_fuzz_7. All of the folder's components must be matched and the path must go on
// beyond them, so the folder itself is refused too.
void require_inside(std::string_view rel) {
  const fs::path dir = install_folder().lexically_normal();
  const fs::path full = patcher::local_path(dir, rel).lexically_normal();
  const auto [end, _] = std::mismatch(dir.begin(), dir.end(), full.begin(), full.end());
  if (end != dir.end() || full == dir) {
    std::fprintf(stderr, "path leaves the install folder: %.*s\n", static_cast<int>(rel.size()), rel.data());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = in.find('\0');
  const std::string manifest(in.substr(0, nul));
  // Without a NUL the whole input is the manifest. That case needs its own branch, because npos +
  // 1 wraps to 0 and would make the whole input the local state as well.
  const std::string local = nul == std::string_view::npos ? std::string() : std::string(in.substr(nul + 1));

  patcher::detail::INSTALL_DIR = install_folder();
  // Rewritten for each input, so the file keeps nothing from the one before. The temporary stream
  // closes at the end of the statement, before planning starts.
  std::ofstream(install_folder() / patchlib::path_from_utf8(patchlib::LOCAL_STATE_NAME), std::ios::binary) << local;

  // Answers each request with status 200 and the manifest bytes, whatever was asked for.
  const patcher::FetchFn fetch = [&](const patcher::HttpRequest&, const patcher::ResponseStartFn& on_start,
                                     const patcher::BytesFn& on_chunk) {
    on_start(patcher::ResponseHead{200, manifest.size(), ""});
    if (!manifest.empty()) on_chunk(std::as_bytes(std::span(manifest.data(), manifest.size())));
  };
  try {
    const patcher::UpdatePlan plan = patcher::plan_update(
        "https://cdn.test", patcher::ReleaseKeys{}, [](std::string_view) {}, fetch);
    for (const std::string& rel : plan.need) require_inside(rel);
    for (const patchlib::FileEntry e : plan.remote.files) require_inside(e.rel);
    require_inside(patcher::launch_exe_of(plan.remote));
  } catch (const patchlib::Error&) {  // refused manifests are the contract, not a failure
  }
  return 0;
}
