// Typed reads of a 10 MB file through the file stream (one system call per
// value) and through a memory stream loaded from it; and opening a file by a
// name in the wrong letter case, which walks the folder listings.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/streams/kxFileStream.h"
#include "platform/kernel/text/osText.h"

namespace {

constexpr size_t kFileBytes = 10 * 1024 * 1024;

// A temporary folder with the 10 MB file and a small one in mixed case.
struct TBenchFiles {
  std::filesystem::path Folder;
  TBenchFiles() {
    Folder = std::filesystem::temp_directory_path() / "vesperine_bench_files";
    std::filesystem::create_directories(Folder / "Media" / "Sub");
    std::ofstream big(Folder / "big.bin", std::ios::binary);
    std::string chunk(1024 * 1024, '\x5A');
    for (size_t i = 0; i < kFileBytes / chunk.size(); ++i) big << chunk;
    std::ofstream(Folder / "Media" / "Sub" / "Picture.JPG") << "jpeg";
  }
  ~TBenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
  String Name(const std::string& rel) const { return os::Utf8ToUtf16((Folder / rel).string()); }
};

const TBenchFiles& Files() {
  static TBenchFiles files;
  return files;
}

void ReadDWords(TStream* s) {
  s->SetPosition(0);
  uint32_t sum = 0;
  for (size_t i = 0; i < kFileBytes / 4; ++i) sum += s->ReadDWord();
  benchmark::DoNotOptimize(sum);
}

void BM_TypedReadsFileStream(benchmark::State& state) {
  Ref<TStream> file = kvStream::ReadFile(Files().Name("big.bin"));
  for (auto _ : state) ReadDWords(file.Get());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_TypedReadsFileStream)->Unit(benchmark::kMillisecond);

void BM_TypedReadsMemoryStream(benchmark::State& state) {
  Ref<TStream> file = kvStream::ReadFile(Files().Name("big.bin"));
  Ref<TMemoryStream> memory = New<TMemoryStream>();
  memory->LoadFromStream(file.Get());
  for (auto _ : state) ReadDWords(memory.Get());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_TypedReadsMemoryStream)->Unit(benchmark::kMillisecond);

void BM_WrongCaseOpens(benchmark::State& state) {
  String name = Files().Name("MEDIA/sub/picture.jpg");
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      Ref<TStream> s = kvStream::ReadFile(name);
      benchmark::DoNotOptimize(s.Get());
    }
  }
}
BENCHMARK(BM_WrongCaseOpens)->Unit(benchmark::kMillisecond);

}  // namespace
