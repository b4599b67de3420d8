// Strict parse and canonical write of generated manifests, in MB/s, at two sizes to show that
// the cost grows linearly with the number of files; and the release signature check, which
// writes the signed bytes again and verifies one signature over them, against the parse.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "patchlib/base64.hpp"
#include "patchlib/json.hpp"
#include "patchlib/signature.hpp"
#include "patchlib/signed_manifest.hpp"
#include "test_support/signed_release.hpp"

namespace {

// A manifest shaped like a real client: nested folders, 64-digit hashes, mixed sizes.
std::string make_manifest(int files) {
  patchlib::JsonObject entries;
  char hash[65];
  for (int i = 0; i < files; ++i) {
    std::snprintf(hash, sizeof hash, "%016x%016x%016x%016x", i * 2654435761u, i, ~i, i * 40503u);
    const std::string rel =
        "data/pack" + std::to_string(i % 97) + "/sub" + std::to_string(i % 13) + "/file_" + std::to_string(i) + ".dat";
    entries[rel] = {{"sha256", hash}, {"size", static_cast<std::uint64_t>(i) * 4099u}};
  }
  patchlib::Json doc = {{"app_name", "Quenvar Online"},
                        {"files", std::move(entries)},
                        {"launch_exe", "KUV.exe"},
                        {"schema", 1},
                        {"version", "0123456789abcdef"}};
  return patchlib::dump_json_bytes(doc);
}

void BM_ParseStrict(benchmark::State& state) {
  const std::string text = make_manifest(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(patchlib::parse_json_strict(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_DumpCanonical(benchmark::State& state) {
  const patchlib::Json doc = patchlib::parse_json_strict(make_manifest(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = patchlib::dump_json_bytes(doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A signature that does not hold costs the same to check as one that does.
void BM_CheckSignature(benchmark::State& state) {
  patchlib::Json doc = test_support::with_signatures(make_manifest(static_cast<int>(state.range(0))),
                                                     {{test_support::KEY_A_ID, test_support::RELEASE_SIG_A}});
  const patchlib::PublicKey key = patchlib::parse_public_key(*patchlib::base64_decode(test_support::KEY_A));
  const std::string sig = *patchlib::base64_decode(test_support::RELEASE_SIG_A);
  for (auto _ : state) benchmark::DoNotOptimize(patchlib::verify_signature(key, patchlib::signed_bytes(doc), sig));
}

}  // namespace

BENCHMARK(BM_ParseStrict)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpCanonical)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckSignature)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
