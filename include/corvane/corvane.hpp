// Corvane's C++ API for hosts and tools: run an upload on a host's request and read what it
// filed. Needs C++17; link Corvane::corvane (CMake) or `pkg-config --libs corvane`.
//
//   corvane::BufferRequest request(body);    // or the host's own HostRequest
//   corvane::Upload upload;
//   upload.Read(request);                    // reads the whole body; throws corvane::Failure
//   for (const corvane::UploadFile& file : upload.Files()) file.Bytes();
// Large files move to a spool file past a threshold, and a form may be limited
// (corvane/settings.hpp); UploadFile::ForEachChunk reads a file's bytes without Bytes().
#pragma once

#include "corvane/failure.hpp"
#include "corvane/host.hpp"
#include "corvane/settings.hpp"
#include "corvane/status.hpp"
#include "corvane/text.hpp"
#include "corvane/upload.hpp"
