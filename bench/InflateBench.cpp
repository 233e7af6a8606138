// Inflate throughput on 100 MB of raw deflate data: TInflateStream read in
// 64 KB chunks and TInflator into a discarding stream, against a plain zlib
// inflate loop over the same buffers. The data is compressed once, outside
// the timed part.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "foundation/kvStream.h"
#include "foundation/kxZlibUnpack.h"

namespace {

// 104,857,600 bytes, which still fits zlib's 32-bit uInt counters used below.
constexpr size_t kPlainSize = size_t(100) << 20;
constexpr int32_t kChunk = 65536;

// Text-like data: runs of a few letters with random breaks, roughly 3:1.
const TByteDynArray& Packed() {
  static const TByteDynArray packed = [] {
    TByteDynArray plain(kPlainSize);
    // The fixed seed gives the same bytes on every run, so timings stay comparable.
    std::mt19937 rng(99);
    // The modulus 14 covers the thirteen visible characters and spaces plus the newline, and
    // leaves out the literal's closing zero.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t("etaoin shrdlu\n"[rng() % 14]);
    z_stream z{};
    // Negative window bits mean raw deflate with no zlib header or checksum; the inflating side
    // has to ask for -15 too.
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Sized for the worst case under the settings just made, so one deflate call with Z_FINISH can
    // take the whole input. It has to follow deflateInit2.
    TByteDynArray out(deflateBound(&z, uLong(plain.size())));
    z.next_in = plain.data();
    z.avail_in = uInt(plain.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }();
  return packed;
}

// Each caller gets a stream of its own, rewound after the write. The first call also pays for the
// compression, which is why the benchmarks call it before their timed loops.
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
  // Reports the full Count as written, so a writer sees no short write.
  int32_t Write(TReadBuffer, int32_t, int32_t Count) override { return Count; }
};

void BM_InflateStream(benchmark::State& state) {
  Ref<TMemoryStream> source = PackedStream();
  TByteDynArray chunk(kChunk);
  for (auto _ : state) {
    source->SetPosition(0);
    // The inflating state runs from start to end of the data once, so each pass needs a new stream
    // over the rewound source.
    Ref<TInflateStream> s = TInflateStream::Create(source.Get(), -1);
    while (s->Read(TWriteBuffer(chunk), 0, kChunk) > 0) {
    }
    benchmark::DoNotOptimize(chunk.data());
  }
  // Throughput counts the unpacked bytes, not the packed ones; all three benchmarks do so, which
  // makes their rates comparable.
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
  const TByteDynArray& packed = Packed();
  TByteDynArray in(kChunk), out(kChunk);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    size_t at = 0;
    int r = Z_OK;
    while (r != Z_STREAM_END) {
      // Input is refilled only once zlib has used it up, because one 64 KB input chunk can fill
      // the output buffer several times.
      if (z.avail_in == 0) {
        size_t n = std::min(packed.size() - at, in.size());
        // Ends the loop if the input runs out before the end marker, instead of spinning.
        if (n == 0) break;
        std::copy_n(packed.begin() + ptrdiff_t(at), n, in.begin());  // as a stream read would
        at += n;
        z.next_in = in.data();
        z.avail_in = uInt(n);
      }
      // Each turn reuses the same output buffer from its start, so earlier output is overwritten.
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      r = inflate(&z, Z_NO_FLUSH);
      if (r < 0) break;
    }
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlainSize));
}

BENCHMARK(BM_InflateStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainZlibLoop)->Unit(benchmark::kMillisecond);

}  // namespace
