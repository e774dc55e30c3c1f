// The names every part of corvane-serve uses for Asio and Beast.
#pragma once

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>.
// clang-format off
#include <utility>
// clang-format on

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string_view>

namespace corvane::serve {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Response = http::response<http::string_body>;
using RequestHead = http::request<http::empty_body>;

inline std::string_view Std(beast::string_view s) {
  return std::string_view(s.data(), s.size());
}

}  // namespace corvane::serve
