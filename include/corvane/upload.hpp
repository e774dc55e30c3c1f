// Upload: one Tamrel as a host drives it. Settings first, then Read() runs the upload once
// (the page's first read of Form), and the fields and files it filed can be read after it,
// also after a failure, for what was filed before it.
//
//   corvane::BufferRequest request(body);  // or the host's own HostRequest
//   corvane::Upload upload;
//   try {
//     upload.Read(request);
//   } catch (const corvane::Failure& f) { ... }
//   for (const corvane::UploadField& field : upload.Fields()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "corvane/export.hpp"
#include "corvane/failure.hpp"
#include "corvane/host.hpp"
#include "corvane/status.hpp"
#include "corvane/text.hpp"

namespace corvane {

// A text element of the form, as byte text (one character per body byte).
struct UploadField {
  Text name;
  Text value;
};

class File;  // the component's own record of a file (not part of this API)

// An uploaded file. It keeps its data alive on its own, after the Upload is gone too. Copies
// share the file; a copy may be read and let go of on any thread, as the others are.
class CORVANE_API UploadFile {
 public:
  UploadFile(const UploadFile& other) noexcept;
  UploadFile(UploadFile&& other) noexcept;
  UploadFile& operator=(const UploadFile& other) noexcept;
  UploadFile& operator=(UploadFile&& other) noexcept;
  ~UploadFile();

  Text Name() const;      // the form element's name
  Text FileName() const;  // as the client sent it, byte text
  Text MimeType() const;
  std::int64_t Size() const;  // in bytes (files past 2 GiB included)
  // The whole content as one array (a file past what one array can hold fails; read it with
  // Read or ForEachChunk).
  std::vector<std::uint8_t> Bytes() const;

  // The bytes without building the whole array (a file kept in the spool is read through a
  // small buffer): Read copies up to n of them from `offset` and returns how many, 0 at the
  // end; ForEachChunk calls visit(const std::uint8_t* data, std::size_t n) for them in order.
  // Both fail as Bytes() does.
  std::size_t Read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
  template <class Visit>
  void ForEachChunk(Visit&& visit) const {
    std::vector<std::uint8_t> buffer(kChunk);
    std::uint64_t offset = 0;
    for (std::size_t n; (n = Read(offset, buffer.data(), buffer.size())) > 0; offset += n)
      visit(static_cast<const std::uint8_t*>(buffer.data()), n);
  }
  static constexpr std::size_t kChunk = std::size_t{256} << 10;
#if !defined(_WIN32)
  // Writes the bytes to the descriptor `fd` at its position (how a host saves a file): a file
  // kept in a spool is copied by the kernel (copy_file_range, which may share the blocks
  // instead), never through this process's memory. A failed write throws std::system_error;
  // otherwise it fails as Bytes() does.
  void WriteTo(int fd) const;
#endif


 private:
  friend class Upload;
  // Holds `file` (one more reference to it).
  explicit UploadFile(const File* file) noexcept;

  const File* file_;  // null only once moved from
};

class CORVANE_API Upload {
 public:
  Upload();
  ~Upload();
  Upload(Upload&&) noexcept;
  Upload& operator=(Upload&&) noexcept;

  // Tamrel's settings and version.
  Text Version() const;
  std::int32_t ReadBlockSize() const;
  void SetReadBlockSize(std::int32_t size);
  std::int32_t Timeout() const;
  void SetTimeout(std::int32_t seconds);
  // The debug switches of this thread (DebugMode, DebugInput).
  void SetDebugMode(std::int32_t level);
  Text DebugInput() const;
  void SetDebugInput(const Text& text);

  // Runs the upload with `request` (and `server`, when given) as this thread's page for the
  // call. Throws corvane::Failure. Only the first call of a successful run reads anything.
  void Read(HostRequest& request, HostServer* server = nullptr);
  // Runs it with no host at all: with DebugMode positive the body comes from DebugInput.
  void ReadWithoutHost();

  std::int32_t Status() const;  // a TamrelStatus
  // Whether a run got far enough to file anything (Status is not tmUnknown).
  bool Started() const { return Status() != tmUnknown; }
  // Form.Size: the body size the request declared (past 2 GiB too); 0 before a run started.
  std::int64_t Size() const;
  // What the run filed, in body order; nothing before a run started.
  std::vector<UploadField> Fields() const;
  std::vector<UploadFile> Files() const;
  // Each field's name and value where the form keeps them, in body order, without copying
  // them (the views last for the call).
  void ForEachField(const std::function<void(TextView name, TextView value)>& visit) const;
  // How many of each, without copying them.
  std::int32_t FieldCount() const;
  std::int32_t FileCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
