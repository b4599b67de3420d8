// The upload run: OUT_DIR and the store's listing give the plan, the plan's phases go out one
// after another, each as parallel requests, and the live manifest is checked before it is
// replaced.
//
// Two runs into one prefix: the manifest the store holds when a run starts must still be there
// just before the run writes its own (a GET, compared byte for byte), and the store must not hold
// a release of a higher sequence. The run that comes second to its manifest is refused, and a
// run whose manifest was replaced meanwhile deletes nothing, so it cannot take away objects of
// the release that replaced it.
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "patchlib/content_types.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/folder_entries.hpp"
#include "patchlib/io_block.hpp"
#include "patchlib/io_buffer.hpp"
#include "patchlib/json.hpp"
#include "patchlib/long_path.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/release_layout.hpp"
#include "patchlib/sha256.hpp"
#include "patchlib/sha256_file.hpp"
#include "publisher/out_dir_lock.hpp"
#include "publisher/upload/aws_credentials.hpp"
#include "publisher/upload/s3_client.hpp"
#include "publisher/upload/s3_target.hpp"
#include "publisher/upload/s3_xml.hpp"
#include "publisher/upload/upload.hpp"
#include "publisher/upload/upload_plan.hpp"

namespace publisher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CONTENT_TYPES_NAME = "content-types.tsv";
constexpr std::string_view SHA256_META = "x-amz-meta-sha256";
// The largest object S3 copies in one request.
constexpr std::uint64_t COPY_MAX_SIZE = 5ull << 30;

std::string endpoint_url(const UploadOptions& opts) {
  if (!opts.endpoint.empty()) return opts.endpoint;
  return process_env("AWS_ENDPOINT_URL").value_or("");
}

bool is_sha256_hex(std::string_view s) { return patchlib::sha256_from_hex(s).has_value(); }

std::string whole_file_sha256(const fs::path& path) {
  const patchlib::IoBuffer buffer(patchlib::IO_BLOCK);
  return patchlib::sha256_file(path, {}, buffer.bytes());
}

// The manifest's files: relative path → digest.
std::map<std::string, std::string> manifest_digests(const patchlib::Json& manifest) {
  std::map<std::string, std::string> out;
  const auto* obj = manifest.if_object();
  const auto* files = obj ? obj->if_contains("files") : nullptr;
  if (!files || !files->is_object()) return out;
  for (const auto& [rel, entry] : files->as_object()) {
    const auto* e = entry.if_object();
    const auto* sha = e ? e->if_contains("sha256") : nullptr;
    if (sha && sha->is_string()) out[std::string(rel)] = std::string(sha->as_string());
  }
  return out;
}

std::optional<std::uint64_t> sequence_of(const patchlib::Json& manifest) {
  const auto* obj = manifest.if_object();
  const auto* seq = obj ? obj->if_contains("sequence") : nullptr;
  if (seq && seq->is_uint64()) return seq->as_uint64();
  if (seq && seq->is_int64() && seq->as_int64() >= 0) return static_cast<std::uint64_t>(seq->as_int64());
  return std::nullopt;
}

// OUT_DIR/content-types.tsv as store paths: a line's path is from the files folder, an index's
// "../chunks/<sha256>".
std::map<std::string, std::string> read_content_types(const fs::path& out) {
  std::map<std::string, std::string> types;
  std::ifstream in(out / patchlib::path_from_utf8(CONTENT_TYPES_NAME), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string path = line.substr(0, tab);
    const std::string type = line.substr(tab + 1);
    types[path.rfind("../", 0) == 0 ? path.substr(3) : std::string(patchlib::FILES_FOLDER) + "/" + path] = type;
  }
  return types;
}

// Every file of OUT_DIR that an upload sends, with its size, its digest where its name or the
// manifest tells it, and its content type.
std::vector<LocalObject> local_objects(const fs::path& out, const patchlib::Json& manifest) {
  const std::map<std::string, std::string> digests = manifest_digests(manifest);
  std::map<std::string, std::string> types = read_content_types(out);
  for (const auto& [rel, sha] : digests) {
    const auto it = types.find(std::string(patchlib::FILES_FOLDER) + "/" + rel);
    const std::string type = it != types.end() ? it->second : std::string(patchlib::content_type_for(rel));
    types.emplace(std::string(patchlib::OBJECTS_FOLDER) + "/" + sha, type);
  }
  std::vector<LocalObject> local;
  const auto add = [&](const fs::path& full, const std::string& path) {
    LocalObject o;
    o.path = path;
    std::error_code ec;
    o.size = fs::file_size(full, ec);
    if (ec) patchlib::throw_file_error("cannot read", full, ec);
    const std::string name = path.substr(path.rfind('/') + 1);
    if (path.rfind(std::string(patchlib::OBJECTS_FOLDER) + "/", 0) == 0 && is_sha256_hex(name)) o.sha256_hex = name;
    const std::string files_prefix = std::string(patchlib::FILES_FOLDER) + "/";
    if (path.rfind(files_prefix, 0) == 0)
      if (const auto it = digests.find(path.substr(files_prefix.size())); it != digests.end())
        o.sha256_hex = it->second;
    const auto type = types.find(path);
    o.content_type = type != types.end() ? type->second : std::string(patchlib::content_type_for(path));
    local.push_back(std::move(o));
  };
  for (const std::string_view folder :
       {patchlib::OBJECTS_FOLDER, patchlib::CHUNKS_FOLDER, patchlib::FILES_FOLDER, patchlib::RELEASES_FOLDER}) {
    const fs::path root = out / patchlib::path_from_utf8(folder);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (const patchlib::FolderEntry& entry : patchlib::list_tree(root, ec)) {
      std::error_code link_ec;  // a link counts as what it points to
      if (!fs::is_regular_file(entry.type == fs::file_type::symlink
                                   ? fs::status(patchlib::long_path(entry.path), link_ec)
                                   : fs::file_status(entry.type)))
        continue;
      const std::string rel = patchlib::path_to_utf8(entry.path.lexically_relative(root).generic_u8string());
      // A manifest's temporary file, left by a publish-release run that was cut short, is no part of
      // the release (in files/ and objects/ every name is one).
      if (folder == patchlib::RELEASES_FOLDER && rel.size() > patchlib::ATOMIC_TEMP_SUFFIX.size() &&
          rel.compare(rel.size() - patchlib::ATOMIC_TEMP_SUFFIX.size(), std::string::npos,
                      patchlib::ATOMIC_TEMP_SUFFIX) == 0)
        continue;
      add(entry.path, std::string(folder) + "/" + rel);
    }
    if (ec) patchlib::throw_file_error("cannot list", root, ec);
  }
  add(out / patchlib::path_from_utf8(patchlib::MANIFEST_NAME), std::string(patchlib::MANIFEST_NAME));
  return local;
}

class Upload {
 public:
  Upload(const fs::path& out, const S3Target& target, S3Client& client, const UploadProgressFn& progress)
      : out_(out), target_(target), client_(client), progress_(progress) {}

  std::string where() const { return describe(target_); }
  std::string key(std::string_view path) const { return target_.prefix + std::string(path); }

  // path → size of what the store holds in the published folders and as the manifest, the prefix
  // taken off; `modified` gets each one's LastModified. One listing per folder, side by side, each
  // a page at a time.
  std::map<std::string, std::uint64_t> listing(std::map<std::string, std::string>& modified) {
    struct Listing {
      std::string prefix;
      std::string marker;  // where the next page starts; empty for the first
      bool done = false;
    };
    std::vector<Listing> listings;
    for (const std::string_view folder :
         {patchlib::OBJECTS_FOLDER, patchlib::CHUNKS_FOLDER, patchlib::FILES_FOLDER, patchlib::RELEASES_FOLDER})
      listings.push_back({key(folder) + "/", "", false});
    listings.push_back({key(patchlib::MANIFEST_NAME), "", false});
    std::map<std::string, std::uint64_t> out;
    for (;;) {
      std::vector<S3Request> pages;
      std::vector<Listing*> asked;
      for (Listing& l : listings) {
        if (l.done) continue;
        S3Request r;
        r.method = "GET";
        r.query =
            (l.marker.empty() ? "" : "marker=" + query_encode(l.marker) + "&") + "prefix=" + query_encode(l.prefix);
        r.what = "list " + where();
        pages.push_back(std::move(r));
        asked.push_back(&l);
      }
      if (pages.empty()) break;
      client_.run(std::move(pages), [&](std::size_t i, S3Response& a) {
        Listing& l = *asked[i];
        std::string last;
        for (const std::string_view contents : xml_blocks(a.body, "Contents")) {
          const std::string k = xml_text(contents, "Key").value_or("");
          last = k;
          if (k.rfind(target_.prefix, 0) != 0) continue;
          const std::string path = k.substr(target_.prefix.size());
          out[path] = std::strtoull(xml_text(contents, "Size").value_or("0").c_str(), nullptr, 10);
          modified[path] = xml_text(contents, "LastModified").value_or("");
        }
        l.done = xml_text(a.body, "IsTruncated").value_or("false") != "true" || last.empty();
        l.marker = xml_text(a.body, "NextMarker").value_or(last);
      });
    }
    return out;
  }

  // The live manifest's bytes; nullopt when the store has none.
  std::optional<std::string> live_manifest() {
    S3Request r;
    r.method = "GET";
    r.key = key(patchlib::MANIFEST_NAME);
    r.expected = {404};
    r.what = "read the live manifest of " + where();
    std::optional<std::string> out;
    client_.run({r}, [&out](std::size_t, S3Response& a) {
      if (a.status != 404) out = std::move(a.body);
    });
    return out;
  }

  // The paths of `candidates` whose copy in the store has the same digest: the live manifest
  // itself when its bytes are OUT_DIR's, the files it vouches for, and those a HEAD finds so.
  std::set<std::string> unchanged(std::vector<LocalObject> all, const std::optional<std::string>& live,
                                  const std::string& manifest_bytes,
                                  const std::map<std::string, std::string>& modified) {
    for (LocalObject& o : all)
      if (o.sha256_hex.empty()) o.sha256_hex = whole_file_sha256(full(o.path));
    std::set<std::string> same;
    if (live && *live == manifest_bytes) same.insert(std::string(patchlib::MANIFEST_NAME));
    if (live) {
      std::map<std::string, std::string> live_digests;
      try {
        live_digests = manifest_digests(patchlib::parse_json_strict(*live));
      } catch (const patchlib::Error&) {
        // A live manifest that cannot be read vouches for nothing: every file is asked.
      }
      const std::set<std::string> vouched = vouched_for(all, live_digests, modified);
      same.insert(vouched.begin(), vouched.end());
    }
    std::vector<LocalObject> candidates;
    for (LocalObject& o : all)
      if (!same.count(o.path)) candidates.push_back(std::move(o));
    std::vector<S3Request> heads;
    for (LocalObject& o : candidates) {
      S3Request r;
      r.method = "HEAD";
      r.key = key(o.path);
      r.expected = {404};
      r.what = "read the headers of '" + r.key + "' in " + where();
      heads.push_back(std::move(r));
    }
    client_.run(std::move(heads), [&](std::size_t i, S3Response& a) {
      const auto it = a.headers.find(std::string(SHA256_META));
      if (a.status != 404 && it != a.headers.end() && it->second == candidates[i].sha256_hex)
        same.insert(candidates[i].path);
    });
    return same;
  }

  // Sends `objects`, the small ones whole and the large ones as multipart uploads, and has the
  // store copy each of `copies` from the object of the same digest, already there, with the
  // copy's own headers: its bytes are not sent a second time. All of them in flight together.
  //
  // A copy goes whole, whatever its size (S3 copies up to 5 GiB in one request): a copy part by
  // part names its range in x-amz-copy-source-range, which libcurl 7.88 sorts before
  // x-amz-copy-source when it signs (it compares whole lines, not names), so the store's
  // signature, over the names in order, never matches.
  void send(std::vector<LocalObject> objects, const std::vector<LocalObject>& copies = {}) {
    const std::size_t sent_count = objects.size();
    objects.insert(objects.end(), copies.begin(), copies.end());
    const auto copied = [&](std::size_t i) { return i >= sent_count; };
    std::vector<S3Request> requests;
    struct Slot {
      std::size_t object;
      std::size_t upload = NO_UPLOAD;  // index into `uploads` for a part
      std::size_t part = 0;
      std::uint64_t length = 0;  // body bytes sent
    };
    std::vector<Slot> slots;
    std::vector<std::size_t> requests_left(objects.size(), 1);
    std::vector<LocalObject*> large;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      LocalObject& o = objects[i];
      if (o.size >= MULTIPART_MIN_SIZE && !copied(i)) {
        large.push_back(&o);
        continue;
      }
      if (o.sha256_hex.empty() && !named_by_content(o.path)) o.sha256_hex = whole_file_sha256(full(o.path));
      S3Request r = put_request(o);
      if (copied(i)) {
        r.headers.push_back(copy_source(o));
        r.headers.push_back("x-amz-metadata-directive: REPLACE");
        r.expected = {404};
        r.what = "copy '" + key(object_path(o.sha256_hex)) + "' to '" + r.key + "' in " + where();
      } else {
        r.file = full(o.path);
        r.length = o.size;
        r.body_sha256 = o.sha256_hex;
      }
      requests.push_back(std::move(r));
      slots.push_back({i, NO_UPLOAD, 0, copied(i) ? 0 : o.size});
    }
    std::vector<Multipart> uploads = start_multipart(large);
    try {
      for (std::size_t u = 0; u < uploads.size(); ++u) {
        Multipart& m = uploads[u];
        const auto i = static_cast<std::size_t>(m.object - objects.data());
        requests_left[i] = m.parts.size();
        m.etags.resize(m.parts.size());
        for (std::size_t p = 0; p < m.parts.size(); ++p) {
          const UploadPart& part = m.parts[p];
          S3Request r;
          r.method = "PUT";
          r.key = key(m.object->path);
          r.query = "partNumber=" + std::to_string(p + 1) + "&uploadId=" + query_encode(m.upload_id);
          r.file = full(m.object->path);
          r.offset = part.offset;
          r.length = part.length;
          r.what = "upload part " + std::to_string(p + 1) + " of '" + r.key + "' to " + where();
          requests.push_back(std::move(r));
          slots.push_back({i, u, p, part.length});
        }
      }
      std::vector<std::string> whats;
      for (const S3Request& r : requests) whats.push_back(r.what);
      client_.run(std::move(requests), [&](std::size_t i, S3Response& a) {
        const Slot& slot = slots[i];
        if (copied(slot.object)) check_copied(whats[i], a);
        if (slot.upload != NO_UPLOAD) {
          const auto etag = a.headers.find("etag");
          if (etag == a.headers.end()) throw patchlib::Error("cannot " + whats[i] + ": the store's answer has no ETag");
          uploads[slot.upload].etags[slot.part] = etag->second;
        }
        bytes_ += slot.length;
        if (--requests_left[slot.object] == 0 && slot.upload == NO_UPLOAD) ++objects_;
        report();
      });
      complete_multipart(uploads);
      objects_ += uploads.size();
      report();
    } catch (...) {
      abort_multipart(uploads);
      throw;
    }
  }

  static std::string object_path(std::string_view sha256_hex) {
    return std::string(patchlib::OBJECTS_FOLDER) + "/" + std::string(sha256_hex);
  }

  void remove(const std::vector<std::string>& paths) {
    std::vector<S3Request> requests;
    for (const std::string& path : paths) {
      S3Request r;
      r.method = "DELETE";
      r.key = key(path);
      r.expected = {404};
      r.what = "delete '" + r.key + "' from " + where();
      requests.push_back(std::move(r));
    }
    client_.run(std::move(requests), [](std::size_t, S3Response&) {});
  }

  void set_totals(std::uint64_t bytes, std::size_t objects) {
    total_bytes_ = bytes;
    total_objects_ = objects;
    report();
  }
  std::uint64_t bytes_sent() const { return bytes_; }

 private:
  static constexpr std::size_t NO_UPLOAD = static_cast<std::size_t>(-1);

  struct Multipart {
    LocalObject* object = nullptr;
    std::string upload_id;
    std::vector<UploadPart> parts;
    std::vector<std::string> etags;  // of each part, in order
  };

  fs::path full(std::string_view path) const { return out_ / patchlib::path_from_utf8(path); }

  std::string copy_source(const LocalObject& o) const {
    return "x-amz-copy-source: /" + target_.bucket + "/" + patchlib::encode_url_path(key(object_path(o.sha256_hex)));
  }

  // The object copied from was sent in this run's first phase or found there.
  void check_copied(const std::string& what, const S3Response& a) const {
    if (a.status == 404)
      throw patchlib::Error("cannot " + what + ": another upload into " + where() +
                            " deleted it during this run (NoSuchKey); nothing of this release is live: run again");
    // S3 may answer 200 and still report a failure in the body.
    if (xml_text(a.body, "Code")) throw patchlib::Error("cannot " + what + ": " + s3_error_text(a.status, a.body));
  }

  S3Request put_request(const LocalObject& o) const {
    S3Request r;
    r.method = "PUT";
    r.key = key(o.path);
    r.headers = {"Content-Type: " + o.content_type, "Cache-Control: " + std::string(cache_control_for(o.path))};
    // What the next run compares, for the paths whose bytes change under one name.
    if (!named_by_content(o.path) && !o.sha256_hex.empty())
      r.headers.push_back(std::string(SHA256_META) + ": " + o.sha256_hex);
    r.what = "upload '" + r.key + "' to " + where();
    return r;
  }

  std::vector<Multipart> start_multipart(const std::vector<LocalObject*>& large) {
    std::vector<Multipart> uploads;
    std::vector<S3Request> requests;
    for (LocalObject* o : large) {
      if (o->sha256_hex.empty() && !named_by_content(o->path)) o->sha256_hex = whole_file_sha256(full(o->path));
      S3Request r = put_request(*o);
      r.method = "POST";
      r.query = "uploads=";
      r.what = "start the multipart upload of '" + r.key + "' to " + where();
      requests.push_back(std::move(r));
      uploads.push_back({o, {}, multipart_parts(o->size), {}});
    }
    std::vector<Multipart> started;
    try {
      client_.run(std::move(requests), [&](std::size_t i, S3Response& a) {
        const std::optional<std::string> id = xml_text(a.body, "UploadId");
        if (!id || id->empty())
          throw patchlib::Error("cannot start the multipart upload of '" + key(uploads[i].object->path) +
                                "': the store's answer has no UploadId");
        uploads[i].upload_id = *id;
        started.push_back(uploads[i]);
      });
    } catch (...) {
      abort_multipart(started);
      throw;
    }
    return uploads;
  }

  void complete_multipart(const std::vector<Multipart>& uploads) {
    std::vector<S3Request> requests;
    for (std::size_t u = 0; u < uploads.size(); ++u) {
      std::string xml = "<CompleteMultipartUpload>";
      for (std::size_t p = 0; p < uploads[u].etags.size(); ++p)
        xml += "<Part><PartNumber>" + std::to_string(p + 1) + "</PartNumber><ETag>" + uploads[u].etags[p] +
               "</ETag></Part>";
      xml += "</CompleteMultipartUpload>";
      S3Request r;
      r.method = "POST";
      r.key = key(uploads[u].object->path);
      r.query = "uploadId=" + query_encode(uploads[u].upload_id);
      r.headers = {"Content-Type: application/xml"};
      r.body = std::move(xml);
      r.what = "complete the multipart upload of '" + r.key + "' to " + where();
      requests.push_back(std::move(r));
    }
    std::vector<std::string> whats;
    for (const S3Request& r : requests) whats.push_back(r.what);
    client_.run(std::move(requests), [&](std::size_t i, S3Response& a) {
      // S3 may answer 200 and still report a failure in the body.
      if (xml_text(a.body, "Code"))
        throw patchlib::Error("cannot " + whats[i] + ": " + s3_error_text(a.status, a.body));
    });
  }

  // A failed run leaves no parts behind in the store (they would be billed, and never shown).
  void abort_multipart(const std::vector<Multipart>& uploads) noexcept {
    std::vector<S3Request> requests;
    for (const Multipart& m : uploads) {
      if (m.upload_id.empty()) continue;
      S3Request r;
      r.method = "DELETE";
      r.key = key(m.object->path);
      r.query = "uploadId=" + query_encode(m.upload_id);
      r.expected = {404};
      r.what = "abort the multipart upload of '" + r.key + "'";
      requests.push_back(std::move(r));
    }
    try {
      client_.run(std::move(requests), [](std::size_t, S3Response&) {});
    } catch (const std::exception&) {
      // The run's own failure is the one to report; the store's lifecycle rules clear what is left.
    }
  }

  void report() {
    if (progress_) progress_(bytes_, total_bytes_, objects_, total_objects_);
  }

  fs::path out_;
  S3Target target_;
  S3Client& client_;
  const UploadProgressFn& progress_;
  std::uint64_t bytes_ = 0, total_bytes_ = 0;
  std::size_t objects_ = 0, total_objects_ = 0;
};

}  // namespace

void check_upload(const UploadOptions& opts) {
  const S3Target target = parse_s3_target(opts.target);
  const AwsCredentials credentials = load_aws_credentials();
  s3_endpoint(target, endpoint_url(opts), credentials.region);
}

UploadSummary upload_out_dir(const fs::path& out, const UploadOptions& opts, const UploadProgressFn& progress) {
  const S3Target target = parse_s3_target(opts.target);
  const AwsCredentials credentials = load_aws_credentials();
  S3Client client(s3_endpoint(target, endpoint_url(opts), credentials.region), credentials, opts.jobs);

  // No publish-release may change OUT_DIR while its files go out.
  const OutDirLock lock(out);
  const fs::path manifest_path = out / patchlib::path_from_utf8(patchlib::MANIFEST_NAME);
  std::error_code ec;
  if (!fs::is_regular_file(manifest_path, ec))
    throw patchlib::Error("'" + patchlib::path_to_utf8(manifest_path) + "' is missing: publish a release first");
  const std::string manifest_bytes = patchlib::read_file_bytes(manifest_path);
  const patchlib::Json manifest = patchlib::parse_json_strict(manifest_bytes);
  const std::vector<LocalObject> local = local_objects(out, manifest);

  Upload upload(out, target, client, progress);
  UploadSummary summary;
  summary.target = upload.where();
  std::map<std::string, std::string> modified;
  const std::map<std::string, std::uint64_t> remote = upload.listing(modified);
  const std::optional<std::string> live = upload.live_manifest();
  const auto check_sequence = [&](const std::string& live_bytes) {
    const auto theirs = sequence_of(patchlib::parse_json_strict(live_bytes));
    const auto ours = sequence_of(manifest);
    if (theirs && ours && *theirs > *ours)
      throw patchlib::Error(summary.target + " holds a release of sequence " + std::to_string(*theirs) +
                            ", newer than OUT_DIR's (" + std::to_string(*ours) + "): players would refuse this one");
  };
  if (live && *live != manifest_bytes) check_sequence(*live);

  const UploadPlan plan =
      plan_upload(local, remote, upload.unchanged(to_compare(local, remote), live, manifest_bytes, modified));
  // What the store holds once the objects phase is done: every object of OUT_DIR. The files of
  // the older layout whose object is among them are copied by the store, not sent.
  std::set<std::string> objects_in_store;
  for (const LocalObject& o : local)
    if (named_by_content(o.path)) objects_in_store.insert(o.path);
  std::set<std::string> copied;
  std::uint64_t copied_bytes = 0;
  for (const LocalObject& o : plan.phases[static_cast<std::size_t>(UploadPhase::files)])
    if (!o.sha256_hex.empty() && o.size <= COPY_MAX_SIZE && objects_in_store.count(Upload::object_path(o.sha256_hex))) {
      copied.insert(o.path);
      copied_bytes += o.size;
    }
  upload.set_totals(plan.bytes - copied_bytes, plan.uploads);
  for (std::size_t phase = 0; phase < plan.phases.size(); ++phase) {
    if (plan.phases[phase].empty()) continue;
    if (static_cast<UploadPhase>(phase) == UploadPhase::manifest) {
      // Just before the manifest, the one it replaces must still be the one this run started
      // over: otherwise another run published meanwhile.
      if (upload.live_manifest() != live)
        throw patchlib::Error("another upload replaced the manifest of " + summary.target +
                              " during this run; nothing of this release is live: run again");
    }
    if (static_cast<UploadPhase>(phase) == UploadPhase::files) {
      // The older layout's files hold the bytes of objects the store has by now: copied there.
      std::vector<LocalObject> copies, sends;
      for (const LocalObject& o : plan.phases[phase]) (copied.count(o.path) ? copies : sends).push_back(o);
      upload.send(std::move(sends), copies);
      continue;
    }
    upload.send(plan.phases[phase]);
  }
  summary.uploaded = plan.uploads;
  summary.bytes = upload.bytes_sent();
  summary.unchanged = local.size() - plan.uploads;
  if (!plan.deletions.empty()) {
    if (upload.live_manifest() != manifest_bytes)
      throw patchlib::Error("another upload replaced the manifest of " + summary.target +
                            " after this run wrote it; nothing was deleted");
    upload.remove(plan.deletions);
    summary.deleted = plan.deletions.size();
  }
  return summary;
}

}  // namespace publisher
