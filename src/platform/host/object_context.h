// The web server's per-call object context, as a host provides it to the component for the
// length of one page: Item("Server") and Item("Request") hand out the host's intrinsic objects.
//
// A host sets a context on the current thread with a ContextScope around the page; outside any
// scope GetObjectContext() returns null (the component then runs without a request).
//
// Request-source contract, which every host's Request keeps:
//  - TotalBytes() is the body size the request declares, in bytes.
//  - BinaryRead(count) delivers the next body bytes in order: exactly `count` of them unless the
//    body ends first or the client stops sending, and sets `count` to the number delivered.
//  - It never answers with empty reads for ever. When the client stops sending, the read fails
//    (throws a Failure with a clear number and description) once the host's own time limit has
//    passed. A read that reaches the declared end of the body delivers what there is, possibly
//    nothing, and later reads deliver nothing.
//  - Server::SetScriptTimeout(seconds) limits how long the page may run from now; a host that
//    enforces it fails the reads made after the limit with "Script timed out".
#pragma once

#include <cstdint>

#include "platform/runtime/object.h"
#include "platform/runtime/variant.h"

namespace corvane {

class Request : public Object {
 public:
  virtual std::int32_t TotalBytes() = 0;
  // The declared size where it may lie past the 32-bit range: a host of the C++ API declares
  // 64-bit sizes; the platform's own request has TotalBytes only.
  virtual std::int64_t DeclaredBytes() { return TotalBytes(); }
  // Reads up to `count` bytes (see the contract above); `count` holds the number delivered.
  virtual ByteArray BinaryRead(std::int32_t& count) = 0;
  // BinaryRead without the array: the same bytes under the same contract, handed out as
  // `data`, a view into the host's own storage that stays valid until the next call on the
  // request, so that a host whose body is at hand lets each byte be copied once. Returns false,
  // having read nothing, when the host has no such read; the caller then uses BinaryRead.
  virtual bool ReadView(std::int32_t& count, const std::uint8_t*& data) {
    (void)count;
    (void)data;
    return false;
  }
};

class Server : public Object {
 public:
  virtual void SetScriptTimeout(std::int32_t seconds) = 0;
};

class ObjectContext : public Object {
 public:
  // A variant holding the named intrinsic object ("Server", "Request"), or empty when the host
  // has none of that name.
  virtual Variant Item(const Text& name) = 0;
};

// The context of the current call: the one a ContextScope set on this thread, else the
// platform's own (on Windows, the per-call context of COM+), else null.
Ref<ObjectContext> GetObjectContext();

// The context a ContextScope set on this thread, or null.
Ref<ObjectContext> ScopedObjectContext();

// Sets a context on this thread for the scope's life; scopes nest.
class ContextScope {
 public:
  explicit ContextScope(Ref<ObjectContext> context);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  Ref<ObjectContext> previous_;
};

// The usual context: a request and a server, either of which may be absent.
class SimpleObjectContext : public ObjectContext {
 public:
  SimpleObjectContext(Ref<Request> request, Ref<Server> server)
      : request_(std::move(request)), server_(std::move(server)) {}
  Variant Item(const Text& name) override;

 private:
  Ref<Request> request_;
  Ref<Server> server_;
};

}  // namespace corvane
