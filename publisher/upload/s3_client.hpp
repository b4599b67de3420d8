// Signed requests to an S3 bucket, several in flight on kept-alive connections. The header names
// the task; the one backend (s3_client_curl.cpp) signs with libcurl's AWS Signature V4.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "publisher/upload/aws_credentials.hpp"
#include "publisher/upload/s3_target.hpp"

namespace publisher {

struct S3Request {
  std::string method;                // GET, HEAD, PUT, POST, DELETE
  std::string key;                   // the whole key; empty for the bucket itself
  std::string query;                 // "a=1&b=" with names sorted and values encoded: signed as sent
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // a body held in memory (POST, a copy's empty PUT)
  std::filesystem::path file;        // or, when set, `length` bytes of this file from `offset`
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string body_sha256;       // hex digest of the body; computed when empty
  std::vector<long> expected{};  // statuses other than 2xx that are answers, not failures (404)
  std::string what;              // for messages: "upload 'objects/…'"
};

struct S3Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

/// Called on the caller's thread as each request finishes: its index and answer.
using S3DoneFn = std::function<void(std::size_t, S3Response&)>;

class S3Client {
 public:
  /// A client of the bucket at `endpoint`, signing as `credentials`, with up to `jobs` requests
  /// in flight.
  S3Client(S3Endpoint endpoint, AwsCredentials credentials, unsigned jobs);
  ~S3Client();
  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  /// Sends every request, up to `jobs` at once, and calls `done` for each answer. Each body goes
  /// with its SHA-256 (x-amz-content-sha256) and Content-Length, so the store refuses one that
  /// does not match. A network failure or a 500/503 answer is tried again twice, after 1 s and
  /// 3 s. Throws patchlib::Error "cannot <what>: <Code>: <Message>" for any other answer
  /// outside 2xx and `expected`, and for a request that still fails; requests in flight then end.
  void run(std::vector<S3Request> requests, const S3DoneFn& done);

 private:
  struct State;
  S3Endpoint endpoint_;
  std::unique_ptr<State> state_;
};

}  // namespace publisher
