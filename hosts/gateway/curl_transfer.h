// One HTTP request through libcurl, as the gateway's clients make them (the object store, the
// application): what to send, where the body comes from, and what came back, with the body
// kept up to a cap. Transfers run several at a time on one thread through a curl multi
// handle, which also keeps their connections open for the next ones.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::gateway {

// Fills up to n bytes at `offset` of a body; returns how many (0 only at its end). Throws on
// failure, which ends the transfer.
using BodyReader =
    std::function<std::size_t(std::uint64_t offset, std::uint8_t* out, std::size_t n)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines
  std::string body;                  // sent when no reader is set
  BodyReader reader;                 // the body, read piece by piece
  std::uint64_t reader_size = 0;     // how many bytes the reader gives
  std::string aws_sigv4;             // CURLOPT_AWS_SIGV4 ("aws:amz:REGION:s3"), empty: unsigned
  std::string user_password;         // "KEY:SECRET" for SigV4
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds timeout{0};  // the whole transfer; 0: none
  // A transfer that moves fewer than one byte a second for this long fails (0: never).
  std::chrono::seconds stall_timeout{0};
  std::size_t max_response_body = std::size_t{1} << 20;
};

struct HttpResponse {
  long status = 0;                                  // 0: no answer (see error)
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool body_truncated = false;  // the answer's body was longer than the cap
  CURLcode code = CURLE_OK;
  std::string error;   // what went wrong on the way, when something did
  double seconds = 0;  // from the start of the transfer to its end
  // The request's whole body went out: a failure after it (no answer in time, the connection
  // lost) leaves the far side's outcome unknown.
  bool body_sent = false;
  bool timed_out() const noexcept { return code == CURLE_OPERATION_TIMEDOUT; }
  bool ok() const noexcept { return code == CURLE_OK && status >= 200 && status < 300; }
  // The first value of a header, or "".
  std::string Header(const std::string& lower_name) const;
};

// libcurl's global set-up, done once before any handle is made.
void EnsureCurl();

class Transfer {
 public:
  explicit Transfer(HttpRequest request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const noexcept { return easy_; }
  const HttpRequest& request() const noexcept { return request_; }
  HttpResponse& response() noexcept { return response_; }
  // Called by the runner once curl is done with it.
  void Finish(CURLcode code);

 private:
  static std::size_t OnRead(char* out, std::size_t size, std::size_t count, void* self);
  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);

  HttpRequest request_;
  HttpResponse response_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::uint64_t sent_ = 0;  // of the reader's body
  std::string read_error_;  // the reader's failure, reported as the transfer's
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

// A curl multi handle with its connection cache, used by one thread at a time.
class Multi {
 public:
  explicit Multi(long max_connections = 16);
  ~Multi();
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  CURLM* handle() const noexcept { return multi_; }
  // Runs the transfers to their ends, at most `parallel` at a time, in order; calls done(i)
  // as each one finishes (it may add nothing; by returning false it keeps the rest from
  // starting, their responses left with CURLE_ABORTED_BY_CALLBACK, while those on their way
  // finish).
  void RunAll(const std::vector<Transfer*>& transfers, std::size_t parallel,
              const std::function<bool(std::size_t)>& done = {});

 private:
  CURLM* multi_;
};

// Multi handles kept for the threads that take them in turn, so that connections outlive one
// call.
class MultiPool {
 public:
  class Lease {
   public:
    Lease(MultiPool& pool, std::unique_ptr<Multi> multi) : pool_(pool), multi_(std::move(multi)) {}
    ~Lease() { pool_.Give(std::move(multi_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Multi& operator*() const noexcept { return *multi_; }
    Multi* operator->() const noexcept { return multi_.get(); }

   private:
    MultiPool& pool_;
    std::unique_ptr<Multi> multi_;
  };
  Lease Take();

 private:
  void Give(std::unique_ptr<Multi> multi);
  std::mutex mutex_;
  std::vector<std::unique_ptr<Multi>> idle_;
};

// Percent-encodes everything but the unreserved characters (and '/' when `keep_slash`), as
// URLs and SigV4's canonical paths want it.
std::string UriEncode(std::string_view bytes, bool keep_slash);

}  // namespace corvane::gateway
