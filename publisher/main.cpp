// publish-release: builds a release's manifest and lays out the files that the static host serves.
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "patchlib/base64.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/signature.hpp"

#include "publisher/arguments.hpp"
#include "publisher/options.hpp"
#include "publisher/progress_meter.hpp"
#include "publisher/publish.hpp"
#include "publisher/signing_key.hpp"
#include "publisher/upload/upload.hpp"

namespace {

// " (sequence N, signed by KEYID, ...)" for a summary line; empty for a plain release.
std::string release_note(const publisher::PublishSummary& s) {
  if (!s.sequence) return {};
  std::string note = " (sequence " + std::to_string(*s.sequence);
  for (std::size_t i = 0; i < s.signed_by.size(); ++i) note += (i == 0 ? ", signed by " : ", ") + s.signed_by[i];
  return note + ")";
}

// Only the public key reaches the output: the private one stays in its file.
int write_new_key(const std::string& path) {
  try {
    const publisher::SigningKey key = publisher::create_signing_key(patchlib::path_from_utf8(path));
    std::fprintf(stderr,
                 "wrote a new P-256 private key to '%s' (keep it secret); its public key (key id %s) for "
                 "\"release_keys\" in patch_config.json:\n",
                 path.c_str(), patchlib::key_id_of(key.spki).c_str());
    std::printf("%s\n", patchlib::base64_encode(key.spki).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "publish-release: error: %s\n", e.what());
    return 1;
  }
}

// Uploads OUT_DIR, with a progress line on a terminal, and prints what was sent.
void upload(const publisher::PublishOptions& opts, bool on_terminal) {
  using namespace publisher;
  const auto start = std::chrono::steady_clock::now();
  auto last_draw = start - std::chrono::seconds(1);
  UploadProgressFn progress;
  if (on_terminal)
    progress = [&last_draw](std::uint64_t bytes, std::uint64_t total, std::size_t objects, std::size_t total_objects) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_draw < std::chrono::milliseconds(100) && objects != total_objects) return;
      last_draw = now;
      std::fprintf(stderr, "\ruploaded %s of %s, %zu of %zu objects   ", format_mb(bytes).c_str(),
                   format_mb(total).c_str(), objects, total_objects);
      std::fflush(stderr);
    };
  const UploadSummary s =
      upload_out_dir(patchlib::path_from_utf8(opts.out_dir), {opts.upload, opts.endpoint, opts.jobs}, progress);
  if (on_terminal) std::fputs("\n", stderr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "uploaded %zu objects (%s) to %s in %.2f s, %zu already there, %zu deleted\n", s.uploaded,
               format_mb(s.bytes).c_str(), s.target.c_str(), seconds, s.unchanged, s.deleted);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace publisher;
#ifdef __GLIBC__
  // The hashing threads share two heaps: one each would keep what the last large file's chunk
  // index took on that thread (3 MiB on 8 cores).
  mallopt(M_ARENA_MAX, 2);
#endif
  PublishOptions opts;
  try {
    opts = parse_options(utf8_arguments(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "publish-release: %s\n%s\n", e.what(), USAGE);
    return 2;
  }
  if (opts.help) {
    std::fputs(HELP, stdout);
    return 0;
  }
  if (!opts.new_key.empty()) return write_new_key(opts.new_key);
  const bool on_terminal = stderr_is_terminal();
  try {
    // A missing key or a typo in the bucket stops the run before the release is built.
    if (!opts.upload.empty()) check_upload({opts.upload, opts.endpoint, opts.jobs});
    if (opts.upload_only) {
      upload(opts, on_terminal);
      return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    std::optional<ProgressMeter> meter;
    patchlib::HashProgressFn progress;
    if (on_terminal) {
      meter.emplace(client_bytes(opts), stderr);
      progress = [&meter](std::uint64_t n) { meter->add(n); };
    }
    const PublishSummary s = publish_release(opts, progress);
    if (meter) meter->finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "published %llu files (%s, %llu hard-linked) as version %s%s in %.2f s (%.1f MB/s) to '%s'\n",
                 static_cast<unsigned long long>(s.files), format_mb(s.bytes).c_str(),
                 static_cast<unsigned long long>(s.linked), s.version.c_str(), release_note(s).c_str(), seconds,
                 seconds > 0 ? static_cast<double>(s.bytes) / 1e6 / seconds : 0.0, opts.out_dir.c_str());
    if (!opts.upload.empty()) upload(opts, on_terminal);
    return 0;
  } catch (const std::exception& e) {
    // On a terminal the error starts below the progress line instead of overwriting it.
    std::fprintf(stderr, "%spublish-release: error: %s\n", on_terminal ? "\n" : "", e.what());
    return 1;
  }
}
