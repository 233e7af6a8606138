// Typed reads (ReadDWord, front to back) over 4 MB: through a
// TCachedReadStream with blocks of 1024 bytes over a file stream, against
// the file stream itself and a memory stream holding the same bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "foundation/streams/kvStream.h"
#include "foundation/streams/kvStreamUtils.h"
#include "foundation/streams/kxFileStream.h"
#include "platform/kernel/text/osText.h"

namespace {

// 4,194,304 bytes, read as 1,048,576 values of four bytes.
constexpr int32_t kBytes = 4 << 20;
// One block holds 256 of those values.
constexpr int32_t kBlock = 1024;

// The file of the benchmark, written once.
const String& BenchFile() {
  // The lambda runs on the first call only. Its stream reference goes out of scope before the name
  // is returned, and later calls just return the name.
  static const String name = [] {
    std::string path = (std::filesystem::temp_directory_path() / "vesperine_cached_read.bin").string();
    String file = os::Utf8ToUtf16(path);
    Ref<TFileStream> out = CreateFileStreamWrite(file, true);
    TByteDynArray bytes(static_cast<size_t>(kBytes));
    // The cast keeps the low byte: i = 9 gives 279, stored as 23. The pattern repeats every 256
    // bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31);
    out->Write(TReadBuffer(bytes), 0, kBytes);
    return file;
  }();
  return name;
}

// Rewinds first, so one stream can serve every pass. The sum may wrap, which is harmless: it
// exists only to keep the reads from being optimised away.
void ReadAllDWords(TStream* s) {
  s->SetPosition(0);
  uint32_t sum = 0;
  for (int32_t i = 0; i < kBytes / 4; ++i) sum += s->ReadDWord();
  benchmark::DoNotOptimize(sum);
}

void BM_CachedReadStream(benchmark::State& state) {
  Ref<TFileStream> file = OpenFileStreamRead(BenchFile());
  for (auto _ : state) {
    // Made anew for each pass, so no pass starts with a block cached by the one before; its
    // construction is part of the measured time.
    Ref<TCachedReadStream> cache = TCachedReadStream::Create(file.Get(), false, kBlock);
    ReadAllDWords(cache.Get());
  }
  // Multiplied in 64 bits, since 512 passes already reach 2^31 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_FileStream(benchmark::State& state) {
  Ref<TFileStream> file = OpenFileStreamRead(BenchFile());
  for (auto _ : state) ReadAllDWords(file.Get());
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_MemoryStream(benchmark::State& state) {
  Ref<TMemoryStream> memory = New<TMemoryStream>();
  Ref<TFileStream> file = OpenFileStreamRead(BenchFile());
  // Loaded before the loop, so the timed passes read from memory and not from the file.
  memory->LoadFromStream(file.Get());
  for (auto _ : state) ReadAllDWords(memory.Get());
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

BENCHMARK(BM_CachedReadStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryStream)->Unit(benchmark::kMillisecond);

}  // namespace
