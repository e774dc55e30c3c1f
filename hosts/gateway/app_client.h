// Calls to the application behind the gateway, made by one thread of their own through a curl
// multi handle: many at once, connections kept open between them, and nothing that waits on
// the application ever runs on a thread that serves clients. A caller gets its answer by a
// callback (on that thread: it should hand the answer on and return) or waits for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "curl_transfer.h"

namespace corvane::gateway {

class AppClient {
 public:
  using Done = std::function<void(HttpResponse)>;

  AppClient();
  // Ends the calls still running (their callbacks see CURLE_ABORTED_BY_CALLBACK) and the thread.
  ~AppClient();
  AppClient(const AppClient&) = delete;
  AppClient& operator=(const AppClient&) = delete;

  // Starts the call; `done` runs on the client's thread once it ends, whatever happened.
  void Start(HttpRequest request, Done done);
  // Starts the call and waits for its end.
  HttpResponse Call(HttpRequest request);

 private:
  void Loop();

  struct Pending {
    std::unique_ptr<Transfer> transfer;
    Done done;
  };
  std::mutex mutex_;
  std::deque<Pending> incoming_;
  bool stopping_ = false;
  Multi multi_;
  std::thread thread_;
};

// HMAC-SHA256 of `data` under `key`, as lowercase hex (OpenSSL's HMAC).
std::string HmacSha256Hex(std::string_view key, std::string_view data);

}  // namespace corvane::gateway
