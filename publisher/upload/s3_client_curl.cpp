// S3 requests through one libcurl multi handle: its connection cache keeps each connection alive
// for the next request, and libcurl signs each request itself (CURLOPT_AWS_SIGV4).
#include "publisher/upload/s3_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <thread>

#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/io_buffer.hpp"
#include "patchlib/sha256.hpp"
#include "patchlib/worker_pool.hpp"
#include "publisher/upload/s3_xml.hpp"

namespace publisher {

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

constexpr int ATTEMPTS = 3;
constexpr std::chrono::seconds RETRY_DELAYS[] = {std::chrono::seconds(1), std::chrono::seconds(3)};

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string file_range_sha256(const S3Request& r) {
  patchlib::File f = patchlib::open_file(r.file, patchlib::FileMode::read);
  if (!f || !patchlib::seek_file(f.get(), r.offset))
    patchlib::throw_file_error("cannot read", r.file, patchlib::last_errno());
  patchlib::Sha256 h = patchlib::sha256_begin();
  patchlib::IoBuffer buffer(1 << 20);
  std::uint64_t left = r.length;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.bytes().size()));
    const std::size_t got = std::fread(buffer.bytes().data(), 1, want, f.get());
    if (got == 0) patchlib::throw_file_error("cannot read", r.file, patchlib::last_errno());
    patchlib::sha256_update(h, buffer.bytes().first(got));
    left -= got;
  }
  return patchlib::sha256_hex(h);
}

// One request being sent: its easy handle, its body source and what came back.
struct Transfer {
  std::size_t index = 0;
  int attempt = 0;
  Easy easy{nullptr, curl_easy_cleanup};
  Headers headers{nullptr, curl_slist_free_all};
  patchlib::File file;
  std::string_view memory;  // or from the request's own body
  std::uint64_t left = 0;   // body bytes still to read from `file`
  S3Response response;
  std::exception_ptr failure;  // thrown in a callback, rethrown after libcurl returns
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Error answers are small; a listing can be a few MiB. Nothing larger is expected.
  if (t->response.body.size() + size * count > (64u << 20)) return 0;
  t->response.body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  const std::size_t colon = line.find(':');
  if (line.rfind("HTTP/", 0) == 0) t->response.headers.clear();  // a new answer (after 100 Continue)
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->response.headers[ascii_lower(std::string(line.substr(0, colon)))] = std::string(value);
  }
  return size * count;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(t->left, size * count));
  if (want == 0) return 0;
  if (!t->file) {
    t->memory.copy(buffer, want);
    t->memory.remove_prefix(want);
    t->left -= want;
    return want;
  }
  const std::size_t got = std::fread(buffer, 1, want, t->file.get());
  // A file that shrank under the upload: end the transfer rather than send a short body.
  if (got == 0) return CURL_READFUNC_ABORT;
  t->left -= got;
  return got;
}

}  // namespace

struct S3Client::State {
  AwsCredentials credentials;
  unsigned jobs;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi{nullptr, curl_multi_cleanup};
  std::string sigv4;
};

S3Client::S3Client(S3Endpoint endpoint, AwsCredentials credentials, unsigned jobs)
    : endpoint_(std::move(endpoint)), state_(std::make_unique<State>()) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) throw patchlib::Error(std::string("cannot start libcurl: ") + curl_easy_strerror(init));
  state_->credentials = std::move(credentials);
  state_->jobs = std::max(1u, jobs);
  state_->multi.reset(curl_multi_init());
  if (!state_->multi) throw patchlib::Error("cannot start libcurl");
  curl_multi_setopt(state_->multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(state_->jobs));
  curl_multi_setopt(state_->multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(state_->jobs));
  state_->sigv4 = "aws:amz:" + state_->credentials.region + ":s3";
}

S3Client::~S3Client() = default;

void S3Client::run(std::vector<S3Request> requests, const S3DoneFn& done) {
  // Every body's digest before the first is sent, hashed side by side: on the thread that moves
  // the transfers, each part's hash would hold up every one in flight.
  std::vector<std::size_t> unhashed;
  for (std::size_t i = 0; i < requests.size(); ++i)
    if (requests[i].body_sha256.empty() && !requests[i].file.empty()) unhashed.push_back(i);
  patchlib::run_workers(std::max(1u, std::thread::hardware_concurrency()),
                        {unhashed.size(), [&](std::size_t i, std::size_t) {
                           requests[unhashed[i]].body_sha256 = file_range_sha256(requests[unhashed[i]]);
                         }});

  CURLM* multi = state_->multi.get();
  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < requests.size(); ++i) waiting.push_back(i);
  std::vector<std::unique_ptr<Transfer>> running;
  // Transfers to try again, each with the time it may start.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::unique_ptr<Transfer>>> retrying;
  struct Cleanup {
    CURLM* multi;
    std::vector<std::unique_ptr<Transfer>>& running;
    ~Cleanup() {
      for (auto& t : running) curl_multi_remove_handle(multi, t->easy.get());
    }
  } cleanup{multi, running};

  const auto start = [&](std::unique_ptr<Transfer> t) {
    S3Request& r = requests[t->index];
    if (r.body_sha256.empty()) r.body_sha256 = !r.file.empty() ? file_range_sha256(r) : patchlib::sha256_hex_of(r.body);
    t->response = {};
    t->easy.reset(curl_easy_init());
    if (!t->easy) throw patchlib::Error("cannot start libcurl");
    CURL* e = t->easy.get();
    const std::string url = (r.key.empty() ? endpoint_.bucket_url + "/" : key_url(endpoint_, r.key)) +
                            (r.query.empty() ? "" : "?" + r.query);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_AWS_SIGV4, state_->sigv4.c_str());
    // Apart, not as "user:password": a key may hold a colon (Swift's account:user).
    curl_easy_setopt(e, CURLOPT_USERNAME, state_->credentials.access_key_id.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, state_->credentials.secret_access_key.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_slist* list = nullptr;
    // The store checks the body against this digest; libcurl signs it and adds it for no method.
    std::vector<std::string> headers = r.headers;
    headers.push_back("x-amz-content-sha256: " + r.body_sha256);
    if (!state_->credentials.session_token.empty())
      headers.push_back("x-amz-security-token: " + state_->credentials.session_token);
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    t->headers.reset(list);
    if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (r.method == "PUT") {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, t.get());
      if (!r.file.empty()) {
        t->file = patchlib::open_file(r.file, patchlib::FileMode::read);
        if (!t->file || !patchlib::seek_file(t->file.get(), r.offset))
          patchlib::throw_file_error("cannot read", r.file, patchlib::last_errno());
        t->left = r.length;
      } else {
        t->memory = r.body;
        t->left = r.body.size();
      }
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t->left));
      // No wait for a "100 Continue" before each body. Not through an empty "Expect:" header:
      // libcurl would sign that header, which it does not send.
      curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);
    } else if (r.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    } else if (r.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_multi_add_handle(multi, e);
    running.push_back(std::move(t));
  };

  const auto cannot = [&](const S3Request& r, const std::string& why) {
    return patchlib::Error("cannot " + r.what + ": " + why);
  };

  while (!waiting.empty() || !running.empty() || !retrying.empty()) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = retrying.begin(); it != retrying.end() && running.size() < state_->jobs;) {
      if (it->first <= now) {
        std::unique_ptr<Transfer> t = std::move(it->second);
        it = retrying.erase(it);
        start(std::move(t));
      } else {
        ++it;
      }
    }
    while (!waiting.empty() && running.size() < state_->jobs) {
      auto t = std::make_unique<Transfer>();
      t->index = waiting.front();
      waiting.pop_front();
      start(std::move(t));
    }
    int still = 0;
    if (const CURLMcode mc = curl_multi_perform(multi, &still); mc != CURLM_OK)
      throw patchlib::Error(std::string("libcurl failed: ") + curl_multi_strerror(mc));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
      const CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi, msg->easy_handle);
      const auto it = std::find_if(running.begin(), running.end(), [raw](const auto& p) { return p.get() == raw; });
      std::unique_ptr<Transfer> t = std::move(*it);
      running.erase(it);
      S3Request& r = requests[t->index];
      long status = 0;
      curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
      t->response.status = status;
      const bool transient = result != CURLE_OK || status == 500 || status == 503;
      if (transient && t->attempt + 1 < ATTEMPTS) {
        retrying.emplace_back(std::chrono::steady_clock::now() + RETRY_DELAYS[t->attempt], std::move(t));
        retrying.back().second->attempt++;
        continue;
      }
      if (result != CURLE_OK) throw cannot(r, curl_easy_strerror(result));
      const bool expected = std::find(r.expected.begin(), r.expected.end(), status) != r.expected.end();
      if ((status < 200 || status >= 300) && !expected) throw cannot(r, s3_error_text(status, t->response.body));
      done(t->index, t->response);
    }
    if (running.empty()) {
      if (!retrying.empty() && waiting.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
}

}  // namespace publisher
