// Inflate throughput on 100 MB of raw deflate data: TInflateStream read in
// 64 KB chunks and TInflator into a discarding stream, against a plain zlib
// inflate loop over the same buffers. The data is compressed once, outside
// the timed part; before the first timing the stream's output and zlib's are
// checked to be the same bytes (length and CRC-32).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "foundation/streams/kxZlibUnpack.h"
#include "tools/showwriter/swZip.h"

namespace {

constexpr size_t kPlainSize = size_t(100) << 20;
constexpr int32_t kChunk = 65536;

// Text-like data: runs of a few letters with random breaks, roughly 3:1.
const TByteDynArray& Packed() {
  static const TByteDynArray packed = [] {
    TByteDynArray plain(kPlainSize);
    std::mt19937 rng(99);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t("etaoin shrdlu\n"[rng() % 14]);
    return showwriter::RawDeflate(plain.data(), plain.size(), 1);
  }();
  return packed;
}

Ref<TMemoryStream> PackedStream() {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  s->Write(TReadBuffer(Packed()), 0, int32_t(Packed().size()));
  s->SetPosition(0);
  return s;
}

// Accepts and forgets every byte.
class TNullStream : public TStream {
  KV_CLASS(TNullStream)
  int64_t GetPosition() override { return 0; }
  void SetPosition(int64_t) override {}
  int64_t GetSize() override { return 0; }
  void SetSize(int64_t) override {}
  int32_t Read(TWriteBuffer, int32_t, int32_t) override { return 0; }
  int32_t Write(TReadBuffer, int32_t, int32_t Count) override { return Count; }
};

// What one pass produced: its length and CRC-32.
struct TInflated {
  uint64_t Size = 0;
  uLong Crc = crc32(0, nullptr, 0);
  void Add(const uint8_t* Data, size_t Count) {
    Size += Count;
    Crc = crc32(Crc, Data, uInt(Count));
  }
};

// The stream over the packed data, in 64 KB reads; every piece goes to Sink.
template <class F>
void InflateThroughStream(TMemoryStream* Source, TByteDynArray& Chunk, F Sink) {
  Source->SetPosition(0);
  Ref<TInflateStream> s = TInflateStream::Create(Source, -1);
  for (int32_t n; (n = s->Read(TWriteBuffer(Chunk), 0, kChunk)) > 0;) Sink(Chunk.data(), size_t(n));
}

// Plain zlib over the packed data, copied in 64 KB pieces as a stream read
// would; every piece of output goes to Sink.
template <class F>
void InflatePlain(TByteDynArray& In, TByteDynArray& Out, F Sink) {
  const TByteDynArray& packed = Packed();
  z_stream z{};
  inflateInit2(&z, -15);
  size_t at = 0;
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    if (z.avail_in == 0) {
      size_t n = std::min(packed.size() - at, In.size());
      if (n == 0) break;
      std::copy_n(packed.begin() + ptrdiff_t(at), n, In.begin());
      at += n;
      z.next_in = In.data();
      z.avail_in = uInt(n);
    }
    z.next_out = Out.data();
    z.avail_out = uInt(Out.size());
    r = inflate(&z, Z_NO_FLUSH);
    if (r < 0) break;
    Sink(Out.data(), Out.size() - z.avail_out);
  }
  inflateEnd(&z);
}

// Both paths once, before the first timing: the same bytes or the program
// stops.
void CheckSameOutput() {
  static bool checked = false;
  if (checked) return;
  checked = true;
  Ref<TMemoryStream> source = PackedStream();
  TByteDynArray chunk(kChunk), in(kChunk), out(kChunk);
  TInflated stream, plain;
  InflateThroughStream(source.Get(), chunk, [&stream](const uint8_t* d, size_t n) { stream.Add(d, n); });
  InflatePlain(in, out, [&plain](const uint8_t* d, size_t n) { plain.Add(d, n); });
  if (stream.Size != kPlainSize || stream.Size != plain.Size || stream.Crc != plain.Crc) {
    std::fprintf(stderr, "\n*** Inflate: the stream gave %llu bytes (CRC %08lx), zlib %llu bytes (CRC %08lx)\n",
                 (unsigned long long)stream.Size, stream.Crc, (unsigned long long)plain.Size, plain.Crc);
    std::exit(3);
  }
}

void BM_InflateStream(benchmark::State& state) {
  CheckSameOutput();
  Ref<TMemoryStream> source = PackedStream();
  TByteDynArray chunk(kChunk);
  for (auto _ : state) {
    InflateThroughStream(source.Get(), chunk, [](const uint8_t*, size_t) {});
    benchmark::DoNotOptimize(chunk.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlainSize));
}

void BM_Inflator(benchmark::State& state) {
  Ref<TMemoryStream> source = PackedStream();
  Ref<TNullStream> sink = New<TNullStream>();
  Ref<TInflator> inflator = New<TInflator>();
  for (auto _ : state) {
    source->SetPosition(0);
    inflator->Execute(source.Get(), sink.Get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlainSize));
}

void BM_PlainZlibLoop(benchmark::State& state) {
  CheckSameOutput();
  TByteDynArray in(kChunk), out(kChunk);
  for (auto _ : state) {
    InflatePlain(in, out, [](const uint8_t*, size_t) {});
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlainSize));
}

BENCHMARK(BM_InflateStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainZlibLoop)->Unit(benchmark::kMillisecond);

}  // namespace
