// A client of an S3-compatible object store: objects put whole or as multipart uploads (read
// piece by piece, never whole in memory, a few parts in flight), deleted, and multipart
// uploads aborted when they fail. Requests are signed with AWS Signature Version 4 by libcurl
// (CURLOPT_AWS_SIGV4), which also keeps the connections to the store open between requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "curl_transfer.h"

namespace corvane::gateway {

struct S3Credentials {
  std::string access_key;
  std::string secret_key;
  std::string session_token;  // temporary credentials only
};

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, when the first two are set.
std::optional<S3Credentials> CredentialsFromEnvironment();
// A profile of an AWS shared-credentials file ("[default]", or AWS_PROFILE's). Throws
// std::runtime_error saying what is missing; never repeats a secret.
S3Credentials ReadCredentialsFile(const std::string& path, const std::string& profile);

// "s3://BUCKET/PREFIX": the bucket, and the prefix without slashes at its ends ("" for none).
struct S3Url {
  std::string bucket;
  std::string prefix;
};
// nullopt, with the reason in `error`, for anything else.
std::optional<S3Url> ParseS3Url(std::string_view url, std::string& error);

struct S3Settings {
  std::string bucket;
  std::string endpoint;  // "https://host[:port]"; empty: AWS's endpoint of the region
  std::string region = "us-east-1";
  bool path_style = false;  // https://host/BUCKET/KEY instead of https://BUCKET.host/KEY
  S3Credentials credentials;
  std::uint64_t multipart_threshold = std::uint64_t{16} << 20;  // larger objects go in parts
  std::uint64_t part_size = std::uint64_t{8} << 20;
  unsigned parts_in_flight = 4;  // parts of one object sent at the same time
  // A request to the store that moves nothing for this long, or whose answer takes longer
  // than this (plus a second per MiB it sends), fails.
  std::chrono::seconds timeout{30};
};

// The SHA-256 of a body, whole and of each part it would be sent in (as lowercase hex).
struct BodyDigests {
  std::string whole;
  std::vector<std::string> parts;  // empty unless the body goes in parts
};
// Reads the body once; part_size 0: no part digests.
BodyDigests DigestBody(const BodyReader& reader, std::uint64_t size, std::uint64_t part_size);

// What to put: the body and what the object carries beside it.
struct S3Object {
  BodyReader reader;
  std::uint64_t size = 0;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> metadata;  // x-amz-meta-NAME: value (ASCII)
  BodyDigests digests;  // from DigestBody with this client's part size
};

// A request to the store that failed: what was asked, and what the store or the way to it said.
class S3Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class S3Client {
 public:
  // One finished request: the operation ("put", "create_multipart", "upload_part",
  // "complete_multipart", "abort_multipart", "delete"), whether it succeeded, its seconds.
  using Observer = std::function<void(std::string_view op, bool ok, double seconds)>;

  explicit S3Client(S3Settings settings, Observer observer = {});

  const S3Settings& settings() const noexcept { return settings_; }
  // Whether an object of this size goes up in parts.
  bool IsMultipart(std::uint64_t size) const noexcept {
    return size > settings_.multipart_threshold;
  }
  // Puts the object under `key`; a multipart upload that fails is aborted. Throws S3Error.
  void Put(const std::string& key, const S3Object& object);
  // Deletes the object (deleting one that is not there succeeds). Throws S3Error.
  void Delete(const std::string& key);
  // Where the key is, as a URL without credentials (for logs).
  std::string ObjectUrl(const std::string& key, std::string_view query = {}) const;

 private:
  HttpRequest Signed(std::string method, const std::string& key, std::string_view query,
                     const std::string& payload_sha256) const;
  // Runs one request (once more after a failure on the way or a 5xx, when `retry`). Sets
  // `*unknown` when an attempt sent its whole body and then got no answer: the store may have
  // done what it asked.
  HttpResponse Run(std::string_view op, HttpRequest request, bool retry, bool* unknown = nullptr);
  // After a put whose outcome is unknown: deletes the key, which may have been stored after
  // all; returns what went wrong doing so, for the put's error ("" when it went).
  std::string Undo(const std::string& key);
  void PutWhole(const std::string& key, const S3Object& object);
  void PutInParts(const std::string& key, const S3Object& object);
  void Abort(const std::string& key, const std::string& upload_id);
  void Observe(std::string_view op, bool ok, double seconds) const;

  S3Settings settings_;
  std::string sigv4_;  // "aws:amz:REGION:s3"
  Observer observer_;
  MultiPool multis_;
};

// What went wrong in words, for the log: the store's error code and message when it sent an
// error document, else the status or the transfer's failure.
std::string DescribeFailure(const HttpResponse& response);

}  // namespace corvane::gateway
