#include "gateway_stage.h"

#include <utility>

#include "answers.h"

namespace corvane::serve {

std::shared_ptr<const gateway::ClientRequest> ClientOf(const RequestHead& req,
                                                       const RequestFacts& facts,
                                                       const ClientSeen& client,
                                                       const gateway::Gateway& gateway) {
  auto out = std::make_shared<gateway::ClientRequest>();
  out->method = std::string(Std(req.method_string()));
  out->target = std::string(Std(req.target()));
  if (const auto length = req.find(http::field::content_length); length != req.end()) {
    try {
      out->content_length = std::stoull(std::string(Std(length->value())));
    } catch (const std::exception&) {
    }
  }
  if (const auto type = req.find(http::field::content_type); type != req.end())
    out->content_type = std::string(Std(type->value()));
  out->json = facts.json;
  out->request_id = facts.request_id;
  // The client as the trusted proxies in front tell it (forwarded.h), and the hops before it;
  // from any other peer its X-Forwarded-For is passed on as it came, and it is plain http (a
  // client's own X-Forwarded-Proto is not believed).
  out->peer = client.address;
  if (client.through_proxies) {
    out->forwarded_for = client.forwarded_for;
  } else if (const auto xff = req.find("X-Forwarded-For"); xff != req.end()) {
    out->forwarded_for = std::string(Std(xff->value()));
  }
  if (client.https) out->forwarded_proto = "https";
  for (const std::string& name : gateway.passed_headers()) {
    // Repeated fields as one: cookies joined as one Cookie header joins them, others by commas.
    std::string joined, shown_name;
    const auto [first, last] = req.equal_range(beast::string_view(name.data(), name.size()));
    for (auto field = first; field != last; ++field) {
      if (shown_name.empty()) shown_name = std::string(Std(field->name_string()));
      if (!joined.empty()) joined += name == "cookie" ? "; " : ", ";
      joined += std::string(Std(field->value()));
    }
    if (!shown_name.empty()) out->headers.emplace_back(shown_name, joined);
  }
  return out;
}

Response ReplyResponse(unsigned version, const gateway::Reply& reply) {
  Response res = MakeResponse(version, reply.status, reply.body, reply.content_type);
  if (reply.content_type.empty()) res.erase(http::field::content_type);
  for (const auto& [name, value] : reply.headers) {
    const beast::string_view field(name.data(), name.size());
    // The application's own caching words replace ours; the others add up (Set-Cookie).
    if (beast::iequals(field, "cache-control")) res.erase(http::field::cache_control);
    res.insert(field, beast::string_view(value.data(), value.size()));
  }
  return res;
}

void AuthorizeUpload(ServerContext& server, const gateway::ClientRequest& client, unsigned version,
                     std::function<void(std::optional<Response>)> done) {
  server.gateway()->Authorize(
      client, [version, done = std::move(done)](std::optional<gateway::Reply> reply) {
        if (!reply) return done(std::nullopt);
        done(ReplyResponse(version, *reply));
      });
}

}  // namespace corvane::serve
