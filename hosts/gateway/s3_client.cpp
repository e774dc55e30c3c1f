#include "s3_client.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "report/digest.h"

namespace corvane::gateway {
namespace {

constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// The text of the first <tag>...</tag> in an XML document, or "".
std::string XmlText(std::string_view xml, std::string_view tag) {
  // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) on "literal" + a temporary.
  std::string open = "<", close = "</";
  open.append(tag).append(">");
  close.append(tag).append(">");
  const std::size_t start = xml.find(open);
  if (start == std::string_view::npos) return {};
  const std::size_t from = start + open.size();
  const std::size_t end = xml.find(close, from);
  if (end == std::string_view::npos) return {};
  return std::string(xml.substr(from, end - from));
}

// What a body of `size` bytes may take to send on top of a request's timeout: a second per MiB,
// so that only a store slower than 1 MiB/s fails a large part for its size.
std::chrono::seconds SendingTime(std::uint64_t size) {
  return std::chrono::seconds(static_cast<std::int64_t>(size >> 20));
}

bool IsErrorDocument(std::string_view body) {
  return body.find("<Error>") != std::string_view::npos;
}

// Retried once: a failure on the way that was not a time-out (that would double the wait), or
// the store saying it is busy or broken for a moment.
// An error document in a 200 (what S3 sends when completing a multipart upload fails late)
// counts by its code.
bool Transient(const HttpResponse& r) {
  if (r.code != CURLE_OK)
    return !r.timed_out() && r.code != CURLE_READ_ERROR && r.code != CURLE_ABORTED_BY_CALLBACK;
  if (r.status == 200 && IsErrorDocument(r.body)) {
    const std::string code = XmlText(r.body, "Code");
    return code == "InternalError" || code == "SlowDown" || code == "ServiceUnavailable";
  }
  return r.status == 500 || r.status == 502 || r.status == 503 || r.status == 504;
}

}  // namespace

std::optional<S3Credentials> CredentialsFromEnvironment() {
  const char* key = std::getenv("AWS_ACCESS_KEY_ID");
  const char* secret = std::getenv("AWS_SECRET_ACCESS_KEY");
  if (!key || !*key || !secret || !*secret) return std::nullopt;
  const char* token = std::getenv("AWS_SESSION_TOKEN");
  return S3Credentials{key, secret, token ? token : ""};
}

S3Credentials ReadCredentialsFile(const std::string& path, const std::string& profile) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the credentials file " + path);
  S3Credentials out;
  bool in_profile = false, found = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text.front() == '[' && text.back() == ']') {
      in_profile = Trim(std::string_view(text).substr(1, text.size() - 2)) == profile;
      found = found || in_profile;
      continue;
    }
    if (!in_profile) continue;
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = Trim(std::string_view(text).substr(0, eq));
    const std::string value = Trim(std::string_view(text).substr(eq + 1));
    if (name == "aws_access_key_id") out.access_key = value;
    if (name == "aws_secret_access_key") out.secret_key = value;
    if (name == "aws_session_token") out.session_token = value;
  }
  if (!found)
    throw std::runtime_error("the credentials file " + path + " has no profile [" + profile + "]");
  if (out.access_key.empty() || out.secret_key.empty())
    throw std::runtime_error("the profile [" + profile + "] of " + path +
                             " needs aws_access_key_id and aws_secret_access_key");
  return out;
}

std::optional<S3Url> ParseS3Url(std::string_view url, std::string& error) {
  if (!url.starts_with("s3://")) {
    error = "a store is s3://BUCKET/PREFIX, not " + std::string(url);
    return std::nullopt;
  }
  url.remove_prefix(5);
  const std::size_t slash = url.find('/');
  S3Url out;
  out.bucket = std::string(url.substr(0, slash));
  std::string_view prefix = slash == std::string_view::npos ? "" : url.substr(slash + 1);
  while (!prefix.empty() && prefix.front() == '/') prefix.remove_prefix(1);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  out.prefix = std::string(prefix);
  // Bucket names are 3 to 63 lower-case letters, digits, dots and hyphens.
  const bool sane =
      out.bucket.size() >= 3 && out.bucket.size() <= 63 &&
      std::all_of(out.bucket.begin(), out.bucket.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
      });
  if (!sane) {
    error = "'" + out.bucket + "' is not a bucket name (3 to 63 of a-z, 0-9, '.', '-')";
    return std::nullopt;
  }
  return out;
}

BodyDigests DigestBody(const BodyReader& reader, std::uint64_t size, std::uint64_t part_size) {
  BodyDigests out;
  report::Sha256 whole;
  std::optional<report::Sha256> part;
  std::uint64_t in_part = 0;
  std::vector<std::uint8_t> buffer(std::size_t{256} << 10);
  std::uint64_t offset = 0;
  while (offset < size) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    if (part_size > 0)
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, part_size - in_part));
    const std::size_t got = reader(offset, buffer.data(), want);
    if (got == 0) throw std::runtime_error("the body ended before its size");
    whole.Update(buffer.data(), got);
    if (part_size > 0) {
      if (!part) part.emplace();
      part->Update(buffer.data(), got);
      in_part += got;
      if (in_part == part_size) {
        out.parts.push_back(part->FinishHex());
        part.reset();
        in_part = 0;
      }
    }
    offset += got;
  }
  if (part) out.parts.push_back(part->FinishHex());
  out.whole = whole.FinishHex();
  return out;
}

std::string DescribeFailure(const HttpResponse& r) {
  if (r.code != CURLE_OK) return r.error.empty() ? curl_easy_strerror(r.code) : r.error;
  std::string out = "HTTP " + std::to_string(r.status);
  if (IsErrorDocument(r.body)) {
    const std::string code = XmlText(r.body, "Code");
    const std::string message = XmlText(r.body, "Message");
    if (!code.empty()) out += " " + code;
    if (!message.empty()) out += ": " + message;
  }
  return out;
}

S3Client::S3Client(S3Settings settings, Observer observer)
    : settings_(std::move(settings)),
      sigv4_("aws:amz:" + settings_.region + ":s3"),
      observer_(std::move(observer)) {
  if (settings_.endpoint.empty())
    settings_.endpoint = "https://s3." + settings_.region + ".amazonaws.com";
  while (!settings_.endpoint.empty() && settings_.endpoint.back() == '/')
    settings_.endpoint.pop_back();
  // S3 takes at most 10,000 parts, each but the last of at least 5 MiB.
  settings_.part_size = std::max<std::uint64_t>(settings_.part_size, std::uint64_t{5} << 20);
  settings_.parts_in_flight = std::max(settings_.parts_in_flight, 1u);
}

std::string S3Client::ObjectUrl(const std::string& key, std::string_view query) const {
  std::string url;
  std::string path = "/";
  path += UriEncode(key, true);
  if (settings_.path_style) {
    url = settings_.endpoint + "/" + settings_.bucket + path;
  } else {
    const std::size_t scheme = settings_.endpoint.find("://");
    const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
    url = settings_.endpoint.substr(0, host) + settings_.bucket + "." +
          settings_.endpoint.substr(host) + path;
  }
  if (!query.empty()) url += "?" + std::string(query);
  return url;
}

HttpRequest S3Client::Signed(std::string method, const std::string& key, std::string_view query,
                             const std::string& payload_sha256) const {
  HttpRequest r;
  r.method = std::move(method);
  // curl 7.88 signs the query as it is written: it must already be canonical (sorted, every
  // name with its '=').
  r.url = ObjectUrl(key, query);
  r.aws_sigv4 = sigv4_;
  r.user_password = settings_.credentials.access_key + ":" + settings_.credentials.secret_key;
  // curl 7.88 does not hash the payload itself for SigV4: the header it finds is what it signs.
  r.headers.push_back("x-amz-content-sha256: " + payload_sha256);
  if (!settings_.credentials.session_token.empty())
    r.headers.push_back("x-amz-security-token: " + settings_.credentials.session_token);
  r.connect_timeout =
      std::min<std::chrono::milliseconds>(settings_.timeout, std::chrono::seconds(10));
  // Moving no data for the timeout fails a request (curl's low-speed limit); so does waiting
  // for the answer longer than that once the body is sent, which the limit alone does not see.
  r.stall_timeout = settings_.timeout;
  r.timeout = settings_.timeout;
  r.max_response_body = std::size_t{64} << 10;
  return r;
}

void S3Client::Observe(std::string_view op, bool ok, double seconds) const {
  if (observer_) observer_(op, ok, seconds);
}

HttpResponse S3Client::Run(std::string_view op, HttpRequest request, bool retry, bool* unknown) {
  for (int attempt = 0;; ++attempt) {
    Transfer transfer(request);
    {
      MultiPool::Lease multi = multis_.Take();
      multi->RunAll({&transfer}, 1);
    }
    HttpResponse response = std::move(transfer.response());
    const bool ok = response.ok() && !IsErrorDocument(response.body);
    Observe(op, ok, response.seconds);
    if (unknown && response.code != CURLE_OK && response.code != CURLE_READ_ERROR &&
        response.body_sent)
      *unknown = true;
    if (ok || !retry || attempt > 0 || !Transient(response)) return response;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void S3Client::Put(const std::string& key, const S3Object& object) {
  if (IsMultipart(object.size)) return PutInParts(key, object);
  PutWhole(key, object);
}

void S3Client::PutWhole(const std::string& key, const S3Object& object) {
  HttpRequest r = Signed("PUT", key, {}, object.digests.whole);
  r.headers.push_back("Content-Type: " + object.content_type);
  for (const auto& [name, value] : object.metadata)
    r.headers.push_back("x-amz-meta-" + name + ": " + value);
  r.reader = object.reader;
  r.reader_size = object.size;
  r.timeout += SendingTime(object.size);
  bool unknown = false;
  const HttpResponse response = Run("put", std::move(r), true, &unknown);
  if (!response.ok() || IsErrorDocument(response.body)) {
    // A store that took the whole body and did not answer in time may store it still: the
    // key goes, so that a put reported as failed leaves nothing.
    const std::string left = unknown ? Undo(key) : std::string();
    throw S3Error("PUT " + ObjectUrl(key) + ": " + DescribeFailure(response) + left);
  }
}

std::string S3Client::Undo(const std::string& key) {
  try {
    Delete(key);
    return {};
  } catch (const S3Error& e) {
    return std::string("; and could not remove it again: ") + e.what();
  }
}

void S3Client::PutInParts(const std::string& key, const S3Object& object) {
  const std::uint64_t part_size = settings_.part_size;
  const std::size_t count = static_cast<std::size_t>((object.size + part_size - 1) / part_size);
  if (object.digests.parts.size() != count)
    throw S3Error("PUT " + ObjectUrl(key) + ": the part digests do not match the part size");
  if (count > 10000) throw S3Error("PUT " + ObjectUrl(key) + ": more than 10,000 parts");

  HttpRequest create = Signed("POST", key, "uploads=", kEmptySha256);
  create.headers.push_back("Content-Type: " + object.content_type);
  for (const auto& [name, value] : object.metadata)
    create.headers.push_back("x-amz-meta-" + name + ": " + value);
  const HttpResponse created = Run("create_multipart", std::move(create), false);
  const std::string upload_id = XmlText(created.body, "UploadId");
  if (!created.ok() || IsErrorDocument(created.body) || upload_id.empty())
    throw S3Error("POST " + ObjectUrl(key, "uploads") + ": " + DescribeFailure(created));
  const std::string id_query = "uploadId=" + UriEncode(upload_id, false);

  bool completion_unknown = false;
  try {
    std::vector<std::string> etags(count);
    std::vector<std::size_t> pending(count);
    for (std::size_t i = 0; i < count; ++i) pending[i] = i;
    for (int attempt = 0; attempt < 2 && !pending.empty(); ++attempt) {
      std::vector<std::unique_ptr<Transfer>> transfers;
      std::vector<Transfer*> raw;
      for (std::size_t i : pending) {
        const std::uint64_t begin = i * part_size;
        const std::uint64_t size = std::min(part_size, object.size - begin);
        HttpRequest r = Signed("PUT", key, "partNumber=" + std::to_string(i + 1) + "&" + id_query,
                               object.digests.parts[i]);
        r.reader = [reader = object.reader, begin](std::uint64_t offset, std::uint8_t* out,
                                                   std::size_t n) {
          return reader(begin + offset, out, n);
        };
        r.reader_size = size;
        r.timeout += SendingTime(size);
        transfers.push_back(std::make_unique<Transfer>(std::move(r)));
        raw.push_back(transfers.back().get());
      }
      std::vector<std::size_t> failed;
      std::string last_failure;
      bool fatal = false;
      {
        MultiPool::Lease multi = multis_.Take();
        multi->RunAll(raw, settings_.parts_in_flight, [&](std::size_t j) {
          const HttpResponse& response = raw[j]->response();
          const bool ok = response.ok() && !response.Header("etag").empty();
          Observe("upload_part", ok, response.seconds);
          if (ok) {
            etags[pending[j]] = response.Header("etag");
            return true;
          }
          last_failure =
              "part " + std::to_string(pending[j] + 1) + ": " + DescribeFailure(response);
          failed.push_back(pending[j]);
          // A part that cannot be read, or a refusal that is not for a moment, ends it all.
          if (!Transient(response)) fatal = true;
          return !fatal;
        });
      }
      if (fatal || (attempt == 1 && !failed.empty()))
        throw S3Error("PUT " + ObjectUrl(key) + " (multipart): " + last_failure);
      for (std::size_t j = 0; j < raw.size(); ++j)
        if (raw[j]->response().code == CURLE_ABORTED_BY_CALLBACK) failed.push_back(pending[j]);
      std::sort(failed.begin(), failed.end());
      failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
      pending = std::move(failed);
    }

    std::string xml = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < count; ++i)
      xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + etags[i] +
             "</ETag></Part>";
    xml += "</CompleteMultipartUpload>";
    HttpRequest complete =
        Signed("POST", key, id_query,
               report::Sha256Hex(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    complete.headers.push_back("Content-Type: application/xml");
    complete.body = std::move(xml);
    // Completing may take the store a while (it answers 200 at once and may send an error
    // document in that answer's body later): a second more for each part.
    complete.timeout += std::chrono::seconds(count);
    // Sent again after a failure for a moment, as the AWS SDKs do; should the first have
    // completed after all, the second's NoSuchUpload ends in an abort that deletes the object.
    const HttpResponse completed =
        Run("complete_multipart", std::move(complete), true, &completion_unknown);
    if (!completed.ok() || IsErrorDocument(completed.body) ||
        completed.body.find("<CompleteMultipartUploadResult") == std::string::npos)
      throw S3Error("POST " + ObjectUrl(key, "uploadId") + ": " + DescribeFailure(completed));
  } catch (const S3Error& e) {
    Abort(key, upload_id);
    // A completion sent whole and not answered may still make the object (the store goes on
    // with it after the abort was too late): the key goes too.
    if (completion_unknown) throw S3Error(e.what() + Undo(key));
    throw;
  } catch (...) {
    Abort(key, upload_id);
    throw;
  }
}

void S3Client::Abort(const std::string& key, const std::string& upload_id) {
  const HttpResponse r =
      Run("abort_multipart",
          Signed("DELETE", key, "uploadId=" + UriEncode(upload_id, false), kEmptySha256), true);
  // A completion that failed on the way may have made the object after all: it goes too.
  if (r.status == 404) {
    try {
      Delete(key);
    } catch (const S3Error&) {
    }
  }
}

void S3Client::Delete(const std::string& key) {
  HttpRequest r = Signed("DELETE", key, {}, kEmptySha256);
  const HttpResponse response = Run("delete", std::move(r), true);
  if (!(response.ok() || response.status == 404))
    throw S3Error("DELETE " + ObjectUrl(key) + ": " + DescribeFailure(response));
}

}  // namespace corvane::gateway
