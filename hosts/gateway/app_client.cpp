#include "app_client.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <future>
#include <map>

namespace corvane::gateway {

AppClient::AppClient() : multi_(64) {
  thread_ = std::thread([this] { Loop(); });
}

AppClient::~AppClient() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_.handle());
  thread_.join();
}

void AppClient::Start(HttpRequest request, Done done) {
  auto transfer = std::make_unique<Transfer>(std::move(request));
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      incoming_.push_back({std::move(transfer), std::move(done)});
      transfer = nullptr;
    }
  }
  if (transfer) {
    transfer->Finish(CURLE_ABORTED_BY_CALLBACK);
    HttpResponse response = std::move(transfer->response());
    response.error = "the server is stopping";
    done(std::move(response));
    return;
  }
  curl_multi_wakeup(multi_.handle());
}

HttpResponse AppClient::Call(HttpRequest request) {
  auto promise = std::make_shared<std::promise<HttpResponse>>();
  std::future<HttpResponse> answer = promise->get_future();
  Start(std::move(request), [promise](HttpResponse r) { promise->set_value(std::move(r)); });
  return answer.get();
}

void AppClient::Loop() {
  CURLM* multi = multi_.handle();
  std::map<CURL*, Pending> running;
  auto finish = [](Pending& p, CURLcode code) {
    p.transfer->Finish(code);
    HttpResponse response = std::move(p.transfer->response());
    p.transfer.reset();  // the easy handle goes before the callback hands the answer on
    try {
      p.done(std::move(response));
    } catch (...) {
    }
  };
  for (;;) {
    std::deque<Pending> arrived;
    bool stopping;
    {
      std::lock_guard lock(mutex_);
      arrived.swap(incoming_);
      stopping = stopping_;
    }
    for (Pending& p : arrived) {
      if (stopping) {
        finish(p, CURLE_ABORTED_BY_CALLBACK);
        continue;
      }
      CURL* easy = p.transfer->easy();
      // A handle the multi did not take never finishes there: it is answered now.
      if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        finish(p, CURLE_OUT_OF_MEMORY);
        continue;
      }
      running.emplace(easy, std::move(p));
    }
    if (stopping) {
      for (auto& [easy, p] : running) {
        curl_multi_remove_handle(multi, easy);
        finish(p, CURLE_ABORTED_BY_CALLBACK);
      }
      return;
    }
    int still = 0;
    curl_multi_perform(multi, &still);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, easy);
      auto it = running.find(easy);
      if (it == running.end()) continue;
      Pending p = std::move(it->second);
      running.erase(it);
      finish(p, code);
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length))
    throw std::runtime_error("HMAC-SHA256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 15]);
  }
  return out;
}

}  // namespace corvane::gateway
