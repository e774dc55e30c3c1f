// Where the gateway keeps the files of an upload: an S3 bucket or a local directory, behind
// one interface, and the rule that makes storing all or nothing per request.
#pragma once

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/corvane.hpp"
#include "s3_client.h"

namespace corvane::gateway {

// Where one file went.
struct StoredFile {
  std::string store;   // "s3" or "file"
  std::string bucket;  // s3
  std::string key;     // s3
  std::string path;    // file
  std::string sha256;  // of the bytes stored
  // {"store":"s3","bucket":..,"key":..} or {"store":"file","path":..}
  std::string Json() const;
  // For people: s3://BUCKET/KEY, or the path.
  std::string Shown() const { return store == "s3" ? "s3://" + bucket + "/" + key : path; }
};

// One file of a request, ready to store.
struct FileToStore {
  UploadFile file;
  std::string name;          // the unique safe name of the file within its request
  std::string content_type;  // sane to send as a header
  std::string file_name;     // the client's file name, as its bytes
  std::uint64_t size = 0;
};

// What the store is told about the request the files came with.
struct RequestNaming {
  std::string request_id;
  std::string unique;  // random per request, so that a reused request id overwrites nothing
  std::time_t time = 0;
};

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  // Stores one file. Throws StoreError (the store's own words, for the log).
  virtual StoredFile Put(const FileToStore& file, const RequestNaming& request) = 0;
  // Removes a stored file. Throws StoreError.
  virtual void Remove(const StoredFile& stored) = 0;
};

// Stores every file, or, when one fails, removes the ones already stored and throws
// StoreError with the first failure (and any removal that failed too).
std::vector<StoredFile> PutAll(ObjectStore& store, const std::vector<FileToStore>& files,
                               const RequestNaming& request);
// Removes what it can; returns what could not be removed, in words (empty: everything went).
std::vector<std::string> RemoveAll(ObjectStore& store, const std::vector<StoredFile>& files);

// Files of a request, named: the safe base name of each (as --save makes it) in valid UTF-8
// (bytes that are not become '_'), made unique within the request ("a.txt", "a-2.txt"); a
// header-safe type; the client's name as bytes.
// Empty file inputs (no file chosen) are left out; `index` says which file each one is.
std::vector<FileToStore> FilesToStore(const std::vector<UploadFile>& files,
                                      std::vector<std::size_t>* index = nullptr);

// PREFIX/YYYY-MM-DD/REQUEST_ID-UNIQUE/NAME (no PREFIX/ when the prefix is empty).
std::string ObjectKey(const std::string& prefix, const RequestNaming& request,
                      const std::string& name);

// Percent-encodes what is not printable ASCII, so that a name survives as object metadata.
std::string MetadataValue(std::string_view bytes);

class S3Store : public ObjectStore {
 public:
  S3Store(S3Settings settings, std::string prefix, S3Client::Observer observer = {});
  StoredFile Put(const FileToStore& file, const RequestNaming& request) override;
  void Remove(const StoredFile& stored) override;
  S3Client& client() noexcept { return client_; }

 private:
  S3Client client_;
  std::string prefix_;
};

// A directory, with --save's names (never over a file that is there).
class FileStore : public ObjectStore {
 public:
  explicit FileStore(std::string dir) : dir_(std::move(dir)) {}
  StoredFile Put(const FileToStore& file, const RequestNaming& request) override;
  void Remove(const StoredFile& stored) override;

 private:
  std::string dir_;
};

}  // namespace corvane::gateway
