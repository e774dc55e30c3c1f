// corvane-serve as a gateway in front of an application: it asks the application whether a
// client may upload before reading the body (--authorize), keeps the files of a form in an
// object store or a directory (--store, --save), hands the form to the application as JSON
// (--forward) and relays its answer. Storing and forwarding are all or nothing per request:
// what the application did not take does not stay in the store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_client.h"
#include "corvane/corvane.hpp"
#include "object_store.h"
#include "report/charset.h"

namespace corvane::gateway {

struct GatewayOptions {
  std::string store;  // "s3://BUCKET/PREFIX"; empty: files go to save_dir, or nowhere
  std::string s3_endpoint;
  std::string s3_region = "us-east-1";
  bool s3_path_style = false;
  std::string s3_credentials_file;  // empty: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY
  std::int64_t s3_multipart_threshold = std::int64_t{16} << 20;
  std::int64_t s3_part_size = std::int64_t{8} << 20;
  int s3_parts_in_flight = 4;
  int store_timeout = 30;  // seconds a store request may stall
  std::string save_dir;    // --save: the local store when forwarding
  std::string authorize_url;
  std::string forward_url;
  std::vector<std::string> forward_headers;  // client headers passed on besides the usual ones
  std::string forward_secret_file;
  int forward_timeout = 30;  // seconds for each call to the application
  // Whether corvane-serve does more than answer with its own result page.
  bool active() const noexcept {
    return !store.empty() || !authorize_url.empty() || !forward_url.empty();
  }
};

// What is counted of the gateway's work (the server's metrics implement it).
class GatewayObserver {
 public:
  virtual ~GatewayObserver() = default;
  virtual void StoreOperation(std::string_view op, bool ok, double seconds) = 0;
  // A call to --forward ended: its status, or "timeout" / "unreachable".
  virtual void Forwarded(std::string_view status) = 0;
  virtual void Authorized(std::string_view status) = 0;
};

// The client's request, as the gateway passes it on.
struct ClientRequest {
  std::string method;
  std::string target;  // path and query
  std::optional<std::uint64_t> content_length;
  bool json = false;  // the JSON page: the gateway's own answers are JSON
  std::string content_type;
  std::string request_id;
  std::string peer;             // the client's address
  std::string forwarded_for;    // its X-Forwarded-For, when it came through proxies
  std::string forwarded_proto;  // "http", or its proxy's "https"
  // Cookie, Authorization and the --forward-header ones it carried, as sent.
  std::vector<std::pair<std::string, std::string>> headers;
};

// An answer for the client: the application's, or the gateway's own about a failure.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Location, Set-Cookie, ...
};

// What came of storing and forwarding a form.
struct Delivery {
  // The answer to send; nullopt: the built-in result page, with `stored`.
  std::optional<Reply> reply;
  // Per file of the form: where it went (nullopt for an empty file input, or nothing stored).
  std::vector<std::optional<StoredFile>> stored;
};

// What is wrong with the gateway's settings (a store URL, credentials, a secret file), in
// words for the command line.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Gateway {
 public:
  // Where the gateway says what went wrong with a request (the store's or the application's
  // own words, never a secret); by default a line on stderr.
  using LogSink = std::function<void(const std::string& request_id, const std::string& message)>;

  // Checks and loads what the options name (the store URL, the credentials, the secret).
  // Throws ConfigError with a message for the command line.
  Gateway(const GatewayOptions& options, GatewayObserver* observer, LogSink log = {});
  ~Gateway();

  bool authorizes() const noexcept { return !options_.authorize_url.empty(); }
  bool stores() const noexcept { return store_ != nullptr; }
  bool forwards() const noexcept { return !options_.forward_url.empty(); }
  // The client headers the gateway passes on to the application (lower case).
  const std::vector<std::string>& passed_headers() const noexcept { return passed_headers_; }

  // Asks the application whether the request may send its body. `done` runs on the
  // application client's thread with nullopt (go on) or the answer to relay.
  void Authorize(const ClientRequest& request, std::function<void(std::optional<Reply>)> done);

  // On a page thread, once the form is read: stores its files, forwards it, and says what to
  // answer. Never throws for a store or an application that fails: that is a Reply.
  Delivery Deliver(const Upload& upload, const ClientRequest& request, bool json,
                   report::Charset charset);

  // The JSON object the application is sent (also what tests check it against).
  static std::string ForwardJson(const Upload& upload, const ClientRequest& request,
                                 const std::vector<std::optional<StoredFile>>& stored,
                                 report::Charset charset);

 private:
  void Configure();
  HttpRequest ToApplication(std::string method, const std::string& url,
                            const ClientRequest& request) const;
  Reply Failed(int status, bool json, std::string_view message) const;
  Reply Relay(const HttpResponse& response) const;
  void Log(const ClientRequest& request, const std::string& what) const;

  GatewayOptions options_;
  GatewayObserver* observer_;
  LogSink log_;
  std::string secret_;  // --forward-secret-file's contents; never shown
  std::string bucket_;
  std::unique_ptr<ObjectStore> store_;
  std::unique_ptr<AppClient> app_;
  std::vector<std::string> passed_headers_;
};

}  // namespace corvane::gateway
