// InputStream: the component's only reader of the request body. It finds the request through
// the host's object context (or, with no context and debug mode on, replays DebugInput), learns
// the boundary line from the first characters, and serves the body as byte text in blocks. The
// last block is read whole, checked to end with the closing delimiter, and handed out without
// it. While debug mode is on, everything it takes is appended to DebugInput.
#pragma once

#include <cstdint>
#include <memory>

#include "corvane/spool.hpp"

#include "platform/host/object_context.h"
#include "platform/runtime/object.h"
#include "platform/runtime/text.h"
#include "stream/byte_text.h"

namespace corvane {

// A request whose body is kept whole in a spool (HostRequest::BodySpool): the reads deliver its
// bytes from its start, and it does not change any more.
class SpooledRequest {
 public:
  virtual std::shared_ptr<const Spool> BodySpool() = 0;

 protected:
  ~SpooledRequest() = default;
};

class InputStream : public Object {
 public:
  // Sets the host's script time limit when there is a server and the value is 0 or more.
  void ApplyTimeout(std::int32_t seconds);
  std::int32_t BlockSize() const noexcept { return block_size_; }
  // Values below 64 are ignored.
  void SetBlockSize(std::int32_t size) noexcept {
    if (size >= kMinBlockSize) block_size_ = size;
  }
  const Text& CloseDelimiter() const noexcept { return close_delimiter_; }
  // Everything handed out and the body's end checked: a body with nothing after its first line
  // is at its end only when that line closes an empty form (or there was no body at all);
  // otherwise the next read is the final read, and fails.
  bool AtEnd() const { return closed_ && Available() == 0; }
  // The declared body size, 64-bit: bodies past 2 GiB are read like any other (Form.Size fails
  // with the overflow error where scripts read it).
  std::int64_t TotalBytes() const noexcept { return total_bytes_; }
  // Characters still to hand out: the pending text and the bytes still at the host.
  std::int64_t Available() const noexcept;
  // The next block: BlockSize characters, or the final read (everything left, checked and
  // without the closing delimiter), or "" at the end.
  ByteText ReadBlock() {
    ByteText block;
    ReadBlockAppend(block);
    return block;
  }
  // ReadBlock appended to `out`, so that the block lands where it is used without a copy.
  void ReadBlockAppend(ByteText& out) { Read(block_size_, out); }
  // The same, searching what it appends as it copies it in (see ByteScan). The final read, and
  // a host that does not lend its bytes, leave the search to the caller (incomplete).
  void ReadBlockAppend(ByteText& out, ByteScan& scan) { Read(block_size_, out, &scan); }
  // The spool the body is in, when its bytes are the characters handed out (one byte each, no
  // replay) and it is in a file: large content may be a range of it. Null otherwise.
  const std::shared_ptr<const Spool>& BodySpool() const noexcept { return body_spool_; }
  // Where in the body the next character handed out lies (meaningful with a BodySpool).
  std::uint64_t BodyOffset() const noexcept { return body_offset_; }
  // Fails as the final read does for a body that does not end with its closing delimiter; for
  // a body that goes on after the first one, where the form ends.
  void RejectTextAfterClose();
  bool Init();

  static constexpr std::int32_t kMinBlockSize = 64;
  static constexpr std::int32_t kDefaultBlockSize = 524288;
  // The first read, and how far it may reach, step by step, when the first line is longer:
  // boundaries of up to 70 characters make boundary lines of up to 72, plus CR LF, and the
  // closing line of such a boundary (all an empty form holds) has 74, plus CR LF.
  static constexpr std::int32_t kFirstRead = 64;
  static constexpr std::int32_t kFirstReadExtensions[] = {10, 2};

 private:
  // Read(n) and ReadInput(n), appending their result to `out`.
  void Read(std::int32_t n, ByteText& out, ByteScan* scan = nullptr);
  void ReadInput(std::int32_t n, ByteText& out, ByteScan* scan = nullptr);
  ByteText ReadInput(std::int32_t n) {
    ByteText result;
    ReadInput(n, result);
    return result;
  }
  void PushBack(const ByteText& text);

  Ref<corvane::ObjectContext> object_context_;
  Ref<corvane::Server> server_;
  Ref<corvane::Request> request_;
  std::int64_t total_bytes_ = 0;      // body size the request declares
  std::int64_t remaining_bytes_ = 0;  // body bytes not yet taken from the host
  std::int32_t block_size_ = kDefaultBlockSize;
  Text close_delimiter_ = u"\r\n";  // CR LF, boundary line, "--", CR LF once initialised
  ByteText pending_text_;           // taken from a source, not yet handed out
  bool closed_ = true;              // the body's end has been checked (nothing to read counts)
  bool boundary_line_ = true;       // the first line holds no bare CR or LF
  bool host_views_ = true;          // until the request turns Request::ReadView down
  std::shared_ptr<const Spool> body_spool_;
  std::uint64_t body_offset_ = 0;  // of the next character handed out
};

}  // namespace corvane
