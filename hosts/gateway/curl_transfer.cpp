#include "curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace corvane::gateway {

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("libcurl could not be initialised");
  });
}

std::string HttpResponse::Header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string UriEncode(std::string_view bytes, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Transfer::Transfer(HttpRequest request) : request_(std::move(request)) {
  EnsureCurl();
  easy_ = curl_easy_init();
  if (!easy_) throw std::bad_alloc();
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // a key is sent as it is named, dots and all
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request_.connect_timeout.count()));
  if (request_.timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.timeout.count()));
  if (request_.stall_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request_.stall_timeout.count()));
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  if (!request_.aws_sigv4.empty()) {
    curl_easy_setopt(e, CURLOPT_AWS_SIGV4, request_.aws_sigv4.c_str());
    curl_easy_setopt(e, CURLOPT_USERPWD, request_.user_password.c_str());
  }
  const std::string& m = request_.method;
  if (request_.reader) {
    // A streamed body: PUT as an upload, anything else as a POST of known size.
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::OnRead);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    if (m == "PUT") {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request_.reader_size));
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.reader_size));
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
  } else if (m == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (m == "DELETE" && request_.body.empty()) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    // POST, PUT, or the client's own method, with the body in memory (perhaps empty).
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  // curl would add "Content-Type: application/x-www-form-urlencoded" to a POST of a body in
  // memory: a header without a value removes it unless the caller sets one. (Not on a signed
  // request: curl 7.88 signs that empty header too, which the store then never sees; the
  // store's POSTs always name their type.)
  bool has_type = false;
  for (const std::string& line : request_.headers) {
    has_type =
        has_type || (line.size() > 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0);
    headers_ = curl_slist_append(headers_, line.c_str());
  }
  if (!has_type && !request_.reader && request_.aws_sigv4.empty() && m != "GET" && m != "HEAD" &&
      m != "DELETE")
    headers_ = curl_slist_append(headers_, "Content-Type:");
  if (headers_) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
}

Transfer::~Transfer() {
  if (easy_) curl_easy_cleanup(easy_);
  if (headers_) curl_slist_free_all(headers_);
}

std::size_t Transfer::OnRead(char* out, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::uint64_t left = t->request_.reader_size - t->sent_;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
  if (want == 0) return 0;
  try {
    const std::size_t got =
        t->request_.reader(t->sent_, reinterpret_cast<std::uint8_t*>(out), want);
    if (got == 0) {
      t->read_error_ = "the body ended before its declared size";
      return CURL_READFUNC_ABORT;
    }
    t->sent_ += got;
    return got;
  } catch (const std::exception& e) {
    t->read_error_ = std::string("the body could not be read: ") + e.what();
  } catch (...) {
    t->read_error_ = "the body could not be read";
  }
  return CURL_READFUNC_ABORT;
}

std::size_t Transfer::OnWrite(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t n = size * count;
  const std::size_t room = t->request_.max_response_body -
                           std::min(t->request_.max_response_body, t->response_.body.size());
  if (n > room) t->response_.body_truncated = true;
  t->response_.body.append(data, std::min(n, room));
  return n;
}

std::size_t Transfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue, say): the headers before it were another answer's.
    t->response_.headers.clear();
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  t->response_.headers.emplace(std::move(name), std::string(value));
  return n;
}

void Transfer::Finish(CURLcode code) {
  response_.code = code;
  curl_off_t micros = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK)
    response_.seconds = static_cast<double>(micros) / 1e6;
  curl_off_t uploaded = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK) {
    const std::uint64_t size = request_.reader ? request_.reader_size : request_.body.size();
    response_.body_sent = static_cast<std::uint64_t>(uploaded) >= size;
  }
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  response_.status = code == CURLE_OK ? status : 0;
  if (!read_error_.empty()) {
    response_.error = read_error_;
    if (response_.code == CURLE_OK) response_.code = CURLE_READ_ERROR;
    response_.status = 0;
  } else if (code != CURLE_OK) {
    response_.error = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(code);
  }
}

Multi::Multi(long max_connections) {
  EnsureCurl();
  multi_ = curl_multi_init();
  if (!multi_) throw std::bad_alloc();
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, max_connections);
}

Multi::~Multi() {
  curl_multi_cleanup(multi_);
}

void Multi::RunAll(const std::vector<Transfer*>& transfers, std::size_t parallel,
                   const std::function<bool(std::size_t)>& done) {
  parallel = std::max<std::size_t>(parallel, 1);
  std::size_t next = 0;
  std::map<CURL*, std::size_t> active;  // added and not yet finished
  bool stopped = false;
  auto add_more = [&] {
    while (!stopped && active.size() < parallel && next < transfers.size()) {
      const std::size_t i = next++;
      // A handle the multi did not take never finishes there: it fails now.
      if (curl_multi_add_handle(multi_, transfers[i]->easy()) != CURLM_OK) {
        transfers[i]->Finish(CURLE_OUT_OF_MEMORY);
        if (done && !done(i)) stopped = true;
        continue;
      }
      active[transfers[i]->easy()] = i;
    }
  };
  add_more();
  while (!active.empty()) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi_, easy);
      const auto it = active.find(easy);
      if (it == active.end()) continue;
      const std::size_t i = it->second;
      active.erase(it);
      transfers[i]->Finish(code);
      if (done && !done(i)) stopped = true;
    }
    // Once stopped no other transfer starts, but those on their way are let finish: a part cut
    // off here may still be stored on the far side after its upload is aborted, where it would
    // stay unseen (and paid for) until an abort that came after it.
    add_more();
    if (!active.empty() && running > 0) curl_multi_poll(multi_, nullptr, 0, 200, nullptr);
  }
  for (std::size_t i = next; i < transfers.size(); ++i) {
    transfers[i]->response().code = CURLE_ABORTED_BY_CALLBACK;
    transfers[i]->response().error = "not started";
  }
}

MultiPool::Lease MultiPool::Take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Multi> multi = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(multi));
    }
  }
  return Lease(*this, std::make_unique<Multi>());
}

void MultiPool::Give(std::unique_ptr<Multi> multi) {
  if (!multi) return;
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(multi));
}

}  // namespace corvane::gateway
