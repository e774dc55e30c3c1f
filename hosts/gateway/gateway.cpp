#include "gateway.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "render.h"
#include "report/upload_report.h"

namespace corvane::gateway {
namespace {

// The application's answers are relayed whole; past this one is refused (502).
constexpr std::size_t kMaxReplyBody = std::size_t{4} << 20;
// Headers of the application's answer that reach the client, besides the status and body.
constexpr std::pair<std::string_view, std::string_view> kRelayedHeaders[] = {
    {"location", "Location"},
    {"set-cookie", "Set-Cookie"},
    {"www-authenticate", "WWW-Authenticate"},
    {"retry-after", "Retry-After"},
    {"cache-control", "Cache-Control"}};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string RandomHex8() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[16];
  std::snprintf(text, sizeof text, "%08llx",
                static_cast<unsigned long long>(generator() & 0xFFFFFFFFull));
  return text;
}

std::string ReadSecret(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read --forward-secret-file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string secret = text.str();
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  if (secret.empty()) throw std::runtime_error("--forward-secret-file " + path + " is empty");
  return secret;
}

// A URL as a log may show it: a password in it ("http://user:secret@app/") is left out.
std::string WithoutUserInfo(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t host = scheme + 3;
  const std::size_t path = url.find('/', host);
  const std::size_t at = url.rfind('@', path == std::string::npos ? url.size() : path);
  if (at == std::string::npos || at < host) return url;
  return url.substr(0, host) + url.substr(at + 1);
}

// Fields the gateway writes itself to the application, or that frame the request it sends: a
// client's copy passed on beside them would speak for the gateway (a signature, the client's
// address) or break the request's framing.
constexpr std::string_view kGatewayHeaders[] = {"content-length",
                                                "content-type",
                                                "transfer-encoding",
                                                "expect",
                                                "connection",
                                                "keep-alive",
                                                "te",
                                                "trailer",
                                                "upgrade",
                                                "x-request-id",
                                                "x-forwarded-for",
                                                "x-forwarded-proto",
                                                "x-forwarded-method",
                                                "x-forwarded-uri",
                                                "x-original-content-length",
                                                "x-corvane-signature"};

bool IsToken(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool IsHttpUrl(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

Gateway::Gateway(const GatewayOptions& options, GatewayObserver* observer, LogSink log)
    : options_(options), observer_(observer), log_(std::move(log)) {
  try {
    Configure();
  } catch (const ConfigError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw ConfigError(e.what());
  }
}

void Gateway::Configure() {
  EnsureCurl();  // before any thread of ours uses libcurl
  for (const std::string* url : {&options_.authorize_url, &options_.forward_url})
    if (!url->empty() && !IsHttpUrl(*url))
      throw std::runtime_error(
          "the application's address must be an http:// or https:// URL, not " +
          WithoutUserInfo(*url));
  if (!options_.store.empty() && !options_.save_dir.empty())
    throw std::runtime_error("--store and --save name two places for the files: choose one");
  if (!options_.store.empty()) {
    std::string error;
    const std::optional<S3Url> url = ParseS3Url(options_.store, error);
    if (!url) throw std::runtime_error("--store: " + error);
    S3Settings s3;
    s3.bucket = url->bucket;
    s3.endpoint = options_.s3_endpoint;
    s3.region = options_.s3_region;
    s3.path_style = options_.s3_path_style;
    if (!options_.s3_credentials_file.empty()) {
      const char* profile = std::getenv("AWS_PROFILE");
      s3.credentials = ReadCredentialsFile(options_.s3_credentials_file,
                                           profile && *profile ? profile : "default");
    } else if (const auto env = CredentialsFromEnvironment()) {
      s3.credentials = *env;
    } else {
      throw std::runtime_error(
          "--store needs credentials: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or "
          "--s3-credentials FILE");
    }
    s3.multipart_threshold = static_cast<std::uint64_t>(options_.s3_multipart_threshold);
    s3.part_size = static_cast<std::uint64_t>(options_.s3_part_size);
    s3.parts_in_flight = static_cast<unsigned>(std::max(1, options_.s3_parts_in_flight));
    s3.timeout = std::chrono::seconds(options_.store_timeout);
    bucket_ = s3.bucket;
    GatewayObserver* seen = observer_;
    store_ = std::make_unique<S3Store>(std::move(s3), url->prefix,
                                       [seen](std::string_view op, bool ok, double seconds) {
                                         if (seen) seen->StoreOperation(op, ok, seconds);
                                       });
  } else if (!options_.save_dir.empty() && forwards()) {
    // Forwarded files must stay only when the application takes them: the directory becomes
    // a store with the same rule. (Without --forward, --save keeps its own behaviour.)
    store_ = std::make_unique<FileStore>(options_.save_dir);
  }
  if (!options_.forward_secret_file.empty()) secret_ = ReadSecret(options_.forward_secret_file);
  if (authorizes() || forwards()) app_ = std::make_unique<AppClient>();
  passed_headers_ = {"cookie", "authorization"};
  for (const std::string& name : options_.forward_headers) {
    const std::string lower = Lower(name);
    if (!IsToken(name))
      throw std::runtime_error("--forward-header " + name + " is not a header name");
    if (std::find(std::begin(kGatewayHeaders), std::end(kGatewayHeaders), lower) !=
        std::end(kGatewayHeaders))
      throw std::runtime_error("--forward-header " + name +
                               ": corvane-serve sends that header to the application itself");
    if (std::find(passed_headers_.begin(), passed_headers_.end(), lower) == passed_headers_.end())
      passed_headers_.push_back(lower);
  }
}

Gateway::~Gateway() = default;

void Gateway::Log(const ClientRequest& request, const std::string& what) const {
  if (log_) return log_(request.request_id, what);
  std::fprintf(stderr, "corvane-serve: %s: %s\n", request.request_id.c_str(), what.c_str());
}

Reply Gateway::Failed(int status, bool json, std::string_view message) const {
  Reply r;
  r.status = status;
  if (json) {
    r.body = host::MessageJson(status, message);
    r.content_type = "application/json";
  } else {
    r.body = host::MessageHtml(status, message);
    r.content_type = "text/html; charset=utf-8";
  }
  return r;
}

Reply Gateway::Relay(const HttpResponse& response) const {
  Reply r;
  r.status = static_cast<int>(response.status);
  r.body = response.body;
  r.content_type = response.Header("content-type");
  for (const auto& [name, value] : response.headers)
    for (const auto& [lower, shown] : kRelayedHeaders)
      if (name == lower) r.headers.emplace_back(shown, value);
  return r;
}

HttpRequest Gateway::ToApplication(std::string method, const std::string& url,
                                   const ClientRequest& request) const {
  HttpRequest r;
  r.method = std::move(method);
  r.url = url;
  r.timeout = std::chrono::seconds(options_.forward_timeout);
  r.connect_timeout = std::min<std::chrono::milliseconds>(r.timeout, std::chrono::seconds(10));
  r.max_response_body = kMaxReplyBody;
  r.headers.push_back("X-Request-Id: " + request.request_id);
  r.headers.push_back("X-Forwarded-For: " + (request.forwarded_for.empty()
                                                 ? request.peer
                                                 : request.forwarded_for + ", " + request.peer));
  r.headers.push_back("X-Forwarded-Proto: " + (request.forwarded_proto.empty()
                                                   ? std::string("http")
                                                   : request.forwarded_proto));
  for (const auto& [name, value] : request.headers) r.headers.push_back(name + ": " + value);
  // curl would ask for a 100 Continue before a larger body and wait a second for it.
  r.headers.push_back("Expect:");
  return r;
}

void Gateway::Authorize(const ClientRequest& request,
                        std::function<void(std::optional<Reply>)> done) {
  HttpRequest r = ToApplication(request.method, options_.authorize_url, request);
  r.headers.push_back("X-Forwarded-Method: " + request.method);
  r.headers.push_back("X-Forwarded-Uri: " + request.target);
  if (request.content_length)
    r.headers.push_back("X-Original-Content-Length: " + std::to_string(*request.content_length));
  if (!request.content_type.empty()) r.headers.push_back("Content-Type: " + request.content_type);
  const bool json = request.json;
  app_->Start(std::move(r), [this, request, json, done = std::move(done)](HttpResponse response) {
    if (response.code != CURLE_OK) {
      const bool timed_out = response.timed_out();
      if (observer_) observer_->Authorized(timed_out ? "timeout" : "unreachable");
      Log(request,
          "--authorize " + WithoutUserInfo(options_.authorize_url) + ": " + response.error);
      return done(
          Failed(timed_out ? 504 : 502, json,
                 timed_out ? "The application did not say in time whether this upload may go on."
                           : "The application could not be asked whether this upload may go on."));
    }
    if (observer_) observer_->Authorized(std::to_string(response.status));
    if (response.status >= 200 && response.status < 300) return done(std::nullopt);
    if (response.body_truncated) {
      Log(request,
          "--authorize: the answer was larger than " + std::to_string(kMaxReplyBody) + " bytes");
      return done(Failed(502, json, "The application's answer could not be relayed."));
    }
    done(Relay(response));
  });
}

std::string Gateway::ForwardJson(const Upload& upload, const ClientRequest& request,
                                 const std::vector<std::optional<StoredFile>>& stored,
                                 report::Charset charset) {
  // The id and the address are plain tokens of ours.
  auto text = [](std::string_view ascii) {
    return report::JsonString(Text(ascii.begin(), ascii.end()));
  };
  std::string out = "{\"request_id\": " + text(request.request_id);
  out += ", \"client\": " + text(request.peer);
  out += ", \"fields\": [";
  bool first = true;
  for (const UploadField& field : upload.Fields()) {
    if (!first) out += ", ";
    first = false;
    out += "{" + report::JsonMember("name", field.name, charset) + ", " +
           report::JsonMember("value", field.value, charset) + "}";
  }
  out += "], \"files\": [";
  const std::vector<UploadFile> files = upload.Files();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const UploadFile& file = files[i];
    if (i > 0) out += ", ";
    out += "{" + report::JsonMember("name", file.Name(), charset);
    out += ", " + report::JsonMember("filename", file.FileName(), charset);
    out += ", " + report::JsonMember("mimetype", file.MimeType(), charset);
    out += ", \"size\": " + std::to_string(file.Size());
    const bool have = i < stored.size() && stored[i];
    out += ", \"sha256\": \"" + (have ? stored[i]->sha256 : report::FileSha256(file)) + "\"";
    if (report::IsEmptyFileInput(file)) out += ", \"empty\": true";
    if (have) out += ", \"stored\": " + stored[i]->Json();
    out += "}";
  }
  out += "]}";
  return out;
}

Delivery Gateway::Deliver(const Upload& upload, const ClientRequest& request, bool json,
                          report::Charset charset) {
  Delivery out;
  const std::vector<UploadFile> files = upload.Files();
  out.stored.resize(files.size());
  std::vector<StoredFile> kept;
  if (store_) {
    std::vector<std::size_t> index;
    const std::vector<FileToStore> to_store = FilesToStore(files, &index);
    const RequestNaming naming{request.request_id, RandomHex8(), std::time(nullptr)};
    try {
      kept = PutAll(*store_, to_store, naming);
    } catch (const StoreError& e) {
      Log(request, std::string("storing the upload failed: ") + e.what());
      out.reply = Failed(502, json,
                         "Storage failed: the files of this upload could not be stored, and "
                         "none of them was kept. Try again later.");
      return out;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) out.stored[index[i]] = kept[i];
  }
  if (!forwards()) return out;

  HttpRequest r = ToApplication("POST", options_.forward_url, request);
  r.body = ForwardJson(upload, request, out.stored, charset);
  r.headers.push_back("Content-Type: application/json");
  if (!secret_.empty())
    r.headers.push_back("X-Corvane-Signature: sha256=" + HmacSha256Hex(secret_, r.body));
  const HttpResponse response = app_->Call(std::move(r));

  auto discard = [&](const std::string& why) {
    if (!store_) return;
    for (const std::string& left : RemoveAll(*store_, kept))
      Log(request, "after " + why + ", a stored file " + left);
  };
  if (response.code != CURLE_OK) {
    const bool timed_out = response.timed_out();
    if (observer_) observer_->Forwarded(timed_out ? "timeout" : "unreachable");
    Log(request, "--forward " + WithoutUserInfo(options_.forward_url) + ": " + response.error);
    discard("a failed --forward");
    out.reply =
        Failed(timed_out ? 504 : 502, json,
               timed_out ? "The application did not answer in time; the upload was not kept."
                         : "The application could not be reached; the upload was not kept.");
    return out;
  }
  if (observer_) observer_->Forwarded(std::to_string(response.status));
  if (response.body_truncated) {
    Log(request,
        "--forward: the answer was larger than " + std::to_string(kMaxReplyBody) + " bytes");
    discard("an answer too large to relay");
    out.reply = Failed(502, json,
                       "The application's answer could not be relayed; the upload was not kept.");
    return out;
  }
  if (response.status >= 400) discard("the application's " + std::to_string(response.status));
  out.reply = Relay(response);
  return out;
}

}  // namespace corvane::gateway
