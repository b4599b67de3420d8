// Uploading OUT_DIR to an S3 bucket (publish-release --upload), in the order that keeps every
// player safe. Linux only, as signing is: the Windows build's backend says it is not there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace publisher {

struct UploadOptions {
  std::string target;    // "s3://BUCKET[/PREFIX]"
  std::string endpoint;  // --endpoint; empty: AWS_ENDPOINT_URL, else AWS itself
  unsigned jobs = 8;     // requests in flight
};

struct UploadSummary {
  std::size_t uploaded = 0;   // objects sent (a multipart upload counts once)
  std::uint64_t bytes = 0;    // body bytes sent
  std::size_t unchanged = 0;  // OUT_DIR's objects that the store already held
  std::size_t deleted = 0;
  std::string target;  // s3://BUCKET/PREFIX
};

/// Bytes and objects sent so far, of the totals to send.
using UploadProgressFn =
    std::function<void(std::uint64_t bytes, std::uint64_t total_bytes, std::size_t objects, std::size_t total_objects)>;

/// Checks what can be checked before a release is built: the target's form, the endpoint's,
/// that credentials are there. Throws UsageError or patchlib::Error (on Windows, always).
void check_upload(const UploadOptions& opts);

/// Makes the store hold OUT_DIR's release under the target's prefix: sends what it lacks, the
/// objects and chunk indexes first and manifest.json last, then deletes what OUT_DIR no longer
/// has. Holds OUT_DIR's lock meanwhile. Throws patchlib::Error naming what failed, with the
/// store's code and message; the live release then stays the one before, and a new run finishes
/// the job.
UploadSummary upload_out_dir(const std::filesystem::path& out_dir, const UploadOptions& opts,
                             const UploadProgressFn& progress = {});

}  // namespace publisher
