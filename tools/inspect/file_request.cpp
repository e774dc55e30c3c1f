#include "file_request.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace corvane::inspect {

// E_FAIL, the number a host gives a read that failed for a reason of its own.
constexpr std::int32_t kReadFailed = static_cast<std::int32_t>(0x80004005);

FileRequest::~FileRequest() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<const Spool> FileRequest::BodySpool() {
  if (!spool_) {
    try {
      spool_ = Spool::OfFile(fd_, static_cast<std::uint64_t>(size_));
    } catch (const std::system_error&) {
      return nullptr;  // then the component keeps large content in a spool of its own
    }
  }
  return spool_;
}

std::vector<std::uint8_t> FileRequest::BinaryRead(std::int32_t& count) {
  const std::uint8_t* data = ReadView(count);
  return std::vector<std::uint8_t>(data, data + count);
}

const std::uint8_t* FileRequest::ReadView(std::int32_t& count) {
  // The declared size is the limit even if the file has grown since it was opened.
  const std::int64_t left = std::max<std::int64_t>(0, size_ - offset_);
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::int64_t>(std::max(count, 0), left));
  if (room_.size() < want) room_.resize(want);
  std::size_t done = 0;
  while (done < want) {
    ssize_t n = ::pread(fd_, room_.data() + done, want - done, offset_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw Failure(kReadFailed, u"corvane-inspect",
                    FromUtf8("cannot read " + path_ + ": " + std::strerror(errno)));
    }
    if (n == 0) break;  // the file shrank: the component sees a short body
    done += static_cast<std::size_t>(n);
  }
  offset_ += static_cast<std::int64_t>(done);
  count = static_cast<std::int32_t>(done);
  return room_.data();
}

}  // namespace corvane::inspect
