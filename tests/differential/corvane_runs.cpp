// corvane-differential-runs: runs every body of a manifest through Tamrel, as corvane-inspect
// does, once per block size and once in replay, and prints one line per run:
//   <body index> TAB <run> TAB <the JSON result corvane-inspect prints>
// where <run> is "block:N" (N = 0: the component's own block size) or "replay". One process
// for thousands of runs keeps the differential test fast.
//
// usage: corvane-differential-runs MANIFEST BLOCK_SIZES
//   MANIFEST      one body file path per line (anything after a TAB is ignored)
//   BLOCK_SIZES   comma-separated ReadBlockSize values, e.g. 64,100,0
#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "report/upload_report.h"

namespace {

using namespace corvane;

std::string RunOnce(const std::vector<std::uint8_t>& body, std::int32_t block_size, bool replay) {
  Upload upload;
  if (block_size > 0) upload.SetReadBlockSize(block_size);
  if (replay) {
    upload.SetDebugMode(1);
    upload.SetDebugInput(Text(body.begin(), body.end()));
  }
  std::optional<Failure> failure;
  try {
    // Replay runs with no host at all: that is what makes the component read DebugInput.
    if (replay) {
      upload.ReadWithoutHost();
    } else {
      BufferRequest request(body);
      upload.Read(request);
    }
  } catch (const Failure& f) {
    failure = f;
  }
  // Byte for byte: the reference's texts are the body's bytes as code points.
  report::Options options;
  options.charset = report::Charset::kLatin1;
  std::string json = report::UploadJson(upload, failure ? &*failure : nullptr, options);
  upload.SetDebugMode(0);
  upload.SetDebugInput(Text());  // the capture outlives the upload; the next run starts clean
  return json;
}

std::vector<std::int32_t> ParseBlockSizes(const std::string& list) {
  std::vector<std::int32_t> sizes;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(list.data() + start, list.data() + end, value);
    if (ec != std::errc() || ptr != list.data() + end) {
      throw std::runtime_error("bad block size list: " + list);
    }
    sizes.push_back(value);
    start = end + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: corvane-differential-runs MANIFEST BLOCK_SIZES\n";
    return 2;
  }
  try {
    const std::vector<std::int32_t> block_sizes = ParseBlockSizes(argv[2]);
    std::ifstream manifest(argv[1]);
    if (!manifest) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    std::string line;
    for (std::size_t index = 0; std::getline(manifest, line); ++index) {
      const std::string path = line.substr(0, line.find('\t'));
      std::ifstream file(path, std::ios::binary);
      if (!file) throw std::runtime_error("cannot read " + path);
      const std::vector<std::uint8_t> body((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
      for (std::int32_t block : block_sizes) {
        std::cout << index << "\tblock:" << block << '\t' << RunOnce(body, block, false) << '\n';
      }
      std::cout << index << "\treplay\t" << RunOnce(body, 0, true) << '\n';
    }
    std::cout << std::flush;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "corvane-differential-runs: " << e.what() << '\n';
    return 2;
  }
}
