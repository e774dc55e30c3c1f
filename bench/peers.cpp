/*
 * Feeds a multipart body held in memory to two other parsers and reduces what each finds to a
 * PeerCount. For cgicc, an input object plays the web server's part and the parsed form is counted
 * afterwards. For libmicrohttpd, the constructor sends a request to its own loopback daemon, whose
 * thread suspends it and hands the connection over under a mutex. Read then parses bodies against
 * that connection, so ready() must be true first, and the destructor lets the request finish.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <cgicc/CgiInput.h>
#include <cgicc/Cgicc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace corvane::bench {

namespace {

// Keeps only a reference to the body, which must outlive this object.
class BodyInput : public cgicc::CgiInput {
 public:
  BodyInput(const std::vector<std::uint8_t>& body, const std::string& boundary)
      : body_(body), type_("multipart/form-data; boundary=" + boundary) {}
  size_t read(char* data, size_t length) override {
    // at_ never passes the body's size, so the subtraction cannot wrap. A 10-byte body read 4
    // bytes at a time gives 4, 4, 2 and then 0.
    const size_t n = std::min(length, body_.size() - at_);
    std::memcpy(data, body_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::string getenv(const char* name) override {
    if (std::strcmp(name, "REQUEST_METHOD") == 0) return "POST";
    if (std::strcmp(name, "CONTENT_TYPE") == 0) return type_;
    if (std::strcmp(name, "CONTENT_LENGTH") == 0) return std::to_string(body_.size());
    return {};
  }

 private:
  const std::vector<std::uint8_t>& body_;
  std::string type_;
  size_t at_ = 0;
};

}  // namespace

PeerCount CgiccRead(const std::vector<std::uint8_t>& body, const std::string& boundary) {
  BodyInput input(body, boundary);
  // The constructor does the whole parse, reading through input, so the counts below only walk
  // finished results.
  cgicc::Cgicc cgi(&input);
  PeerCount count;
  count.fields = static_cast<int>(cgi.getElements().size());
  for (const cgicc::FormFile& file : cgi.getFiles()) {
    ++count.files;
    count.file_bytes += file.getDataLength();
  }
  return count;
}

struct MhdPostProcessor::State {
  std::string boundary;
  MHD_Daemon* daemon = nullptr;
  int client = -1;
  std::mutex mutex;
  std::condition_variable arrived;
  MHD_Connection* connection = nullptr;  // the request held open, suspended
  bool answered = false;

  // The daemon calls this several times for one request. The first call finds *request null, marks
  // it and suspends; after the destructor resumes the connection, a later call with no upload data
  // queues the empty answer.
  static MHD_Result Handle(void* cls, MHD_Connection* connection, const char*, const char*,
                           const char*, const char*, size_t* upload_size, void** request) {
    State& s = *static_cast<State*>(cls);
    if (*request == nullptr) {
      *request = &s;
      std::lock_guard lock(s.mutex);
      s.connection = connection;
      // Suspended while the lock is still held, so the waiting constructor cannot go on with a
      // connection the daemon is still serving.
      MHD_suspend_connection(connection);
      s.arrived.notify_all();
      return MHD_YES;
    }
    if (*upload_size != 0) {
      *upload_size = 0;
      return MHD_YES;
    }
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    // Gives up only this function's reference; the queued response keeps its own.
    MHD_destroy_response(response);
    return queued;
  }

  // A part may arrive in pieces, and only the one at offset 0 counts it. A file delivered as 100
  // and then 50 bytes adds one file and 150 bytes.
  static MHD_Result Count(void* cls, MHD_ValueKind, const char*, const char* filename, const char*,
                          const char*, const char*, uint64_t offset, size_t size) {
    PeerCount& count = *static_cast<PeerCount*>(cls);
    if (offset == 0) ++(filename ? count.files : count.fields);
    if (filename) count.file_bytes += size;
    return MHD_YES;
  }
};

// An early return leaves connection null, which ready() reports, and the destructor copes with
// whatever was set up by then.
MhdPostProcessor::MhdPostProcessor(const std::string& boundary) : state_(new State) {
  state_->boundary = boundary;
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  state_->daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0,
                                    nullptr, nullptr, &State::Handle, state_.get(),
                                    MHD_OPTION_SOCK_ADDR, &loopback, MHD_OPTION_END);
  if (!state_->daemon) return;
  // The address was bound with port 0, so the system chose a free one, which the client must ask
  // for before connecting.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  loopback.sin_port = htons(info ? info->port : 0);
  state_->client = ::socket(AF_INET, SOCK_STREAM, 0);
  if (state_->client < 0 ||
      ::connect(state_->client, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0)
    return;
  // The post processor later takes the boundary from this Content-Type. The length is 0 because
  // the bodies go straight to Read, not through the socket.
  const std::string request =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "multipart/form-data; boundary=" +
      boundary + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  if (::send(state_->client, request.data(), request.size(), 0) !=
      static_cast<ssize_t>(request.size()))
    return;
  std::unique_lock lock(state_->mutex);
  // The predicate also covers a request that arrived before the wait began.
  state_->arrived.wait_for(lock, std::chrono::seconds(10),
                           [&] { return state_->connection != nullptr; });
}

MhdPostProcessor::~MhdPostProcessor() {
  // Resuming comes first: a suspended request would never be answered, and the daemon must not be
  // stopped while it holds one.
  if (state_->connection) MHD_resume_connection(state_->connection);
  if (state_->client >= 0) {
    // Wait for the answer (or the close), a few seconds at most, so the daemon stops cleanly.
    timeval limit{5, 0};
    ::setsockopt(state_->client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[512];
    while (::recv(state_->client, buf, sizeof buf, 0) > 0) {
    }
    ::close(state_->client);
  }
  if (state_->daemon) MHD_stop_daemon(state_->daemon);
}

bool MhdPostProcessor::ready() const noexcept {
  return state_->connection != nullptr;
}

// A new post processor for each call keeps one body's parse state out of the next. Count runs
// inside MHD_post_process, so it can fill the local count directly.
PeerCount MhdPostProcessor::Read(const std::vector<std::uint8_t>& body) {
  PeerCount count;
  MHD_PostProcessor* pp =
      MHD_create_post_processor(state_->connection, kBufferSize, &State::Count, &count);
  if (!pp) return count;
  count.complete =
      MHD_post_process(pp, reinterpret_cast<const char*>(body.data()), body.size()) == MHD_YES;
  MHD_destroy_post_processor(pp);
  return count;
}

}  // namespace corvane::bench
