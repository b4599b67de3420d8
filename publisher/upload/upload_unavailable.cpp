// The Windows build of publish-release does not upload: publish there, upload from Linux.
#include "patchlib/error.hpp"
#include "publisher/upload/upload.hpp"

namespace publisher {

namespace {

[[noreturn]] void unavailable() {
  throw patchlib::Error(
      "--upload is not available in the Windows build of publish-release: upload OUT_DIR with the Linux build "
      "(publish-release --upload s3://BUCKET[/PREFIX] OUT_DIR)");
}

}  // namespace

void check_upload(const UploadOptions&) { unavailable(); }

UploadSummary upload_out_dir(const std::filesystem::path&, const UploadOptions&, const UploadProgressFn&) {
  unavailable();
}

}  // namespace publisher
