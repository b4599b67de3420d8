// Fuzz target: the strict and the tolerant JSON reader against the canonical writer. For every
// input that parses, writing, parsing and writing again must give the same bytes; the manifest
// reader, fed in two pieces, must refuse the same inputs with the same message and write the
// same bytes as the whole document.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "patchlib/error.hpp"
#include "patchlib/json.hpp"
#include "patchlib/manifest_doc.hpp"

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

// Where the readers' input is cut in two: Boost's message for a fault can depend on where the
// pieces meet, so both readers are given the same pieces.
std::size_t cut_of(std::string_view bytes) {
  return bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % bytes.size();
}

// A reader's result as text: the canonical bytes, or the message it refused with.
template <class Parser, class Dump>
std::string reading(std::string_view bytes, const Dump& dump) {
  try {
    Parser parser;
    parser.feed(bytes.substr(0, cut_of(bytes)));
    parser.feed(bytes.substr(cut_of(bytes)));
    return dump(parser.finish());
  } catch (const patchlib::Error& e) {
    return std::string("refused: ") + e.what();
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
  const auto dump_json = [](const patchlib::Json& doc) { return patchlib::dump_json_bytes(doc); };
  const auto dump_manifest = [](const patchlib::ManifestDoc& doc) { return patchlib::dump_manifest_bytes(doc); };
  if (reading<patchlib::ManifestStreamParser>(bytes, dump_manifest) !=
      reading<patchlib::JsonStreamParser>(bytes, dump_json)) {
    std::fprintf(stderr, "the manifest reader and the strict reader disagree\n");
    std::abort();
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
