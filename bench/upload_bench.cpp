// Whole uploads through Tamrel, from an in-memory request to every file's bytes, on bodies
// built here. Each case reports its throughput and, as a counter, its ratio to a memcpy of the
// same body measured in the same run; the large-file cases also report their peak memory above
// the loaded body. Half-size variants show how the time grows with the body.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/tamrel.h"
#include "platform/host/memory_request.h"
#include "platform/host/object_context.h"
#include "counting_allocator.h"

namespace corvane::bench {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kBoundary = "----CorvaneBench7MA4YWxkTrZu0gW";

using Body = std::vector<std::uint8_t>;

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

// Bodies are built once per process and shared by the upload and memcpy cases.
const Body& CachedBody(const std::string& name) {
  static std::map<std::string, Body> bodies;
  auto it = bodies.find(name);
  if (it != bodies.end()) return it->second;
  Body body;
  if (name == "big_file") body = OneBigFile(100 * kMiB);
  if (name == "big_file_half") body = OneBigFile(50 * kMiB);
  if (name == "small_fields") body = SmallFields(10000);
  if (name == "small_fields_half") body = SmallFields(5000);
  if (name == "three_files") body = ThreeFiles();
  if (name == "near_boundary") body = NearBoundaryFile(100 * kMiB);
  if (name == "small_files") body = ManySmallFiles(1000);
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

struct Expect {
  int fields;
  int files;
};

void BM_Upload(benchmark::State& state, const std::string& name, Expect expect,
               bool measure_memory) {
  const Body& body = CachedBody(name);
  const double memcpy_seconds = MemcpySeconds(body);
  double total_seconds = 0;
  double peak_over_body = 0;       // up to the end of the run, Binary arrays included
  double peak_form_over_body = 0;  // up to the end of the Form read
  std::size_t file_bytes = 0;
  for (auto _ : state) {
    // The request holds its own copy of the body, as a host's buffer would: not timed.
    Ref<MemoryRequest> request = MakeRef<MemoryRequest>(body);
    Ref<RecordingServer> server = MakeRef<RecordingServer>();
    if (measure_memory) ResetPeak();
    const std::size_t before = HeldBytes();
    auto start = std::chrono::steady_clock::now();
    {
      ContextScope page(MakeRef<SimpleObjectContext>(request, server));
      Ref<Tamrel> upload = MakeRef<Tamrel>();
      Ref<Form> form = upload->Form();
      if (measure_memory)
        peak_form_over_body =
            std::max(peak_form_over_body,
                     static_cast<double>(PeakBytes() - before) / static_cast<double>(body.size()));
      file_bytes = 0;
      for (const Ref<Object>& item : form->Files()->Items()) {
        ByteArray bytes = RefCast<File>(item)->GetContent()->Binary();
        file_bytes += bytes.size();
        benchmark::DoNotOptimize(bytes.bytes().data());
      }
      if (form->Fields()->Count() != expect.fields || form->Files()->Count() != expect.files) {
        state.SkipWithError("the upload did not file what the body holds");
        break;
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total_seconds += seconds;
    if (measure_memory) {
      peak_over_body = std::max(peak_over_body, static_cast<double>(PeakBytes() - before) /
                                                    static_cast<double>(body.size()));
    }
  }
  const double per_run =
      total_seconds / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.counters["body_MiB"] = static_cast<double>(body.size()) / kMiB;
  state.counters["file_MiB"] = static_cast<double>(file_bytes) / kMiB;
  state.counters["ms_per_run"] = per_run * 1e3;
  state.counters["vs_memcpy"] = memcpy_seconds / per_run;
  if (measure_memory) {
    state.counters["peak_over_body"] = peak_over_body;
    state.counters["peak_form_over_body"] = peak_form_over_body;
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
    bool memory;
  } cases[] = {
      {"big_file", {2, 1}, true},          {"big_file_half", {2, 1}, true},
      {"small_fields", {10000, 0}, false}, {"small_fields_half", {5000, 0}, false},
      {"three_files", {5, 3}, false},      {"near_boundary", {2, 1}, true},
      {"small_files", {0, 1000}, false},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), BM_Memcpy, name)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("upload/" + name).c_str(), BM_Upload, name, c.expect, c.memory)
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
  benchmark::Shutdown();
  return 0;
}
