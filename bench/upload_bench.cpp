// Whole uploads through the public C++ API (corvane/corvane.hpp), as hosts run them: from a
// host request to the whole form read (files' Size only), on bodies built here, beside GNU cgicc
// and libmicrohttpd's post processor fed the same bodies and a memcpy of each body, all in the
// same run. Two hosts read the body to Corvane: one that lends its bytes (BufferRequest) and one
// written for BinaryRead alone (each read a fresh array, as such a host delivers it). Each case
// reports its throughput, its ratio to the memcpy and its peak resident memory above what the
// process held before the run, over the body; the table at the end puts the peers side by side.
// Half-size variants show how the time grows with the body. Corvane runs with the spool
// settings in force (the environment's) and, for the large cases, once more with every content
// in memory. The spooled runs are also set beside the write floor: the time that writing their
// spooled files alone takes on the spool directory's disk ("x floor").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fstream>

#include "corvane/corvane.hpp"
#include "peers.h"

namespace corvane::bench {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kBoundary = "----CorvaneBench7MA4YWxkTrZu0gW";

using Body = std::vector<std::uint8_t>;

// The content sizes of the files each body holds, as they are built (for the write floor).
std::vector<std::size_t>* building_files = nullptr;

void Append(Body& body, std::string_view text) {
  body.insert(body.end(), text.begin(), text.end());
}

void AppendField(Body& body, const std::string& name, std::string_view value) {
  Append(body,
         "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n");
  Append(body, value);
  Append(body, "\r\n");
}

void AppendFileHead(Body& body, const std::string& name, const std::string& filename) {
  Append(body, "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                   "\"; filename=\"" + filename +
                   "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
}

void Close(Body& body) {
  Append(body, "--" + kBoundary + "--\r\n");
}

// Bytes that look like a file: every value, no pattern a separator could match.
void AppendBinary(Body& body, std::size_t n, std::uint32_t seed) {
  if (building_files) building_files->push_back(n);
  std::size_t start = body.size();
  body.resize(start + n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    body[start + i] = static_cast<std::uint8_t>(x);
  }
  // A random run could spell the separator by chance; break any "\r\n--" it contains.
  for (std::size_t i = start; i + 3 < body.size(); ++i) {
    if (body[i] == '\r' && body[i + 1] == '\n' && body[i + 2] == '-' && body[i + 3] == '-') {
      body[i + 3] = 'x';
    }
  }
  Append(body, "\r\n");
}

// File content made of lines the parser has to look at twice: CR LF, "--", and most of the
// boundary line, but never the whole separator.
void AppendNearBoundary(Body& body, std::size_t n) {
  if (building_files) building_files->push_back(n);
  const std::string almost = "--" + kBoundary.substr(0, kBoundary.size() - 1);
  const std::string pattern = "\r\n" + almost + "X\r\n--\r\n\r\n" + almost + "\r\n" + "\r\n--" +
                              kBoundary + "-\r\n" + "text between the lines\r\n--";
  std::size_t end = body.size() + n;
  while (body.size() + pattern.size() <= end) Append(body, pattern);
  while (body.size() < end) body.push_back('.');
  Append(body, "\r\n");
}

// "prefix" + i + "suffix", built in steps: GCC 12 warns falsely (-Wrestrict) on the chained +.
std::string Numbered(const char* prefix, int i, const char* suffix = "") {
  std::string s = prefix;
  s += std::to_string(i);
  s += suffix;
  return s;
}

Body OneBigFile(std::size_t size) {
  Body body;
  body.reserve(size + 1024);
  AppendField(body, "title", "Holiday");
  AppendField(body, "album", "Summer");
  AppendFileHead(body, "pic", "big.bin");
  AppendBinary(body, size, 1);
  Close(body);
  return body;
}

Body SmallFields(int count) {
  Body body;
  for (int i = 0; i < count; ++i) {
    AppendField(body, Numbered("field", i), Numbered("value number ", i));
  }
  Close(body);
  return body;
}

Body ThreeFiles() {
  Body body;
  for (int i = 0; i < 5; ++i) AppendField(body, Numbered("f", i), "some text");
  for (int i = 0; i < 3; ++i) {
    AppendFileHead(body, Numbered("file", i), Numbered("part", i, ".bin"));
    AppendBinary(body, 10 * kMiB, 10 + i);
  }
  Close(body);
  return body;
}

Body NearBoundaryFile(std::size_t size) {
  Body body;
  AppendField(body, "title", "Lines");
  AppendField(body, "album", "Edges");
  AppendFileHead(body, "pic", "lines.txt");
  AppendNearBoundary(body, size);
  Close(body);
  return body;
}

Body ManySmallFiles(int count) {
  Body body;
  for (int i = 0; i < count; ++i) {
    AppendFileHead(body, Numbered("file", i), Numbered("f", i, ".bin"));
    AppendBinary(body, 1024, 100 + i);
  }
  Close(body);
  return body;
}

// Many small parts: one-byte fields of distinct names, of one repeated name, or empty parts
// (two part separators in a row).
Body ManyParts(int count, const std::string& kind) {
  Body body;
  if (kind == "empty") {
    Append(body, "--" + kBoundary + "\r\n");
    for (int i = 0; i < count - 1; ++i) Append(body, "\r\n--" + kBoundary + "\r\n");
    Append(body, "\r\n--" + kBoundary + "--\r\n");
    return body;
  }
  for (int i = 0; i < count; ++i)
    AppendField(body, kind == "unique" ? Numbered("f", i) : "tag", "v");
  Close(body);
  return body;
}

std::map<std::string, std::vector<std::size_t>>& FileSizes() {
  static std::map<std::string, std::vector<std::size_t>> sizes;
  return sizes;
}

// Bodies are built once per process and shared by the upload and memcpy cases.
const Body& CachedBody(const std::string& name) {
  static std::map<std::string, Body> bodies;
  auto it = bodies.find(name);
  if (it != bodies.end()) return it->second;
  Body body;
  building_files = &FileSizes()[name];
  if (name == "big_file") body = OneBigFile(100 * kMiB);
  if (name == "big_file_half") body = OneBigFile(50 * kMiB);
  if (name == "small_fields") body = SmallFields(10000);
  if (name == "small_fields_half") body = SmallFields(5000);
  if (name == "three_files") body = ThreeFiles();
  if (name == "near_boundary") body = NearBoundaryFile(100 * kMiB);
  if (name == "small_files") body = ManySmallFiles(1000);
  for (const char* kind : {"unique", "repeated", "empty"}) {
    if (name == std::string("parts_500k_") + kind) body = ManyParts(500000, kind);
    if (name == std::string("parts_1m_") + kind) body = ManyParts(1000000, kind);
  }
  building_files = nullptr;
  return bodies.emplace(name, std::move(body)).first->second;
}

// Seconds for one memcpy of the body: the best of several, after a warm-up copy.
double MemcpySeconds(const Body& body) {
  static std::map<const Body*, double> cache;
  if (auto it = cache.find(&body); it != cache.end()) return it->second;
  Body copy(body.size());
  std::memcpy(copy.data(), body.data(), body.size());
  double best = 1e9;
  for (int i = 0; i < 10; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), body.data(), body.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  cache[&body] = best;
  return best;
}

// Seconds for the least a spooled run must do on this disk: every file whose content passes the
// spool threshold in force written once, in 1 MiB pieces, to a fresh unlinked temporary file in
// the spool directory (created and closed in the time, as a run's spool files are). The bytes
// are read from the body in one pass, file after file, as a run reads them: written from the
// body's start every time, several files would read the same bytes again, hot in the cache.
// The best of several, after a warm-up pass; 0 when no content would spill.
double WriteFloorSeconds(const std::string& name) {
  static std::map<std::string, double> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  const Body& body = CachedBody(name);
  const SpoolSettings& spool = CurrentSpoolSettings();
  std::vector<std::size_t> sizes;
  for (std::size_t n : FileSizes()[name])
    if (spool.threshold > 0 && n > spool.threshold) sizes.push_back(n);
  if (sizes.empty()) return cache[name] = 0;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = !spool.directory.empty() ? spool.directory
                          : tmp && *tmp            ? std::string(tmp)
                                                   : "/tmp";
  auto pass = [&] {
    auto start = std::chrono::steady_clock::now();
    std::size_t from = 0;  // where the file's bytes are read in the body
    for (std::size_t size : sizes) {
      const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) throw std::runtime_error("no temporary file in " + dir);
      if (from + size > body.size()) from = 0;
      for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min(kMiB, size - at);
        const ssize_t written =
            ::pwrite(fd, body.data() + from + at, n, static_cast<off_t>(at));
        if (written <= 0) throw std::runtime_error("write to the temporary file failed");
        at += static_cast<std::size_t>(written);
      }
      ::close(fd);
      from += size;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  pass();
  double best = 1e9;
  for (int i = 0; i < 5; ++i) best = std::min(best, pass());
  return cache[name] = best;
}

// Resident memory, in bytes, from /proc/self/status: the current and the peak (VmHWM) since
// the last ResetPeak. Writing 5 to /proc/self/clear_refs resets the peak to what is resident.
std::size_t StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  return 0;
}
std::size_t HeldBytes() {
  return StatusBytes("VmRSS");
}
std::size_t PeakBytes() {
  return StatusBytes("VmHWM");
}
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
// How far the peak rose above what was held before: 0 where what was held then shrank first
// (the reset peak is what is resident at the reset, which can be below it).
std::size_t Above(std::size_t peak, std::size_t before) {
  return peak > before ? peak - before : 0;
}

struct Expect {
  int fields;
  int files;
  int parts = 0;  // when not fields + files: parts that file nothing
};

// One line of the closing table.
struct Row {
  std::string reader;
  double seconds_per_run = 0;
  double memcpy_seconds = 0;
  double peak_over_body = -1;  // negative: not measured
};
std::map<std::string, std::vector<Row>>& Table() {
  static std::map<std::string, std::vector<Row>> table;
  return table;
}
std::vector<std::string>& CaseOrder() {
  static std::vector<std::string> order;
  return order;
}
std::map<std::string, Expect>& Expected() {
  static std::map<std::string, Expect> expected;
  return expected;
}

void Record(benchmark::State& state, const std::string& name, const std::string& reader,
            double total_seconds, double memcpy_seconds, double peak_over_body) {
  const Body& body = CachedBody(name);
  const double per_run =
      total_seconds / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.counters["ms_per_run"] = per_run * 1e3;
  state.counters["vs_memcpy"] = memcpy_seconds / per_run;
  if (peak_over_body >= 0) state.counters["peak_over_body"] = peak_over_body;
  std::vector<Row>& rows = Table()[name];
  std::erase_if(rows, [&](const Row& r) { return r.reader == reader; });
  rows.push_back({reader, per_run, memcpy_seconds, peak_over_body});
}

// A host written for BinaryRead alone: every read a fresh array, as such a host delivers it.
class BinaryReadRequest : public HostRequest {
 public:
  explicit BinaryReadRequest(const Body& body) : body_(body) {}
  std::int64_t TotalBytes() override { return static_cast<std::int64_t>(body_.size()); }
  std::vector<std::uint8_t> BinaryRead(std::int32_t& count) override {
    const std::size_t n =
        std::min(body_.size() - offset_, static_cast<std::size_t>(std::max(count, 0)));
    std::vector<std::uint8_t> out(body_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                  body_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
    offset_ += n;
    count = static_cast<std::int32_t>(n);
    return out;
  }

 private:
  const Body& body_;
  std::size_t offset_ = 0;
};

// How the host reads the body to Corvane, and where the run keeps its contents: as the spool
// settings in force say, or all in memory.
enum class Host { kLending, kBinaryRead };
enum class Storage { kSpooled, kMemory };

std::string ReaderName(Host host, Storage storage) {
  std::string name = host == Host::kLending ? "corvane lend" : "corvane BinaryRead";
  if (storage == Storage::kMemory) name += " (mem)";
  return name;
}

void BM_Upload(benchmark::State& state, const std::string& name, Expect expect, Host host,
               Storage storage) {
  const Body& body = CachedBody(name);
  const double memcpy_seconds = MemcpySeconds(body);
  if (storage == Storage::kMemory) SetThreadSpoolSettings(SpoolSettings{0, ""});
  double total_seconds = 0;
  double peak_form_over_body = 0;  // up to the end of the Form read
  std::uint64_t file_bytes = 0;
  for (auto _ : state) {
    // The lending host holds its own copy of the body, as a host's buffer would: not timed.
    std::unique_ptr<HostRequest> request;
    if (host == Host::kLending)
      request = std::make_unique<BufferRequest>(body);
    else
      request = std::make_unique<BinaryReadRequest>(body);
    ResetPeak();
    const std::size_t before = HeldBytes();
    std::chrono::steady_clock::duration peak_time{};
    auto start = std::chrono::steady_clock::now();
    {
      Upload upload;
      upload.Read(*request);
      // The peak is read from /proc (tens of microseconds): not in the run's time, as it is
      // not in the peers'.
      const auto peak_from = std::chrono::steady_clock::now();
      peak_form_over_body =
          std::max(peak_form_over_body, static_cast<double>(Above(PeakBytes(), before)) /
                                            static_cast<double>(body.size()));
      peak_time = std::chrono::steady_clock::now() - peak_from;
      file_bytes = 0;
      for (const UploadFile& file : upload.Files()) file_bytes += file.Size();
      if (upload.FieldCount() != expect.fields || upload.FileCount() != expect.files) {
        state.SkipWithError("the upload did not file what the body holds");
        break;
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start - peak_time)
            .count();
    state.SetIterationTime(seconds);
    total_seconds += seconds;
  }
  if (storage == Storage::kMemory) SetThreadSpoolSettings(std::nullopt);
  state.counters["body_MiB"] = static_cast<double>(body.size()) / kMiB;
  state.counters["file_MiB"] = static_cast<double>(file_bytes) / kMiB;
  Record(state, name, ReaderName(host, storage), total_seconds, memcpy_seconds,
         peak_form_over_body);
}

// A peer's read of the body: `read` returns what it found, checked against what the body holds.
template <class Read>
void RunPeer(benchmark::State& state, const std::string& name, const std::string& reader,
             bool counts_peak, Read&& read) {
  const Body& body = CachedBody(name);
  const Expect expect = Expected()[name];
  const double memcpy_seconds = MemcpySeconds(body);
  double total_seconds = 0;
  double peak = 0;
  for (auto _ : state) {
    ResetPeak();
    const std::size_t before = HeldBytes();
    auto start = std::chrono::steady_clock::now();
    const PeerCount count = read(body);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, static_cast<double>(Above(PeakBytes(), before)) /
                              static_cast<double>(body.size()));
    if (!count.complete) {
      state.SkipWithError("the peer gave up on the body");
      Table()[name].push_back({reader, -1, memcpy_seconds, -1});
      return;
    }
    if (count.files != expect.files) {
      state.SkipWithError("the peer did not find the files the body holds");
      return;
    }
    state.SetIterationTime(seconds);
    total_seconds += seconds;
  }
  Record(state, name, reader, total_seconds, memcpy_seconds, counts_peak ? peak : -1);
}

void BM_Cgicc(benchmark::State& state, const std::string& name) {
  RunPeer(state, name, "cgicc", true, [](const Body& body) { return CgiccRead(body, kBoundary); });
}

void BM_Mhd(benchmark::State& state, const std::string& name) {
  static MhdPostProcessor mhd(kBoundary);
  if (!mhd.ready()) {
    state.SkipWithError("no libmicrohttpd connection to make a post processor on");
    return;
  }
  RunPeer(state, name, "libmicrohttpd", true, [](const Body& body) { return mhd.Read(body); });
}

// Corvane's time for 1 M parts over its time for 500 k, per kind of part.
void PrintDoubling() {
  std::printf("\n%-10s %14s %14s %10s\n", "parts", "500k ms", "1M ms", "1M / 500k");
  for (const char* kind : {"unique", "repeated", "empty"}) {
    auto corvane = [&](const std::string& name) {
      for (const Row& row : Table()[name])
        if (row.reader == "corvane lend") return row.seconds_per_run;
      return -1.0;
    };
    const double half = corvane(std::string("parts_500k_") + kind);
    const double full = corvane(std::string("parts_1m_") + kind);
    if (half > 0 && full > 0)
      std::printf("%-10s %14.1f %14.1f %10.2f\n", kind, half * 1e3, full * 1e3, full / half);
  }
}

bool Spooled(const std::string& reader) {
  return reader.rfind("corvane", 0) == 0 && reader.find("(mem)") == std::string::npos;
}

void PrintTable() {
  std::printf("\n%-20s %-26s %10s %12s %10s %10s %15s %9s\n", "case", "reader", "MiB/s",
              "us/part", "x memcpy", "x cgicc", "peak over body", "x floor");
  for (const std::string& name : CaseOrder()) {
    if (Table()[name].empty()) continue;  // filtered out
    const Body& body = CachedBody(name);
    const Expect expect = Expected()[name];
    const double parts =
        std::max(1, expect.parts > 0 ? expect.parts : expect.fields + expect.files);
    std::vector<Row> rows = Table()[name];
    rows.insert(rows.begin(), Row{"memcpy", MemcpySeconds(body), MemcpySeconds(body), 0});
    double cgicc = -1;
    bool spooled = false;
    for (const Row& r : rows) {
      if (r.reader == "cgicc") cgicc = r.seconds_per_run;
      spooled = spooled || Spooled(r.reader);
    }
    // Spooled runs beside what writing their files alone takes.
    const double floor = spooled ? WriteFloorSeconds(name) : 0;
    if (floor > 0)
      rows.insert(rows.begin() + 1, Row{"write floor", floor, MemcpySeconds(body), -1});
    for (const Row& row : rows) {
      if (row.seconds_per_run < 0) {
        std::printf("%-20s %-26s %10s   gave up on the body\n", name.c_str(), row.reader.c_str(),
                    "-");
        continue;
      }
      char peak[32] = "-";
      if (row.peak_over_body >= 0) std::snprintf(peak, sizeof peak, "%.3f", row.peak_over_body);
      char vs_floor[16] = "";
      if (floor > 0 && (Spooled(row.reader) || row.reader == "write floor"))
        std::snprintf(vs_floor, sizeof vs_floor, "%.2f", floor / row.seconds_per_run);
      char vs_cgicc[16] = "";
      if (cgicc > 0 && row.reader != "memcpy" && row.reader != "write floor")
        std::snprintf(vs_cgicc, sizeof vs_cgicc, "%.2f", cgicc / row.seconds_per_run);
      std::printf("%-20s %-26s %10.1f %12.3f %10.2f %10s %15s %9s\n", name.c_str(),
                  row.reader.c_str(), static_cast<double>(body.size()) / kMiB / row.seconds_per_run,
                  row.seconds_per_run * 1e6 / parts, row.memcpy_seconds / row.seconds_per_run,
                  vs_cgicc, peak, vs_floor);
    }
  }
}

void BM_Memcpy(benchmark::State& state, const std::string& name) {
  const Body& body = CachedBody(name);
  Body copy(body.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), body.data(), body.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void Register() {
  struct Case {
    const char* name;
    Expect expect;
    bool large;          // run Corvane also with every content in memory
    bool peers = true;   // run cgicc and libmicrohttpd too
    int iterations = 0;  // fixed, for the long cases; 0: as Google Benchmark decides
  } cases[] = {
      {"big_file", {2, 1}, true},
      {"big_file_half", {2, 1}, true},
      {"small_fields", {10000, 0}, false},
      {"small_fields_half", {5000, 0}, false},
      {"three_files", {5, 3}, true},
      {"near_boundary", {2, 1}, true},
      {"small_files", {0, 1000}, false},
      // How the run grows with the number of parts, whatever their names.
      {"parts_500k_unique", {500000, 0}, false, false, 3},
      {"parts_1m_unique", {1000000, 0}, false, false, 3},
      {"parts_500k_repeated", {500000, 0}, false, false, 3},
      {"parts_1m_repeated", {1000000, 0}, false, false, 3},
      {"parts_500k_empty", {0, 0, 500000}, false, false, 3},
      {"parts_1m_empty", {0, 0, 1000000}, false, false, 3},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    CaseOrder().push_back(name);
    Expected()[name] = c.expect;
    if (c.peers)
      benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), BM_Memcpy, name)
          ->Unit(benchmark::kMillisecond);
    const std::vector<Storage> storages =
        c.large ? std::vector<Storage>{Storage::kSpooled, Storage::kMemory}
                : std::vector<Storage>{Storage::kSpooled};
    for (Storage storage : storages) {
      for (Host host : {Host::kLending, Host::kBinaryRead}) {
        if (!c.peers && host == Host::kBinaryRead) continue;
        std::string label = host == Host::kLending ? "upload" : "upload_binary_read";
        if (storage == Storage::kMemory) label += "_in_memory";
        auto* upload = benchmark::RegisterBenchmark((label + "/" + name).c_str(), BM_Upload,
                                                    name, c.expect, host, storage)
                           ->UseManualTime()
                           ->Unit(benchmark::kMillisecond);
        if (c.iterations > 0) upload->Iterations(c.iterations);
      }
    }
    if (!c.peers) continue;
    benchmark::RegisterBenchmark(("cgicc/" + name).c_str(), BM_Cgicc, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libmicrohttpd/" + name).c_str(), BM_Mhd, name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  corvane::bench::Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  corvane::bench::PrintTable();
  corvane::bench::PrintDoubling();
  benchmark::Shutdown();
  return 0;
}
