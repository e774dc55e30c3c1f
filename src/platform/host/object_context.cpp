// The object context where the platform has none of its own: the one a ContextScope set.
#include "platform/host/object_context.h"

namespace corvane {

Ref<ObjectContext> GetObjectContext() {
  return ScopedObjectContext();
}

}  // namespace corvane
