#include "platform/host/object_context.h"

namespace corvane {

namespace {
thread_local Ref<ObjectContext> current_context;
}

Ref<ObjectContext> GetObjectContext() {
  return current_context;
}

ContextScope::ContextScope(Ref<ObjectContext> context) : previous_(std::move(current_context)) {
  current_context = std::move(context);
}

ContextScope::~ContextScope() {
  current_context = std::move(previous_);
}

Variant SimpleObjectContext::Item(const Text& name) {
  if (name == u"Request" && request_) return Variant(Ref<Object>(request_));
  if (name == u"Server" && server_) return Variant(Ref<Object>(server_));
  return Variant();
}

}  // namespace corvane
