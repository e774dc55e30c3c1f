// The gateway's pieces against a small HTTP server in the test that plays the object store or
// the application (on loopback, a port of its own): how objects are named, signed, put whole
// and in parts, and taken back when a request cannot be stored whole; what the application is
// asked and sent, and which of its answers keep the files.
#include "gateway.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_client.h"
#include "object_store.h"
#include "report/digest.h"
#include "s3_client.h"

namespace corvane::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// An HTTP/1.1 server on 127.0.0.1 that answers every request with `handler` and keeps them all.
// What a handler of a FakeServer waits on to stand for a peer that does not answer in time:
// held until the test has had what it waits for (Open), at most `limit`, whatever a loaded
// machine does to the timers on either side.
class Gate {
 public:
  // The tests declare a gate ahead of the server whose handlers wait on it, so the server's
  // destructor has joined those threads before the gate goes.
  ~Gate() { Open(); }
  // The predicate makes an Open that came before the wait count, and a spurious wake-up not. The
  // caller is not told whether the gate opened or the limit ran out.
  void Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, limit, [&] { return open_; });
  }
  // There is no way to close the gate again: once open, later waits return at once.
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// One thread accepts and one more serves each connection, so the handler can run on several
// threads at once and must guard what it shares. It is called without mutex_ held, so a handler
// that blocks on a Gate does not stop a test from reading requests().
class FakeServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  explicit FakeServer(Handler handler) : handler_(std::move(handler)), acceptor_(io_) {
    // Port 0 lets the system pick a free one, which is read back after the bind; tests running
    // side by side do not collide.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Started last: the socket already listens, so a client may connect as soon as the constructor
    // returns, and the members the thread uses are all built.
    thread_ = std::thread([this] { Accept(); });
  }
  // The order matters. The flag goes up first, the accept thread is woken and joined so that
  // connections_ can grow no more, the open sockets are shut down, and then the connection threads
  // can be joined.
  ~FakeServer() {
    stopping_ = true;
    beast::error_code ignored;
    // Wakes the accept with a connection of our own.
    tcp::socket poke(io_);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
    thread_.join();
    {
      // Connections a client keeps open for the next request end here.
      std::lock_guard lock(mutex_);
      // A shutdown makes a blocked read return with an error, so Serve ends. The pointers are good
      // while the lock is held, because Serve takes its socket off the list under the same mutex
      // before the socket is destroyed.
      for (tcp::socket* s : open_) s->shutdown(tcp::socket::shutdown_both, ignored);
    }
    // Joined without the mutex: each thread needs it to take its socket off the list.
    for (auto& t : connections_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Gives a copy, since a connection thread may append while the test reads.
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Accept() {
    while (!stopping_) {
      tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      // The destructor's own connection ends here, as the flag is set before it connects.
      if (ec || stopping_) break;
      // connections_ needs no lock: this thread alone touches it until the destructor has joined
      // it.
      connections_.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
    }
  }
  void Serve(tcp::socket socket) {
    {
      std::lock_guard lock(mutex_);
      // Checked under the lock that guards the list. A connection that comes here after the
      // destructor went through the list would be missed by its shutdown and block the join in a
      // read; it leaves instead.
      if (stopping_) return;
      open_.push_back(&socket);
    }
    // Declared after the socket, so it is destroyed before it, on every return: the list never
    // points to a socket that is gone.
    struct Unlist {
      FakeServer* self;
      tcp::socket* socket;
      ~Unlist() {
        std::lock_guard lock(self->mutex_);
        self->open_.erase(std::find(self->open_.begin(), self->open_.end(), socket));
      }
    } unlist{this, &socket};
    // Lives across requests, because a read may take in bytes of the next message, which the next
    // parser needs.
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      http::request_parser<http::string_body> parser;
      // 1 GiB. Beast's default for a request body is 1 MiB, which the 5 MiB parts sent below would
      // exceed.
      parser.body_limit(std::uint64_t{1} << 30);
      // The header is read on its own so that a client that sent Expect: 100-continue gets its
      // go-ahead before the body is read; it may hold the body back until then.
      http::read_header(socket, buffer, parser, ec);
      if (ec) return;
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        http::write(socket, go_on, ec);
        if (ec) return;
      }
      http::read(socket, buffer, parser, ec);
      if (ec) return;
      Request req = parser.release();
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a request counts as received even while its answer
        // is held back.
        requests_.push_back(req);
      }
      Response res = handler_(req);
      res.version(11);
      // Sets the Content-Length from the body; on a connection that stays open the client has no
      // other sign of where the answer ends.
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::vector<tcp::socket*> open_;
  std::vector<Request> requests_;
};

// Headers are inserted and not set, so a name given twice, such as Set-Cookie, is sent twice.
Response Answer(int status, std::string body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  Response res{static_cast<http::status>(status), 11};
  res.body() = std::move(body);
  for (const auto& [name, value] : headers) res.insert(name, value);
  return res;
}

// A missing header and an empty one both give an empty string.
std::string Header(const Request& req, std::string_view name) {
  const auto it = req.find(beast::string_view(name.data(), name.size()));
  return it == req.end() ? std::string() : std::string(it->value());
}

std::string Target(const Request& req) {
  return std::string(req.target());
}

std::string Sha(const std::string& bytes) {
  return report::Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The reader holds a reference, so the bytes must outlive it. At the end it gives what is left,
// then 0: of 12 bytes, 8 asked for at offset 10 give 2, and at offset 12 none.
BodyReader ReaderOver(const std::string& bytes) {
  return [&bytes](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    if (offset >= bytes.size()) return std::size_t{0};
    n = std::min<std::size_t>(n, bytes.size() - offset);
    std::memcpy(out, bytes.data() + offset, n);
    return n;
  };
}

// Fills n bytes with values that depend on their position. The pattern repeats every 1792 bytes,
// and 5 MiB is no multiple of that (1280 remain), so neighbouring parts differ and a swapped or
// repeated part shows.
std::string Patterned(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return out;
}

// Checks a request's AWS Signature Version 4 as S3 does, from what arrived: the canonical
// request (method, path, sorted query with every name's '=', the signed headers, the payload
// hash the request names), the string to sign and the key derived from the secret. Empty when
// it holds, else what is wrong.
std::string SigV4Problem(const Request& req, const std::string& secret) {
  // Returns the raw bytes of the digest, not hex: each step of the key derivation below takes the
  // last step's raw output as its key.
  auto hmac = [](const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
  };
  auto hex = [](const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {kHex[c >> 4], kHex[c & 15]};
    return out;
  };
  const std::string auth = Header(req, "Authorization");
  const std::string prefix = "AWS4-HMAC-SHA256 Credential=";
  if (!auth.starts_with(prefix)) return "no SigV4 Authorization: " + auth;
  // Takes what stands between "name=" and the next comma. For the last item there is no comma, and
  // the huge count that npos gives makes substr run to the end.
  auto part = [&](const std::string& name) {
    const std::size_t at = auth.find(name + "=");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + name.size() + 1;
    return auth.substr(from, auth.find(',', from) - from);
  };
  const std::string credential = part("Credential");
  const std::string signed_headers = part("SignedHeaders");
  const std::string signature = part("Signature");
  const std::string scope = credential.substr(credential.find('/') + 1);  // DATE/REGION/s3/...
  // For a scope of 20270101/us-east-1/s3/aws4_request the date is the first 8 characters, the
  // region starts at 9, and the next slash at 18 makes it 9 long.
  const std::string date = scope.substr(0, 8);
  const std::string region = scope.substr(9, scope.find('/', 9) - 9);

  const std::string target = Target(req);
  const std::size_t mark = target.find('?');
  // Without a question mark, npos takes the whole target. The path is used as it arrived, still
  // encoded.
  const std::string path = target.substr(0, mark);
  std::vector<std::string> params;
  if (mark != std::string::npos) {
    std::string query = target.substr(mark + 1);
    for (std::size_t at = 0; at <= query.size();) {
      std::size_t amp = query.find('&', at);
      if (amp == std::string::npos) amp = query.size();
      std::string param = query.substr(at, amp - at);
      // A name without a value is signed with its equals sign, so "uploads" and "uploads=" give
      // the same canonical form.
      if (param.find('=') == std::string::npos) param += '=';
      params.push_back(param);
      at = amp + 1;
    }
    // Sorted because the signature must not depend on the order in the target: partNumber comes
    // before uploadId whichever way they were sent.
    std::sort(params.begin(), params.end());
  }
  std::string canonical_query;
  for (const std::string& param : params)
    canonical_query += (canonical_query.empty() ? "" : "&") + param;
  std::string headers;
  for (std::size_t at = 0; at <= signed_headers.size();) {
    std::size_t semi = signed_headers.find(';', at);
    if (semi == std::string::npos) semi = signed_headers.size();
    const std::string name = signed_headers.substr(at, semi - at);
    // Without this check a header that was signed and then lost would enter as an empty value and
    // be reported as a bare mismatch.
    if (req.find(beast::string_view(name.data(), name.size())) == req.end())
      return "signed header " + name + " did not arrive";
    // Follows the order of SignedHeaders, which is itself part of the canonical text. Names and
    // values go in as they arrived, so a value changed after signing breaks the signature.
    headers += name + ":" + Header(req, name) + "\n";
    at = semi + 1;
  }
  // Every header line ends in a line break, so the one added after them makes the empty line that
  // the format wants before the list of signed names.
  const std::string canonical = std::string(req.method_string()) + "\n" + path + "\n" +
                                canonical_query + "\n" + headers + "\n" + signed_headers + "\n" +
                                Header(req, "x-amz-content-sha256");
  const std::string to_sign =
      "AWS4-HMAC-SHA256\n" + Header(req, "x-amz-date") + "\n" + scope + "\n" + Sha(canonical);
  // The secret is bound in turn to the day, the region, the service and the closing word; the last
  // result signs the text.
  const std::string key =
      hmac(hmac(hmac(hmac("AWS4" + secret, date), region), "s3"), "aws4_request");
  if (hex(hmac(key, to_sign)) != signature)
    return "the signature does not match the request: " + canonical;
  // The signature covers the hash header and not the body itself, so the body is held against that
  // header separately. An empty body is not compared.
  if (req.body().size() > 0 && Header(req, "x-amz-content-sha256") != Sha(req.body()))
    return "x-amz-content-sha256 is not the body's hash";
  return {};
}

// The path style keeps the bucket out of the host name, which has to stay 127.0.0.1. With a
// threshold of 6 MiB and parts of 5 MiB, the objects of a little over 10 MiB below go in three
// parts.
S3Settings LocalSettings(const FakeServer& server) {
  S3Settings s;
  s.bucket = "uploads";
  s.endpoint = server.url();
  s.path_style = true;
  s.credentials = {"AKIDTEST", "secret-key-not-in-any-request", ""};
  s.multipart_threshold = 6 << 20;
  s.part_size = 5 << 20;
  s.parts_in_flight = 3;
  s.timeout = std::chrono::seconds(5);
  return s;
}

// Keeps a reference to the bytes through its reader. A temporary passed inside the call to Put is
// still good, since it lives until that whole statement ends.
S3Object ObjectOver(const std::string& bytes, const S3Client& client) {
  S3Object o;
  o.reader = ReaderOver(bytes);
  o.size = bytes.size();
  o.content_type = "text/plain";
  o.metadata = {{"sha256", Sha(bytes)}};
  // Part hashes are asked for just when the client will send the object in parts; a part size of 0
  // stands for an object put whole.
  o.digests =
      DigestBody(o.reader, o.size, client.IsMultipart(o.size) ? client.settings().part_size : 0);
  return o;
}

// --- Naming ---

TEST(S3Url, TakesABucketAndAPrefixWithoutItsSlashes) {
  const struct {
    const char* url;
    bool ok;
    const char* bucket;
    const char* prefix;
  } cases[] = {
      {"s3://uploads", true, "uploads", ""},
      {"s3://uploads/", true, "uploads", ""},
      {"s3://uploads/incoming/2027/", true, "uploads", "incoming/2027"},
      {"s3://my.bucket-1//a", true, "my.bucket-1", "a"},
      {"s3://Uploads/x", false, "", ""},  // no capitals in bucket names
      {"s3://ab/x", false, "", ""},       // too short
      {"http://uploads/x", false, "", ""},
      {"s3:///x", false, "", ""},
  };
  // A refused URL must come with a reason and has no bucket or prefix to compare, hence the
  // continue.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    const auto url = ParseS3Url(c.url, error);
    ASSERT_EQ(url.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(url->bucket, c.bucket);
    EXPECT_EQ(url->prefix, c.prefix);
  }
}

TEST(ObjectKey, IsPrefixDateRequestIdAndName) {
  RequestNaming request{"req-42", "0badf00d", 1798761600};  // 2027-01-01T00:00:00Z
  EXPECT_EQ(ObjectKey("incoming", request, "a.txt"), "incoming/2027-01-01/req-42-0badf00d/a.txt");
  // An empty prefix adds no leading slash, which would otherwise be part of the key.
  EXPECT_EQ(ObjectKey("", request, "a.txt"), "2027-01-01/req-42-0badf00d/a.txt");
}

Upload ReadForm(const std::string& body) {
  BufferRequest request(std::vector<std::uint8_t>(body.begin(), body.end()));
  Upload upload;
  upload.Read(request);
  return upload;
}

// Builds a form with one text field, note, followed by the files, which share the field name f. An
// empty type leaves the Content-Type line out. Names and contents go in unescaped, so they must
// not hold a quote or the boundary.
std::string Form(const std::vector<std::tuple<std::string, std::string, std::string>>& files,
                 const std::string& field_value = "hello") {
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" + field_value + "\r\n";
  for (const auto& [filename, type, content] : files) {
    body +=
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + filename + "\"\r\n";
    if (!type.empty()) body += "Content-Type: " + type + "\r\n";
    body += "\r\n" + content + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

TEST(FilesToStore, NamesAreSafeAndUniqueWithinTheRequestAndEmptyInputsAreLeftOut) {
  // Both kinds of slash are cut, so the first two files come down to the same name and the second
  // gets a number. The third, with neither name nor content, is what a browser sends for an input
  // left empty.
  const Upload upload = ReadForm(Form({{"../../etc/passwd", "text/plain", "a"},
                                       {"C:\\dir\\passwd", "text/plain\x01", "b"},
                                       {"", "application/octet-stream", ""},
                                       {"caf\xC3\xA9.txt", "", "c"},
                                       {"caf\xE9.txt", "", "d"}}));  // Latin-1: no S3 key
  std::vector<std::size_t> index;
  const std::vector<FileToStore> files = FilesToStore(upload.Files(), &index);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].name, "passwd");
  EXPECT_EQ(files[1].name, "passwd-2");
  EXPECT_EQ(files[2].name, "caf\xC3\xA9.txt");
  EXPECT_EQ(files[0].content_type, "text/plain");
  EXPECT_EQ(files[1].content_type, "application/octet-stream");  // a control character in it
  EXPECT_EQ(files[2].content_type, "application/octet-stream");  // none sent
  EXPECT_EQ(files[2].file_name, "caf\xC3\xA9.txt");
  EXPECT_EQ(files[3].name, "caf_.txt");
  EXPECT_EQ(files[3].file_name, "caf\xE9.txt");  // the metadata keeps the client's bytes
  // Maps a stored file back to its place in the form: position 2 is skipped, so the third stored
  // file is the form's number 3.
  EXPECT_EQ(index, (std::vector<std::size_t>{0, 1, 3, 4}));
  // The percent sign is encoded too, so that a value can be decoded without doubt; the space
  // stays.
  EXPECT_EQ(MetadataValue("caf\xC3\xA9 100%.txt"), "caf%C3%A9 100%25.txt");
}

TEST(Credentials, ComeFromTheNamedProfileOfASharedCredentialsFile) {
  const std::string path = testing::TempDir() + "/gateway-credentials";
  {
    std::ofstream out(path);
    // The wrong profile comes first, so a reader that took no notice of section names would return
    // WRONG. The blanks around names and values differ from line to line because they must not
    // count.
    out << "# test\n[other]\naws_access_key_id = WRONG\naws_secret_access_key = wrong\n\n"
           "[default]\naws_access_key_id=AKID\n aws_secret_access_key = s3cr3t \naws_session_token "
           "= tok\n";
  }
  const S3Credentials c = ReadCredentialsFile(path, "default");
  EXPECT_EQ(c.access_key, "AKID");
  EXPECT_EQ(c.secret_key, "s3cr3t");
  EXPECT_EQ(c.session_token, "tok");
  try {
    ReadCredentialsFile(path, "missing");
    FAIL() << "a missing profile was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("[missing]"), std::string::npos);
  }
  {
    std::ofstream out(path);
    // Opening the file again empties it, so this is the whole content: a profile with a secret and
    // no key id.
    out << "[default]\naws_secret_access_key = only-the-secret\n";
  }
  try {
    ReadCredentialsFile(path, "default");
    FAIL() << "a profile without a key id was accepted";
  } catch (const std::runtime_error& e) {
    // The error may name the profile or the file but must not repeat the secret it read there.
    EXPECT_EQ(std::string(e.what()).find("only-the-secret"), std::string::npos) << e.what();
  }
  std::remove(path.c_str());
}

TEST(BodyDigests, CoverTheWholeAndEachPart) {
  // Two full parts of 5 MiB and a last one of 123 bytes, so the count rounds up to 3 and the last
  // hash covers a short part.
  const std::string bytes = Patterned((5 << 20) * 2 + 123);
  const BodyDigests d = DigestBody(ReaderOver(bytes), bytes.size(), 5 << 20);
  EXPECT_EQ(d.whole, Sha(bytes));
  ASSERT_EQ(d.parts.size(), 3u);
  EXPECT_EQ(d.parts[0], Sha(bytes.substr(0, 5 << 20)));
  EXPECT_EQ(d.parts[2], Sha(bytes.substr(2 * (5 << 20))));
}

TEST(Hmac, MatchesRfc4231) {
  // A published test vector pins the function down from outside; the forwarding test further on
  // uses this same function to compute the signature it expects.
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// --- The S3 client against a store in the test ---

TEST(S3Client, PutsASmallObjectSignedWithItsHashTypeAndMetadata) {
  FakeServer store([](const Request&) { return Answer(200, "", {{"ETag", "\"abc\""}}); });
  S3Client client(LocalSettings(store));
  const std::string bytes = "hello, store";
  // The slash of a key stays a path separator while the space and the plus are encoded: a bare
  // plus could be read as a space.
  client.Put("in/a b+c.txt", ObjectOver(bytes, client));
  const auto requests = store.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& put = requests[0];
  EXPECT_EQ(put.method(), http::verb::put);
  EXPECT_EQ(Target(put), "/uploads/in/a%20b%2Bc.txt");  // path style, each byte encoded once
  EXPECT_EQ(put.body(), bytes);
  EXPECT_EQ(Header(put, "x-amz-content-sha256"), Sha(bytes));
  EXPECT_EQ(Header(put, "x-amz-meta-sha256"), Sha(bytes));
  EXPECT_EQ(Header(put, "Content-Type"), "text/plain");
  const std::string auth = Header(put, "Authorization");
  EXPECT_TRUE(auth.starts_with("AWS4-HMAC-SHA256 Credential=AKIDTEST/")) << auth;
  EXPECT_NE(auth.find("/us-east-1/s3/aws4_request"), std::string::npos) << auth;
  EXPECT_NE(auth.find("x-amz-content-sha256"), std::string::npos) << "the hash is signed: " << auth;
  EXPECT_EQ(auth.find("secret-key"), std::string::npos);
  // Computed from what the server received, so a request changed between signing and sending would
  // be caught here.
  EXPECT_EQ(SigV4Problem(put, "secret-key-not-in-any-request"), "");
}

TEST(S3Client, TemporaryCredentialsSendTheirTokenSigned) {
  FakeServer store([](const Request&) { return Answer(200, "", {{"ETag", "\"abc\""}}); });
  S3Settings s = LocalSettings(store);
  s.credentials.session_token = "session-token-1";
  S3Client client(s);
  client.Put("k", ObjectOver("x", client));
  // at(0) throws when nothing was sent, which fails the test; an index would read past the end.
  const Request put = store.requests().at(0);
  EXPECT_EQ(Header(put, "x-amz-security-token"), "session-token-1");
  // The token must be among the signed headers, not merely sent beside them.
  EXPECT_NE(Header(put, "Authorization").find("x-amz-security-token"), std::string::npos);
  EXPECT_EQ(SigV4Problem(put, "secret-key-not-in-any-request"), "");
}

TEST(S3Client, VirtualHostedStyleNamesTheBucketInTheHost) {
  S3Settings s;
  s.bucket = "uploads";
  s.region = "eu-west-1";
  S3Client aws(s);
  EXPECT_EQ(aws.ObjectUrl("a/b.txt"), "https://uploads.s3.eu-west-1.amazonaws.com/a/b.txt");
  // The slash at the end of the endpoint must not be doubled in the object's URL.
  s.endpoint = "http://127.0.0.1:9000/";
  s.path_style = true;
  EXPECT_EQ(S3Client(s).ObjectUrl("k"), "http://127.0.0.1:9000/uploads/k");
}

// A store that answers multipart uploads as S3 does: an upload id, an ETag per part, and a
// completion whose 200 may carry an error document (AWS sends it when completing fails late).
struct MultipartStore {
  // Part numbers start at 1, so 0 switches this and busy_once off. The flags are atomic because up
  // to three parts arrive on different threads at the same time.
  std::atomic<int> failing_part{0};              // answer this part number 403
  std::atomic<bool> complete_fails{false};       // 200 with an <Error> body
  std::atomic<bool> complete_fails_once{false};  // the same, the first time only
  std::atomic<int> busy_once{0};                 // answer this part 503 the first time
  Gate* complete_held = nullptr;                 // a completion is answered once it opens
  std::mutex mutex;
  std::map<int, std::string> parts;
  // Tells the steps of an upload apart by method and query: "?uploads=" opens one, a PUT with
  // partNumber sends a part, a POST with uploadId completes, and a DELETE aborts or removes.
  // Anything else gets 400, which also catches a plain PUT where parts were expected.
  Response Handle(const Request& req) {
    const std::string target = Target(req);
    if (req.method() == http::verb::post && target.ends_with("?uploads="))
      return Answer(200,
                    "<?xml version=\"1.0\"?><InitiateMultipartUploadResult><Bucket>uploads</Bucket>"
                    "<Key>k</Key><UploadId>2~id.1</UploadId></InitiateMultipartUploadResult>");
    if (req.method() == http::verb::put && target.find("partNumber=") != std::string::npos) {
      // 11 is the length of "partNumber="; stoi stops at the ampersand, so
      // partNumber=2&uploadId=... gives 2.
      const int part = std::stoi(target.substr(target.find("partNumber=") + 11));
      if (part == failing_part)
        return Answer(403, "<Error><Code>AccessDenied</Code><Message>no</Message></Error>");
      int expected = part;
      // With busy_once at 2, the first try of part 2 swaps it to 0 and gets the 503, and the
      // second no longer matches. The copy is needed because a failed exchange overwrites
      // expected.
      if (busy_once.compare_exchange_strong(expected, 0))
        return Answer(503, "<Error><Code>SlowDown</Code></Error>");
      std::lock_guard lock(mutex);
      parts[part] = req.body();
      return Answer(200, "", {{"ETag", "\"etag-" + std::to_string(part) + "\""}});
    }
    if (req.method() == http::verb::post && target.find("uploadId=") != std::string::npos) {
      // Waits before an answer is chosen: the store has the request by then, and the client cannot
      // know what became of it.
      if (complete_held) complete_held->Wait();
      // exchange reads and clears the flag in one step, so exactly one completion fails by it.
      // complete_fails is tested first and makes each of them fail.
      if (complete_fails || complete_fails_once.exchange(false))
        return Answer(200,
                      "<?xml version=\"1.0\"?>\n\n<Error><Code>InternalError</Code><Message>We "
                      "encountered an internal error.</Message></Error>");
      return Answer(
          200,
          "<CompleteMultipartUploadResult><ETag>\"x-3\"</ETag></CompleteMultipartUploadResult>");
    }
    if (req.method() == http::verb::delete_) return Answer(204);
    return Answer(400);
  }
};

TEST(S3Client, PutsALargeObjectInPartsAndCompletesThemInOrder) {
  MultipartStore state;
  state.busy_once = 2;               // a part that the store is too busy for once is sent again
  state.complete_fails_once = true;  // and so is a completion that failed for a moment
  FakeServer store([&](const Request& r) { return state.Handle(r); });
  S3Client client(LocalSettings(store));
  // 10490081 bytes: two parts of 5242880 and one of 4321.
  const std::string bytes = Patterned((5 << 20) * 2 + 4321);
  client.Put("big.bin", ObjectOver(bytes, client));
  ASSERT_EQ(state.parts.size(), 3u);
  // Joined by part number, so parts that arrived out of order are fine and parts with the wrong
  // content are not.
  EXPECT_EQ(state.parts[1] + state.parts[2] + state.parts[3], bytes);
  const auto requests = store.requests();
  const Request& complete = requests.back();
  EXPECT_EQ(complete.method(), http::verb::post);
  // Counts the completions alone: the POST that opens the upload carries uploads= and no uploadId.
  // Two means the failed one was sent once more.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const Request& r) {
                            return r.method() == http::verb::post &&
                                   Target(r).find("uploadId=") != std::string::npos;
                          }),
            2);
  EXPECT_EQ(Target(complete), "/uploads/big.bin?uploadId=2~id.1");
  // The list must be in ascending order with the ETag the store gave for each number, whatever
  // order the parts finished in.
  EXPECT_EQ(
      complete.body(),
      "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"etag-1\"</ETag></Part>"
      "<Part><PartNumber>2</PartNumber><ETag>\"etag-2\"</ETag></Part>"
      "<Part><PartNumber>3</PartNumber><ETag>\"etag-3\"</ETag></Part></CompleteMultipartUpload>");
  // Every request of it signed as S3 checks: the create's "uploads=", each part's query.
  for (const Request& r : requests) {
    SCOPED_TRACE(Target(r));
    EXPECT_EQ(SigV4Problem(r, "secret-key-not-in-any-request"), "");
  }
  // The ampersand keeps partNumber=1 from matching 10 and above. The hash sent with a part is the
  // part's own, not the whole object's.
  for (const Request& r : requests)
    if (Target(r).find("partNumber=1&") != std::string::npos) {
      EXPECT_EQ(Header(r, "x-amz-content-sha256"), Sha(bytes.substr(0, 5 << 20)));
    }
}

TEST(S3Client, AbortsAMultipartUploadThatFails) {
  const struct {
    const char* name;
    int failing_part;
    bool complete_fails;
    const char* said;
  } cases[] = {
      {"a part refused", 2, false, "AccessDenied"},
      {"completion answered 200 with an error document", 0, true, "InternalError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultipartStore state;
    state.failing_part = c.failing_part;
    state.complete_fails = c.complete_fails;
    FakeServer store([&](const Request& r) { return state.Handle(r); });
    S3Client client(LocalSettings(store));
    const std::string bytes = Patterned((5 << 20) * 2 + 1);
    try {
      client.Put("big.bin", ObjectOver(bytes, client));
      FAIL() << "the put succeeded";
    } catch (const S3Error& e) {
      // The store's own error code must reach the caller, also when it came in the body of a 200.
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
    const auto requests = store.requests();
    ASSERT_FALSE(requests.empty());
    // The abort has to be the very last request. A part that arrived after it would stand here
    // instead.
    EXPECT_EQ(requests.back().method(), http::verb::delete_);
    EXPECT_EQ(Target(requests.back()), "/uploads/big.bin?uploadId=2~id.1");
  }
}

TEST(S3Client, AStoreThatIsDownFailsAtOnce) {
  std::string url;
  {
    // Lives just for this block. Its port was free a moment ago and nobody listens there now, so a
    // connection is refused.
    FakeServer gone([](const Request&) { return Answer(200); });
    url = gone.url();
  }
  S3Settings s;
  s.bucket = "uploads";
  s.endpoint = url;
  s.path_style = true;
  s.credentials = {"a", "b", ""};
  S3Client client(s);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Put("k", ObjectOver("x", client)), S3Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(S3Client, AStoreThatStallsFailsAfterItsTimeoutNotItsSilence) {
  // It takes the object and then says nothing until the client has given up (at most 30 s;
  // the DELETE that follows it answers at once).
  Gate silent;
  FakeServer store([&](const Request& req) {
    // Holds the PUT but lets a DELETE through, so the clean-up after the time-out is not held up
    // as well.
    if (req.method() != http::verb::delete_) silent.Wait();
    return Answer(200);
  });
  S3Settings s = LocalSettings(store);
  s.timeout = std::chrono::seconds(1);
  S3Client client(s);
  const auto start = std::chrono::steady_clock::now();
  try {
    client.Put("k", ObjectOver("stalled", client));
    FAIL() << "a store that never answered stored the object";
  } catch (const S3Error& e) {
    // The error tells of the PUT that failed, not of the clean-up that came after it.
    EXPECT_NE(std::string(e.what()).find("PUT"), std::string::npos) << e.what();
  }
  // Taken before the gate opens, so the time the server needs to finish does not count.
  const auto waited = std::chrono::steady_clock::now() - start;
  // Frees the handler; otherwise the server's destructor would wait for its thread until the
  // gate's limit ran out.
  silent.Open();
  // The one-second timeout, with room for a loaded machine; far from the store's silence.
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// A put reported as failed leaves nothing: when the store had the whole body and did not
// answer in time, it may keep the object after the client gave up, so the key is deleted.

TEST(S3Client, AFailedPutDeletesTheKeyOnlyWhenTheStoreMayHaveIt) {
  // The first case is the counterpart: a 403 says for certain that nothing was stored, so no
  // delete is expected. In the other two the answer would be 200, but it comes too late for the
  // client to see.
  const struct {
    const char* name;
    bool multipart;
    int status;    // the store's answer to the PUT (or the completion)
    bool stalls;   // it answers only once the client has given up
    bool deleted;  // the key is deleted afterwards
  } cases[] = {
      {"put refused: nothing stored", false, 403, false, false},
      {"put not answered in time", false, 200, true, true},
      {"completion not answered in time", true, 200, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate late;
    MultipartStore state;
    if (c.stalls) state.complete_held = &late;
    FakeServer store([&](const Request& r) {
      // Parts, completions and deletes go to the multipart store, where complete_held does the
      // stalling; a plain PUT is held and answered here.
      if (c.multipart || r.method() == http::verb::delete_) return state.Handle(r);
      if (c.stalls) late.Wait();
      return Answer(c.status, c.status == 200 ? "" : "<Error><Code>AccessDenied</Code></Error>");
    });
    S3Settings s = LocalSettings(store);
    s.timeout = std::chrono::seconds(1);
    S3Client client(s);
    // One byte over the 6 MiB threshold, so it goes in two parts; the short string is put whole.
    const std::string bytes = c.multipart ? Patterned((6 << 20) + 1) : std::string("object");
    EXPECT_THROW(client.Put("in/k", ObjectOver(bytes, client)), S3Error);
    late.Open();
    const auto requests = store.requests();
    const bool deleted = std::any_of(requests.begin(), requests.end(), [](const Request& r) {
      // Compares the whole target, because the abort of a multipart upload is a DELETE on the same
      // key with ?uploadId= after it.
      return r.method() == http::verb::delete_ && Target(r) == "/uploads/in/k";
    });
    EXPECT_EQ(deleted, c.deleted);
  }
}

// --- All or nothing ---

class FlakyStore : public ObjectStore {
 public:
  // The number of the put that fails, counted from 0; -1 matches none.
  int fail_at = -1;
  std::vector<std::string> live;
  std::vector<std::string> removed;
  StoredFile Put(const FileToStore& file, const RequestNaming&) override {
    // A removed file moves from one list to the other, so the sum is the number of puts that
    // succeeded. With fail_at 2, a and b are stored and the third put throws.
    if (static_cast<int>(live.size() + removed.size()) == fail_at) throw StoreError("disk on fire");
    live.push_back(file.name);
    // The name stands in for the path, which is how Remove finds the file again.
    return {"file", "", "", file.name, ""};
  }
  void Remove(const StoredFile& stored) override {
    // Expects a file that Put stored and nobody removed yet: erasing at end() is undefined.
    live.erase(std::find(live.begin(), live.end(), stored.path));
    removed.push_back(stored.path);
  }
};

TEST(PutAll, RemovesWhatItStoredWhenALaterFileFails) {
  const Upload upload = ReadForm(Form({{"a", "", "1"}, {"b", "", "2"}, {"c", "", "3"}}));
  FlakyStore store;
  store.fail_at = 2;
  try {
    PutAll(store, FilesToStore(upload.Files()), {});
    FAIL() << "stored with a failing file";
  } catch (const StoreError& e) {
    // The error that stopped the storing is the one passed on, after the clean-up.
    EXPECT_STREQ(e.what(), "disk on fire");
  }
  EXPECT_TRUE(store.live.empty());
  // Each stored file is removed once, in the order of storing.
  EXPECT_EQ(store.removed, (std::vector<std::string>{"a", "b"}));
}

// --- The application ---

struct AppCase {
  std::string dir;
  GatewayOptions options;
  ClientRequest request;
  // Sets up an empty folder, the options and a client's request for one test. The application's
  // address is given by the test, which may have stopped that server already.
  AppCase(const std::string& app_url) {
    dir = testing::TempDir() + "/gateway-files-" + std::to_string(::getpid());
    // A run that broke off may have left files under the same process id, and FilesLeft would
    // count them.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    options.save_dir = dir;
    options.forward_url = app_url + "/uploaded";
    options.authorize_url = app_url + "/may-i";
    // One second, so that the cases in which the application stalls end soon.
    options.forward_timeout = 1;
    options.forward_headers = {"X-Tenant"};
    // Kept beside the folder and not in it, since FilesLeft counts what the folder holds.
    const std::string secret = dir + "-secret";  // one per process: ctest runs these at once
    // The unnamed stream closes at the end of the statement, so the file is complete before a
    // gateway reads it. The line break is no part of the secret: the signature is checked with
    // s3cret alone.
    std::ofstream(secret) << "s3cret\n";
    options.forward_secret_file = secret;
    request.method = "POST";
    request.target = "/upload?album=7";
    request.content_length = 1234;
    request.content_type = "multipart/form-data; boundary=XyZ";
    request.request_id = "req-1";
    request.peer = "192.0.2.7";
    request.forwarded_for = "198.51.100.1";
    request.headers = {
        {"Cookie", "session=abc"}, {"Authorization", "Bearer t"}, {"X-Tenant", "blue"}};
  }
  ~AppCase() {
    std::filesystem::remove_all(dir);
    std::filesystem::remove(dir + "-secret");
  }
  // Counts the entries of the folder itself, without going into subfolders.
  std::size_t FilesLeft() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
  }
};

TEST(Gateway, ForwardsTheSignedFormAndRelaysAnAcceptingAnswer) {
  FakeServer app([](const Request&) {
    return Answer(201, "{\"id\": 9}",
                  {{"Content-Type", "application/json"},
                   {"Set-Cookie", "a=1"},
                   {"Set-Cookie", "b=2"},
                   {"Location", "/albums/7/9"},
                   {"X-Secret", "no"}});
  });
  AppCase t(app.url());
  Gateway gateway(t.options, nullptr);
  const Upload upload =
      ReadForm(Form({{"a.txt", "text/plain", "alpha"}, {"", "", ""}}, "Zo\xC3\xAB"));
  const Delivery d = gateway.Deliver(upload, t.request, true, report::Charset::kUtf8);
  ASSERT_TRUE(d.reply);
  EXPECT_EQ(d.reply->status, 201);
  EXPECT_EQ(d.reply->body, "{\"id\": 9}");
  EXPECT_EQ(d.reply->content_type, "application/json");
  std::vector<std::string> relayed;
  for (const auto& [name, value] : d.reply->headers) relayed.push_back(name + "=" + value);
  // Headers pass by name: X-Secret is dropped, and the type has a field of its own. The two
  // cookies stay two headers, and Location comes first although the application sent it last.
  EXPECT_EQ(relayed,
            (std::vector<std::string>{"Location=/albums/7/9", "Set-Cookie=a=1", "Set-Cookie=b=2"}));
  // The application's 201 keeps the file. The empty input stored nothing, so there is one file and
  // not two.
  EXPECT_EQ(t.FilesLeft(), 1u);

  const auto requests = app.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& sent = requests[0];
  EXPECT_EQ(Target(sent), "/uploaded");
  EXPECT_EQ(Header(sent, "Content-Type"), "application/json");
  // Made over the body exactly as it was sent, so the application has to check the raw bytes
  // before it parses them.
  EXPECT_EQ(Header(sent, "X-Corvane-Signature"), "sha256=" + HmacSha256Hex("s3cret", sent.body()));
  EXPECT_EQ(Header(sent, "X-Request-Id"), "req-1");
  // The peer is added behind the addresses that were forwarded already, so the chain reads from
  // the client inwards.
  EXPECT_EQ(Header(sent, "X-Forwarded-For"), "198.51.100.1, 192.0.2.7");
  EXPECT_EQ(Header(sent, "X-Forwarded-Proto"), "http");
  EXPECT_EQ(Header(sent, "Cookie"), "session=abc");
  EXPECT_EQ(Header(sent, "Authorization"), "Bearer t");
  EXPECT_EQ(Header(sent, "X-Tenant"), "blue");
  // Taken from the delivery, because the name in the folder is not known beforehand.
  const std::string path = d.stored[0]->path;
  // Compared as text, so the order of the keys and the blanks count too. The empty input is listed
  // with the hash of no bytes and "empty" in place of "stored", which keeps the entries in step
  // with the form.
  EXPECT_EQ(
      sent.body(),
      "{\"request_id\": \"req-1\", \"client\": \"192.0.2.7\", \"fields\": [{\"name\": \"note\", "
      "\"value\": \"Zo\xC3\xAB\"}], \"files\": [{\"name\": \"f\", \"filename\": \"a.txt\", "
      "\"mimetype\": \"text/plain\", \"size\": 5, \"sha256\": \"" +
          Sha("alpha") + "\", \"stored\": {\"store\": \"file\", \"path\": \"" + path +
          "\"}}, {\"name\": \"f\", "
          "\"filename\": \"\", \"mimetype\": \"\", \"size\": 0, \"sha256\": \"" +
          Sha("") + "\", \"empty\": true}]}");
}

TEST(Gateway, FilesGoWhenTheApplicationRefusesFailsOrCannotBeReached) {
  const struct {
    const char* name;
    int status;  // the application's; 0: it is not there
    bool slow;   // it answers only after the gateway has (past its one-second time-out)
    int client_gets;
  } cases[] = {
      {"4xx relayed", 422, false, 422},
      {"5xx relayed", 500, false, 500},
      {"too slow", 200, true, 504},
      {"unreachable", 0, false, 502},
  };
  // What the log says of a failure: the application's address, never a password in it.
  std::vector<std::string> logged;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate late;
    // Held by pointer so that a case can stop it before the request is made: the address is real,
    // but nobody answers there.
    auto app = std::make_unique<FakeServer>([&](const Request&) {
      if (c.slow) late.Wait();
      return Answer(c.status, "no thanks", {{"Content-Type", "text/plain"}});
    });
    const std::string url = app->url();
    if (c.status == 0) app.reset();
    AppCase t(url);
    if (!c.slow) t.options.forward_timeout = 30;  // an answer at once, however busy the machine
    // The address with a password in it, as an operator might write one.
    t.options.forward_url.insert(std::strlen("http://"), "app:pa55word@");
    Delivery d;
    {
      Gateway gateway(t.options, nullptr, [&](const std::string& id, const std::string& what) {
        logged.push_back(id + ": " + what);
      });
      const Upload upload =
          ReadForm(Form({{"a.txt", "text/plain", "alpha"}, {"b.txt", "", "beta"}}));
      d = gateway.Deliver(upload, t.request, false, report::Charset::kUtf8);
      // Opened while the gateway still exists but after its answer, so the late 200 can no longer
      // decide anything.
      late.Open();
    }
    ASSERT_TRUE(d.reply);
    EXPECT_EQ(d.reply->status, c.client_gets);
    // Both files are gone in every case: an answer outside 2xx and no answer at all count alike.
    EXPECT_EQ(t.FilesLeft(), 0u);
    // The body is the application's just when its status was passed on; for 502 and 504 the
    // gateway speaks for itself.
    if (c.client_gets == c.status) {
      EXPECT_EQ(d.reply->body, "no thanks");
    }
    app.reset();  // before the case's state goes
  }
  ASSERT_GE(logged.size(), 2u);  // the time-out and the unreachable application
  for (const std::string& line : logged) {
    EXPECT_EQ(line.find("pa55word"), std::string::npos) << line;
    EXPECT_TRUE(line.starts_with("req-1: ")) << line;
  }
}

TEST(Gateway, ForwardHeadersCannotNameTheGatewaysOwnHeaders) {
  // A client's copy of one of these beside the gateway's would speak for the gateway (a
  // forged signature read before the real one, another address) or reframe the request.
  for (const char* name : {"X-Corvane-Signature", "x-forwarded-for", "X-Request-Id",
                           "Content-Length", "Transfer-Encoding", "Content-Type", "X-A: b"}) {
    SCOPED_TRACE(name);
    AppCase t("http://127.0.0.1:9");
    // The bad name comes second, so the whole list has to be checked and not merely its first
    // entry. X-A: b is refused because it is no header name.
    t.options.forward_headers = {"X-Tenant", name};
    EXPECT_THROW(Gateway(t.options, nullptr), ConfigError);
  }
  AppCase t("http://127.0.0.1:9");
  t.options.forward_headers = {"X-Tenant", "Host", "X-Trace"};
  // Cookie and Authorization are passed without being named, ahead of the configured ones, and the
  // names are in lower case.
  EXPECT_EQ(Gateway(t.options, nullptr).passed_headers(),
            (std::vector<std::string>{"cookie", "authorization", "x-tenant", "host", "x-trace"}));
}

TEST(Gateway, AuthorizeAsksWithTheClientsHeadersAndRelaysARefusal) {
  // Written by the test and read on the server's thread, hence atomic.
  std::atomic<int> status{204};
  FakeServer app([&](const Request&) {
    return Answer(status, status == 204 ? "" : "who are you?",
                  {{"Content-Type", "text/plain"}, {"WWW-Authenticate", "Bearer"}});
  });
  AppCase t(app.url());
  Gateway gateway(t.options, nullptr);
  // Turns the callback into a plain call. get() holds this frame until the answer is set, so the
  // promise the callback refers to is still there. The callback must come once: setting a promise
  // twice throws.
  auto ask = [&] {
    std::promise<std::optional<Reply>> answer;
    gateway.Authorize(t.request, [&](std::optional<Reply> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  };
  EXPECT_FALSE(ask().has_value());  // 2xx: go on
  const auto requests = app.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& asked = requests[0];
  EXPECT_EQ(asked.method(), http::verb::post);
  EXPECT_EQ(Target(asked), "/may-i");
  EXPECT_EQ(asked.body(), "");
  EXPECT_EQ(Header(asked, "X-Forwarded-Method"), "POST");
  EXPECT_EQ(Header(asked, "X-Forwarded-Uri"), "/upload?album=7");
  // The question goes out with an empty body, so the client's length cannot stand in
  // Content-Length and has a header of its own.
  EXPECT_EQ(Header(asked, "X-Original-Content-Length"), "1234");
  EXPECT_EQ(Header(asked, "Content-Type"), "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(Header(asked, "Cookie"), "session=abc");
  EXPECT_EQ(Header(asked, "Authorization"), "Bearer t");

  status = 401;
  // The same gateway asks again for the same request, so the earlier yes must not be remembered.
  const std::optional<Reply> refused = ask();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, "who are you?");
  // Content-Type was sent too but is not in this list; the challenge is there because the client
  // needs it to know how to sign in.
  ASSERT_EQ(refused->headers.size(), 1u);
  EXPECT_EQ(refused->headers[0].first, "WWW-Authenticate");
}

TEST(Gateway, AnApplicationThatCannotSayInTimeIsAnsweredForWithoutTheBody) {
  const struct {
    const char* name;
    bool there;
    int client_gets;
  } cases[] = {{"too slow", true, 504}, {"unreachable", false, 502}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate late;  // the application says "go on" only after the gateway has answered for it
    auto app = std::make_unique<FakeServer>([&](const Request&) {
      late.Wait();
      return Answer(204);
    });
    const std::string url = app->url();
    // With the server gone the connection is refused and the gate plays no part, which is the 502
    // case; otherwise the gate holds the 204 beyond the time-out.
    if (!c.there) app.reset();
    AppCase t(url);
    std::optional<Reply> reply;
    {
      // Takes the failure's log line and drops it; this test looks at the answer alone.
      Gateway gateway(t.options, nullptr, [](const std::string&, const std::string&) {});
      std::promise<std::optional<Reply>> answer;
      const auto start = std::chrono::steady_clock::now();
      gateway.Authorize(t.request, [&](std::optional<Reply> r) { answer.set_value(std::move(r)); });
      reply = answer.get_future().get();
      // Lets the handler finish, so that stopping the server below does not wait for the gate's
      // limit.
      late.Open();
      // The one-second time-out, with room for a loaded machine.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    ASSERT_TRUE(reply.has_value());  // never "go on" without the application's 2xx
    EXPECT_EQ(reply->status, c.client_gets);
    app.reset();
  }
}

}  // namespace
}  // namespace corvane::gateway
