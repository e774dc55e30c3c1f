#include "stream/spool_span.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "corvane/settings.hpp"
#include "platform/runtime/errors.h"

namespace corvane {

namespace {
// The error of the last spool failure on this thread, until a host takes it.
thread_local int spool_error = 0;

// Runs a spool operation; its failure is the run's out-of-memory failure, and its error is
// kept for TakeSpoolError.
template <class Body>
auto SpoolCall(Body&& body) {
  try {
    return body();
  } catch (const std::system_error& e) {
    spool_error = e.code().category() == std::generic_category() && e.code().value() != 0
                      ? e.code().value()
                      : EIO;
    RaiseRuntimeError(kOutOfMemory);
  }
}
}  // namespace

int TakeSpoolError() noexcept {
  const int error = spool_error;
  spool_error = 0;
  return error;
}

std::unique_ptr<SpoolSpan> SpoolSpan::Create(const std::string& directory) {
  return SpoolCall([&] {
    auto own = std::make_shared<Spool>(0, directory);
    own->Expect(1);  // the file, now: a directory that cannot take one fails here
    std::unique_ptr<SpoolSpan> span(new SpoolSpan(own, own, 0));
    span->directory_ = directory;
    return span;
  });
}

std::unique_ptr<SpoolSpan> SpoolSpan::Borrow(std::shared_ptr<const Spool> spool,
                                             std::uint64_t offset) {
  std::unique_ptr<SpoolSpan> span(new SpoolSpan(std::move(spool), nullptr, offset));
  span->directory_ = CurrentSpoolSettings().directory;
  return span;
}

void SpoolSpan::Append(const void* data, std::size_t n) {
  if (n == 0) return;
  SpoolCall([&] {
    if (!own_ || own_->size() != base_ + size_) {
      // A range of someone else's spool (or one cut short): the content moves to a spool of
      // its own first, the shared one stays as it is.
      auto own = std::make_shared<Spool>(0, directory_);
      own->Expect(1);
      std::vector<std::uint8_t> piece(std::min<std::uint64_t>(size_, std::uint64_t{1} << 20));
      for (std::uint64_t at = 0; at < size_;) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size_ - at));
        if (spool_->ReadAt(base_ + at, piece.data(), count) != count)
          throw std::system_error(std::make_error_code(std::errc::io_error));
        own->Append(piece.data(), count);
        at += count;
      }
      spool_ = own;
      own_ = std::move(own);
      base_ = 0;
    }
    own_->Append(static_cast<const std::uint8_t*>(data), n);
    size_ += n;
  });
}

void SpoolSpan::ReadAt(std::uint64_t offset, void* out, std::size_t n) const {
  SpoolCall([&] {
    if (spool_->ReadAt(base_ + offset, static_cast<std::uint8_t*>(out), n) != n)
      throw std::system_error(std::make_error_code(std::errc::io_error));
  });
}

void SpoolSpan::Truncate(std::uint64_t size) noexcept {
  if (size >= size_) return;
  size_ = size;
  if (own_ && base_ == 0) own_->Truncate(size);
}

#if !defined(_WIN32)
void SpoolSpan::CopyTo(std::uint64_t offset, std::uint64_t n, int out) const {
  spool_->CopyTo(base_ + offset, std::min(n, size_ - std::min(offset, size_)), out);
}
#endif

}  // namespace corvane
