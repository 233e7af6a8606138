// The unpack method "Inflate": raw DEFLATE (no zlib header) read from a
// source stream by foundation's raw-deflate stream (kxZlibUnpack) through a
// 1 MiB input buffer. Seeking forward decodes and drops; seeking backward
// starts again at the first compressed byte.
#pragma once

#include <cstdint>

#include "foundation/streams/kxZlibUnpack.h"
#include "showdata/container/kvUnpackMethod.h"

class TInflateUnpackStream : public TUnpackStream {
  KV_CLASS(TInflateUnpackStream)
  static const TUnpackStreamClass Class;
  static constexpr int32_t kBufferSize = 1048576;

  // Raises the decompression error when zlib cannot start.
  static Ref<TInflateUnpackStream> Create(TStream* Source, int64_t Size);
  TInflateUnpackStream(TStream* ASource, int64_t ASize);

  TStream* Source;
  int64_t Position = 0;  // bytes delivered
  int64_t StartPosition = 0;

  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t Pos) override;
  // Data that does not inflate raises the decompression error; the stream
  // then stays unusable until a backward seek restarts it.
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;

 protected:
  void Dispose() override;

 private:
  // Decodes from StartPosition; kept until disposal.
  Ref<TInflateStream> FInflate;
};

// Start-up: registers "Inflate".
void InitInflate();
