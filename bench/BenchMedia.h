// Media helpers shared by the benchmarks: FFmpeg reading a file held in
// memory (the references' input), and a three-plane YUV image in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "bench/BenchInputs.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "render3d/videosource/kvVideoSource.h"

namespace bench {

// The opaque state of avio_alloc_context over Data.
struct TAVMemoryReader {
  // Borrowed, not owned: the buffer has to stay alive and keep its size while FFmpeg reads through
  // this state.
  const Bytes* Data;
  int64_t Position = 0;
};

// Serves at most what is left, then reports the end as AVERROR_EOF, not 0. With 10 bytes, Position
// 8 and Size 4, it copies 2, and the next call returns AVERROR_EOF.
inline int ReadAVMemory(void* Opaque, uint8_t* Buffer, int Size) {
  auto* r = static_cast<TAVMemoryReader*>(Opaque);
  const int64_t left = int64_t(r->Data->size()) - r->Position;
  const int n = int(left < Size ? left : Size);
  if (n <= 0) return AVERROR_EOF;
  std::memcpy(Buffer, r->Data->data() + r->Position, size_t(n));
  r->Position += n;
  return n;
}

inline int64_t SeekAVMemory(void* Opaque, int64_t Offset, int Whence) {
  auto* r = static_cast<TAVMemoryReader*>(Opaque);
  const int64_t size = int64_t(r->Data->size());
  // AVSEEK_SIZE asks for the length only, so Position stays put; the mask lets it match with
  // AVSEEK_FORCE set as well.
  if ((Whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return size;
  const int64_t p = Whence == SEEK_SET ? Offset : Whence == SEEK_CUR ? r->Position + Offset : size + Offset;
  // Landing exactly on the end is allowed, and the next read then reports end of file. A refused
  // seek leaves Position as it was.
  if (p < 0 || p > size) return -1;
  r->Position = p;
  return p;
}

// A three-plane YUV image over one block per plane.
class TBenchYUVImage : public TYUVImage {
  KV_CLASS(TBenchYUVImage)
  TBenchYUVImage(int32_t W, int32_t H) : TYUVImage(W, H) {
    for (int32_t i = 0; i < 3; ++i) {
      // Chroma sizes round up so that an odd last column or row keeps its sample: W = 5 gives 3.
      const int32_t w = i == 0 ? W : (W + 1) / 2;
      const int32_t h = i == 0 ? H : (H + 1) / 2;
      Data[i].assign(size_t(w) * size_t(h), 0);
      TScanLines rows(size_t(h), nullptr);
      // The bitmap's rows point straight into Data[i], w bytes apart without padding, so Data must
      // not be resized afterwards.
      for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = Data[i].data() + size_t(y) * size_t(w);
      Planes[i] = TSysBitmap::Create(TPoint{w, h}, pfY8, std::move(rows), w);
    }
  }
  TBitmap* LockPlane(int32_t Plane) override { return Plane >= 0 && Plane < 3 ? Planes[Plane].Get() : nullptr; }
  bool UnlockPlane(int32_t, TBitmap*) override { return true; }
  void EndUpdate() override {}
  uint64_t LumaSum() const {
    uint64_t sum = 0;
    for (uint8_t v : Data[0]) sum += v;
    return sum;
  }
  // Declared before Planes, so it is destroyed after them and the row pointers do not outlive
  // their bytes within this object.
  Bytes Data[3];
  Ref<TSysBitmap> Planes[3];
};

}  // namespace bench
