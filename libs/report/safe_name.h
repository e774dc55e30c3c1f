// Safe file names for saving uploaded files: a client's file name is outside input, so it is
// reduced to a plain base name and written only inside the chosen directory, never over a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/corvane.hpp"

namespace corvane::report {

// The name used when nothing of the client's name survives.
inline constexpr char kDefaultFileName[] = "upload.bin";

// The client's name reduced to one path component: the part after the last '/' or '\', without
// control characters or leading dots, each character taken as its byte (the body's bytes, so a
// UTF-8 name stays UTF-8), shortened to fit a file system name, never empty.
std::string SafeBaseName(TextView client_file_name);

// The name with "-SUFFIX" put before its extension ("a.txt", "x1" -> "a-x1.txt").
std::string SuffixedName(const std::string& name, const std::string& suffix);

// Writes the bytes into a new file in `dir` and names it, once complete, with the safe name, or,
// when that name is taken, with the name and a random suffix (see SuffixedName); returns the
// path. A saved file is whole under its name or not there at all: it is written with no name
// (or a hidden temporary one where the file system has no unnamed files) and linked to its
// name. The cost does not grow with the number of files already there. Never follows a link or
// replaces an existing file. Throws std::system_error when the directory cannot be used or
// writing fails.
std::string SaveFile(const std::string& dir, TextView client_file_name,
                     const std::vector<std::uint8_t>& bytes);
// The same with an uploaded file's bytes (never its whole Bytes()): a file kept in a spool is
// copied by the kernel (UploadFile::WriteTo).
std::string SaveFile(const std::string& dir, TextView client_file_name, const UploadFile& file);

// The file's name within its directory, from the path SaveFile returned.
inline std::string SavedName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace corvane::report
