// Hints to the operating system about large buffers. Uploads fill buffers of hundreds of
// megabytes that are touched once, front to back; on Linux, transparent huge pages make the
// first touch of such a buffer several times cheaper. Elsewhere these do nothing.
#pragma once

#include <cstddef>

namespace corvane {

// Advises huge pages for the untouched buffer [data, data + bytes) when it is large enough to
// matter. Harmless on memory that is already touched, and when the system refuses.
void AdviseLargeBuffer(void* data, std::size_t bytes) noexcept;

}  // namespace corvane
