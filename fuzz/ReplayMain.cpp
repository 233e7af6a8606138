// Runs a fuzz target's entry function over every file of the folders (or
// the files) given, without the fuzzer: the corpus replay of the tests,
// built with the normal compiler.
//
// With --rounds=N (N at least 2) every input is decoded N times in this one
// process, and the live heap after the first round is compared with the
// live heap after the last: the replay fails when it grew by more than
// kHeapMargin, since then each decode leaves something behind.
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

// The entry of a replay of one target; replay_contents, which holds several,
// finds each by the name given with --target= instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) __attribute__((weak));
using TFuzzEntry = int (*)(const uint8_t*, size_t);
TFuzzEntry FuzzEntryByName(std::string_view Name) __attribute__((weak));
// The sanitizer's count of bytes handed out and not yet freed; absent
// without AddressSanitizer.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

// What a few lazily made tables and the log may add after the first round.
constexpr int64_t kHeapMargin = int64_t(1) << 20;

int64_t LiveHeap() {
  if (__sanitizer_get_current_allocated_bytes) return int64_t(__sanitizer_get_current_allocated_bytes());
  const struct mallinfo2 m = mallinfo2();
  return int64_t(m.uordblks + m.hblkhd);
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"), 0 when missing.
int64_t StatusKiB(const char* Key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(Key);
  while (std::getline(in, line))
    if (line.compare(0, n, Key) == 0 && line.size() > n && line[n] == ':') return std::atoll(line.c_str() + n + 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  int rounds = 1;
  TFuzzEntry entry = LLVMFuzzerTestOneInput;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
      continue;
    }
    if (std::strncmp(argv[i], "--target=", 9) == 0) {
      entry = FuzzEntryByName ? FuzzEntryByName(argv[i] + 9) : nullptr;
      if (!entry) {
        std::fprintf(stderr, "no target %s\n", argv[i] + 9);
        return 1;
      }
      continue;
    }
    const fs::path arg(argv[i]);
    if (fs::is_directory(arg)) {
      for (const auto& e : fs::directory_iterator(arg))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else {
      inputs.push_back(arg);
    }
  }
  if (!entry) {
    std::fprintf(stderr, "name the target with --target=\n");
    return 1;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no input files\n");
    return 1;
  }
  std::sort(inputs.begin(), inputs.end());
  std::vector<std::vector<uint8_t>> data;
  for (const fs::path& p : inputs) {
    std::ifstream in(p, std::ios::binary);
    data.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int64_t first = 0;
  for (int round = 1; round <= rounds; ++round) {
    for (const std::vector<uint8_t>& bytes : data) entry(bytes.data(), bytes.size());
    if (round == 1) first = LiveHeap();
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  if (rounds < 2) return 0;
  const int64_t last = LiveHeap();
  std::printf("%d rounds: live heap %lld bytes after the first, %lld after the last; resident %lld KiB, peak %lld KiB\n",
              rounds, static_cast<long long>(first), static_cast<long long>(last),
              static_cast<long long>(StatusKiB("VmRSS")), static_cast<long long>(StatusKiB("VmHWM")));
  if (last - first > kHeapMargin) {
    std::fprintf(stderr, "the live heap grew by %lld bytes over %d rounds\n", static_cast<long long>(last - first),
                 rounds - 1);
    return 1;
  }
  return 0;
}
