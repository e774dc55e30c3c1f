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

// Creates a new file in `dir` under the safe name, or, when that name is taken, under the name
// with a random suffix (see SuffixedName), writes the bytes and returns the path written. The
// cost does not grow with the number of files already there. Never follows a link or replaces an
// existing file. Throws std::system_error when the directory cannot be used or writing fails.
std::string SaveFile(const std::string& dir, TextView client_file_name,
                     const std::vector<std::uint8_t>& bytes);
// The same with an uploaded file's bytes, read piece by piece (never its whole Bytes()).
std::string SaveFile(const std::string& dir, TextView client_file_name, const UploadFile& file);

// The file's name within its directory, from the path SaveFile returned.
inline std::string SavedName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace corvane::report
