// Fuzz target: the strict and the tolerant JSON reader against the canonical writer. For every
// input that parses, writing, parsing and writing again must give the same bytes.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "patchlib/error.hpp"
#include "patchlib/json.hpp"

namespace {

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("json_fuzz_" + std::to_string(getpid()) + ".json");
  return path;
}

void check_round_trip(const patchlib::Json& doc) {
  const std::string once = patchlib::dump_json_bytes(doc);
  const std::string twice = patchlib::dump_json_bytes(patchlib::parse_json_strict(once));
  if (once != twice) {
    std::fprintf(stderr, "canonical form is not stable:\n%s\n---\n%s\n", once.c_str(), twice.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  bool strict_ok = false;
  try {
    check_round_trip(patchlib::parse_json_strict(bytes));
    strict_ok = true;
  } catch (const patchlib::Error&) {  // invalid or too deep: refused, which is the contract
  }

  // The tolerant reader takes the same grammar from a file and falls back instead of raising.
  if (std::FILE* f = std::fopen(scratch_file().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
      const patchlib::Json fallback = patchlib::Json("fallback-marker");
      const patchlib::Json loaded = patchlib::load_json(scratch_file(), fallback);
      const bool loaded_ok = !(loaded.is_string() && loaded.get_string() == "fallback-marker");
      if (loaded_ok != strict_ok && !(loaded.is_string() && bytes.find("fallback-marker") != bytes.npos)) {
        std::fprintf(stderr, "tolerant and strict readers disagree\n");
        std::abort();
      }
      if (loaded_ok) check_round_trip(loaded);
    } catch (const patchlib::Error&) {  // nesting too deep reaches the caller
      if (strict_ok) std::abort();
    }
  }
  return 0;
}
