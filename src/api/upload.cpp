// The public C++ API over the component: an Upload is a Tamrel whose run gets the host's
// request and server through an object context on the calling thread for the call.
#include "corvane/upload.hpp"

#include <limits>
#include <system_error>
#include <utility>

#include "core/tamrel.h"
#include "input/input_stream.h"
#include "platform/host/object_context.h"

namespace corvane {
namespace {

// The host's request as the component's Request, for one run: the component reads through the
// host's lending read (a host that only has BinaryRead lends through it). The component may keep
// the object after the run; by then the host's request may be gone, so the run detaches it.
class HostRequestAdapter : public Request, public SpooledRequest {
 public:
  explicit HostRequestAdapter(HostRequest& host) : host_(&host) {}
  std::int32_t TotalBytes() override {
    const std::int64_t total = DeclaredBytes();
    if (total > std::numeric_limits<std::int32_t>::max()) RaiseRuntimeError(kOverflow);
    return static_cast<std::int32_t>(total);
  }
  std::int64_t DeclaredBytes() override { return host_ ? host_->TotalBytes() : 0; }
  ByteArray BinaryRead(std::int32_t& count) override {
    if (!host_) {
      count = 0;
      return ByteArray(std::vector<std::uint8_t>());
    }
    return ByteArray(host_->BinaryRead(count));
  }
  bool ReadView(std::int32_t& count, const std::uint8_t*& data) override {
    if (!host_) {
      count = 0;
      data = nullptr;
      return true;
    }
    data = host_->ReadView(count);
    return true;
  }
  std::shared_ptr<const Spool> BodySpool() override {
    return host_ ? host_->BodySpool() : nullptr;
  }
  void Detach() noexcept { host_ = nullptr; }

 private:
  HostRequest* host_;
};

// After Detach, a time-out set through this object goes nowhere instead of reaching a host server
// that may be gone.
class HostServerAdapter : public Server {
 public:
  explicit HostServerAdapter(HostServer& host) : host_(&host) {}
  void SetScriptTimeout(std::int32_t seconds) override {
    if (host_) host_->SetScriptTimeout(seconds);
  }
  void Detach() noexcept { host_ = nullptr; }

 private:
  HostServer* host_;
};

// An item of Fields or Files: those collections hold nothing but their own item type (they
// are filled through Fields::Add and Files::Add only), so no run-time check is needed.
template <class T>
T& ItemOf(const Ref<Object>& item) noexcept {
  return static_cast<T&>(*item);
}

// Runs `body`, leaving by a Failure only (std::bad_alloc as error 7 and so on).
template <class Body>
void AsFailure(Body&& body) {
  try {
    body();
  } catch (const Failure&) {
    // A bare throw passes on the same exception object, so a host's own class derived from Failure
    // still arrives as that class. CurrentFailure returns a Failure by value and would lose the
    // derived part.
    throw;
  } catch (...) {
    throw CurrentFailure();
  }
}

}  // namespace

UploadFile::UploadFile(const File* file) noexcept : file_(file) {
  file_->AddRef();
}
UploadFile::UploadFile(const UploadFile& other) noexcept : UploadFile(other.file_) {}
UploadFile::UploadFile(UploadFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
UploadFile& UploadFile::operator=(const UploadFile& other) noexcept {
  if (other.file_) other.file_->AddRef();
  if (file_) file_->Release();
  file_ = other.file_;
  return *this;
}
UploadFile& UploadFile::operator=(UploadFile&& other) noexcept {
  if (this != &other) {
    if (file_) file_->Release();
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}
UploadFile::~UploadFile() {
  if (file_) file_->Release();
}

Text UploadFile::Name() const {
  return file_->Name();
}
Text UploadFile::FileName() const {
  return file_->FileName();
}
Text UploadFile::MimeType() const {
  return file_->MimeType();
}
std::int64_t UploadFile::Size() const {
  return file_->Size();
}
std::vector<std::uint8_t> UploadFile::Bytes() const {
  std::vector<std::uint8_t> bytes;
  AsFailure([&] {
    ByteArray binary = file_->ContentStream()->Binary();
    if (binary.HasStorage()) bytes = std::move(binary.bytes());
  });
  return bytes;
}

std::size_t UploadFile::Read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
  std::size_t got = 0;
  AsFailure([&] {
    const Ref<Stream>& stream = file_->ContentStream();
    if (offset < stream->Size())
      got = stream->ReadBytes(static_cast<std::size_t>(offset), out, n);
  });
  return got;
}

#if !defined(_WIN32)
void UploadFile::WriteTo(int fd) const {
  try {
    file_->ContentStream()->WriteTo(fd);
  } catch (const Failure&) {
    throw;
  } catch (const std::system_error&) {
    throw;
  } catch (...) {
    throw CurrentFailure();
  }
}
#endif

struct Upload::Impl {
  Ref<Tamrel> tamrel = MakeRef<Tamrel>();
  // The form of a run that started; reading Tamrel.Form before that would start one.
  Ref<corvane::Form> FormIfStarted() const {
    return tamrel->Status() != tmUnknown ? tamrel->Form() : Ref<corvane::Form>();
  }
};

Upload::Upload() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
Upload::~Upload() = default;
// A moved-from Upload holds no Impl and the other methods use impl_ without a test, so after a
// move it may only be destroyed or assigned to.
Upload::Upload(Upload&&) noexcept = default;
Upload& Upload::operator=(Upload&&) noexcept = default;

Text Upload::Version() const {
  return impl_->tamrel->Version();
}
std::int32_t Upload::ReadBlockSize() const {
  return impl_->tamrel->ReadBlockSize();
}
void Upload::SetReadBlockSize(std::int32_t size) {
  AsFailure([&] { impl_->tamrel->SetReadBlockSize(size); });
}
std::int32_t Upload::Timeout() const {
  return impl_->tamrel->Timeout();
}
void Upload::SetTimeout(std::int32_t seconds) {
  AsFailure([&] { impl_->tamrel->SetTimeout(seconds); });
}
void Upload::SetDebugMode(std::int32_t level) {
  impl_->tamrel->SetDebugMode(level);
}
Text Upload::DebugInput() const {
  return impl_->tamrel->DebugInput();
}
void Upload::SetDebugInput(const Text& text) {
  AsFailure([&] { impl_->tamrel->SetDebugInput(text); });
}

void Upload::Read(HostRequest& request, HostServer* server) {
  auto request_face = MakeRef<HostRequestAdapter>(request);
  Ref<HostServerAdapter> server_face;
  if (server) server_face = MakeRef<HostServerAdapter>(*server);
  // Cuts both adapters off from the host's objects when Read ends, by return or by exception. It
  // is declared before `page`, and locals are destroyed in reverse order, so the context scope
  // ends first and the adapters are detached after it.
  struct Detach {
    Ref<HostRequestAdapter>& request;
    Ref<HostServerAdapter>& server;
    ~Detach() {
      request->Detach();
      if (server) server->Detach();
    }
  } detach{request_face, server_face};
  ContextScope page(MakeRef<SimpleObjectContext>(request_face, server_face));
  // Called for its effect: getting the form is what runs the upload, inside the context set up
  // above. The form itself is fetched again later through FormIfStarted.
  AsFailure([&] { impl_->tamrel->Form(); });
}

void Upload::ReadWithoutHost() {
  AsFailure([&] { impl_->tamrel->Form(); });
}

std::int32_t Upload::Status() const {
  return impl_->tamrel->Status();
}

std::int64_t Upload::Size() const {
  std::int64_t size = 0;
  AsFailure([&] {
    if (Ref<corvane::Form> form = impl_->FormIfStarted()) size = form->BodySize();
  });
  return size;
}

std::int32_t Upload::FieldCount() const {
  Ref<corvane::Form> form = impl_->FormIfStarted();
  return form ? form->Fields()->Count() : 0;
}

std::int32_t Upload::FileCount() const {
  Ref<corvane::Form> form = impl_->FormIfStarted();
  return form ? form->Files()->Count() : 0;
}

std::vector<UploadField> Upload::Fields() const {
  std::vector<UploadField> fields;
  AsFailure([&] {
    Ref<corvane::Form> form = impl_->FormIfStarted();
    if (!form) return;
    fields.reserve(form->Fields()->Items().size());
    for (const Ref<Object>& item : form->Fields()->Items()) {
      const Field& field = ItemOf<Field>(item);
      fields.push_back({Text(field.Name()), Text(field.Value())});
    }
  });
  return fields;
}

void Upload::ForEachField(const std::function<void(TextView name, TextView value)>& visit) const {
  Ref<corvane::Form> form;
  AsFailure([&] { form = impl_->FormIfStarted(); });
  if (!form) return;
  // The visit runs outside AsFailure: what it throws is its caller's, unchanged.
  for (const Ref<Object>& item : form->Fields()->Items()) {
    const Field& field = ItemOf<Field>(item);
    visit(field.Name(), field.Value());
  }
}

std::vector<UploadFile> Upload::Files() const {
  std::vector<UploadFile> files;
  AsFailure([&] {
    Ref<corvane::Form> form = impl_->FormIfStarted();
    if (!form) return;
    files.reserve(form->Files()->Items().size());
    for (const Ref<Object>& item : form->Files()->Items())
      files.push_back(UploadFile(&ItemOf<File>(item)));
  });
  return files;
}

}  // namespace corvane
