/*
 * Turns the files of a form into stored objects or local files. FilesToStore picks and names the
 * files, PutAll passes them one after another to an ObjectStore, and RemoveAll takes back what was
 * stored when a later one fails. S3Store hashes a file before sending it under a key from
 * ObjectKey, while FileStore saves it in a directory. Both report failed reads, writes and
 * removals as StoreError, and the StoredFile that Put returns carries the key or path Remove needs
 * later.
 */
#include "object_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "report/digest.h"
#include "report/safe_name.h"
#include "report/upload_report.h"

namespace corvane::gateway {
namespace {

// Text of ours (keys, paths) as a JSON string: UTF-8 as it is, a byte that is not UTF-8 as
// U+FFFD.
std::string JsonText(std::string_view bytes) {
  return nlohmann::json(std::string(bytes))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The bytes as valid UTF-8 (S3 keys must be): a byte that starts no valid sequence becomes '_'.
std::string ValidUtf8(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    // The length check comes first, so the loop below never reads past the end when a sequence is
    // cut off.
    bool valid = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; valid && k < len; ++k)
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    // Overlong forms and surrogates are not UTF-8 either.
    if (valid && len == 2) valid = c >= 0xC2;
    if (valid && len == 3) {
      const unsigned char d = static_cast<unsigned char>(bytes[i + 1]);
      valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
    }
    // Besides overlong forms (F0 before a byte below 90), this refuses F4 before 90 or more, which
    // would lie above U+10FFFF.
    if (valid && len == 4) {
      const unsigned char d = static_cast<unsigned char>(bytes[i + 1]);
      valid = c <= 0xF4 && !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    // One byte is replaced and the scan resumes at the next, so valid text after a bad byte
    // survives: C3 28 becomes "_(", and a cut-off E2 82 becomes "__".
    if (!valid) {
      out.push_back('_');
      ++i;
      continue;
    }
    out.append(bytes, i, len);
    i += len;
  }
  return out;
}

BodyReader ReaderOf(const UploadFile& file) {
  // The file is captured by value, so the reader does not depend on the caller's reference.
  return [file](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    return file.Read(offset, out, n);
  };
}

// A part's type as it may go in a header: printable ASCII, else the generic type.
std::string SaneType(TextView type) {
  std::string out;
  for (char16_t c : type) {
    // One character outside the range discards the whole type, so a line break in it cannot start
    // another header.
    if (c < 0x20 || c > 0x7E) return "application/octet-stream";
    out.push_back(static_cast<char>(c));
  }
  return out.empty() ? "application/octet-stream" : out;
}

}  // namespace

std::string StoredFile::Json() const {
  if (store == "s3")
    return "{\"store\": \"s3\", \"bucket\": " + JsonText(bucket) + ", \"key\": " + JsonText(key) +
           "}";
  return "{\"store\": \"file\", \"path\": " + JsonText(path) + "}";
}

std::vector<FileToStore> FilesToStore(const std::vector<UploadFile>& files,
                                      std::vector<std::size_t>* index) {
  std::vector<FileToStore> out;
  std::set<std::string> taken;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const UploadFile& file = files[i];
    if (report::IsEmptyFileInput(file)) continue;
    const std::string base = ValidUtf8(report::SafeBaseName(file.FileName()));
    std::string name = base;
    // Suffixes are added to the base, not to the last attempt, and each result is checked too:
    // "a-2.txt", "a.txt", "a.txt" ends with "a-3.txt". Names are compared after ValidUtf8, so two
    // that differ just in invalid bytes are also told apart.
    for (int n = 2; !taken.insert(name).second; ++n)
      name = report::SuffixedName(base, std::to_string(n));
    const Text file_name = file.FileName();
    std::string bytes;
    for (char16_t c : file_name) bytes.push_back(static_cast<char>(c));
    out.push_back({file, name, SaneType(file.MimeType()), std::move(bytes),
                   static_cast<std::uint64_t>(file.Size())});
    // Pushed together with `out`, so entry k gives the position in `files` of the k-th file to
    // store; this appends, so the vector should come in empty.
    if (index) index->push_back(i);
  }
  return out;
}

std::string ObjectKey(const std::string& prefix, const RequestNaming& request,
                      const std::string& name) {
  std::tm utc{};
  ::gmtime_r(&request.time, &utc);
  char date[40];  // room for any int the format could meet
  // The date is in UTC, whatever the server's time zone; tm_year counts from 1900 and tm_mon from
  // 0, so 124 and 2 give "2024-03".
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", (utc.tm_year + 1900) % 10000, utc.tm_mon + 1,
                utc.tm_mday);
  std::string key = prefix.empty() ? std::string() : prefix + "/";
  key += date;
  key += "/" + request.request_id + "-" + request.unique + "/" + name;
  return key;
}

std::string MetadataValue(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    // '%' is encoded as well, so the value can be decoded without ambiguity: "50%" becomes
    // "50%25", and the bytes C3 A9 become "%C3%A9".
    if (c >= 0x20 && c < 0x7F && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::vector<StoredFile> PutAll(ObjectStore& store, const std::vector<FileToStore>& files,
                               const RequestNaming& request) {
  std::vector<StoredFile> stored;
  for (const FileToStore& file : files) {
    try {
      stored.push_back(store.Put(file, request));
    } catch (const std::exception& e) {
      std::string what = e.what();
      // `stored` holds the files whose Put returned; the one that failed is not in it, so a store
      // must clean up after its own failed Put.
      for (const std::string& left : RemoveAll(store, stored)) what += "; and " + left;
      throw StoreError(what);
    }
  }
  return stored;
}

std::vector<std::string> RemoveAll(ObjectStore& store, const std::vector<StoredFile>& files) {
  std::vector<std::string> failures;
  for (const StoredFile& file : files) {
    // Caught per file, so one failed removal does not keep the rest from being tried.
    try {
      store.Remove(file);
    } catch (const std::exception& e) {
      failures.push_back(std::string("could not remove it again: ") + e.what());
    }
  }
  return failures;
}

S3Store::S3Store(S3Settings settings, std::string prefix, S3Client::Observer observer)
    : client_(std::move(settings), std::move(observer)), prefix_(std::move(prefix)) {}

StoredFile S3Store::Put(const FileToStore& file, const RequestNaming& request) {
  S3Object object;
  object.reader = ReaderOf(file.file);
  object.size = file.size;
  object.content_type = file.content_type;
  try {
    // The part size comes from the client's settings, which its constructor may have raised to 5
    // MiB, because PutInParts refuses a digest count that does not fit: 20 MiB in parts of 8 MiB
    // needs three. Zero asks for the whole digest alone.
    object.digests =
        DigestBody(object.reader, object.size,
                   client_.IsMultipart(object.size) ? client_.settings().part_size : 0);
  } catch (const std::exception& e) {
    throw StoreError(std::string("the file could not be read: ") + e.what());
  }
  object.metadata = {{"filename", MetadataValue(file.file_name)},
                     {"sha256", object.digests.whole},
                     {"request-id", MetadataValue(request.request_id)}};
  StoredFile out{"s3",
                 client_.settings().bucket,
                 ObjectKey(prefix_, request, file.name),
                 {},
                 object.digests.whole};
  try {
    client_.Put(out.key, object);
  } catch (const S3Error& e) {
    throw StoreError(e.what());
  }
  return out;
}

void S3Store::Remove(const StoredFile& stored) {
  try {
    // The client takes a 404 as success, so removing an object that is already gone does not fail.
    client_.Delete(stored.key);
  } catch (const S3Error& e) {
    throw StoreError(e.what());
  }
}

StoredFile FileStore::Put(const FileToStore& file, const RequestNaming&) {
  StoredFile out{"file", {}, {}, {}, {}};
  try {
    // Hashed before saving, so a file that cannot be read fails before anything is written.
    out.sha256 = report::FileSha256(file.file);
    // SaveFile gets the client's own name, not `file.name`, and the path it returns is the one
    // Remove unlinks.
    out.path = report::SaveFile(dir_, file.file.FileName(), file.file);
  } catch (const std::exception& e) {
    throw StoreError(e.what());
  }
  return out;
}

void FileStore::Remove(const StoredFile& stored) {
  // A file that is already gone counts as removed, as in S3Store.
  if (::unlink(stored.path.c_str()) != 0 && errno != ENOENT)
    throw StoreError("cannot remove " + stored.path + ": " + std::strerror(errno));
}

}  // namespace corvane::gateway
