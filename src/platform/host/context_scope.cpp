// What every platform shares of the object context: the scope a C++ host sets on its thread,
// and the simple context holding a request and a server.
#include "platform/host/object_context.h"

namespace corvane {

namespace {
thread_local Ref<ObjectContext> scoped_context;
}

Ref<ObjectContext> ScopedObjectContext() {
  return scoped_context;
}

ContextScope::ContextScope(Ref<ObjectContext> context) : previous_(std::move(scoped_context)) {
  scoped_context = std::move(context);
}

ContextScope::~ContextScope() {
  scoped_context = std::move(previous_);
}

Variant SimpleObjectContext::Item(const Text& name) {
  if (name == u"Request" && request_) return Variant(Ref<Object>(request_));
  if (name == u"Server" && server_) return Variant(Ref<Object>(server_));
  return Variant();
}

}  // namespace corvane
