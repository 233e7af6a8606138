// Raw deflate (RFC 1951, no header or trailer) through zlib: the stream
// `TInflateStream`, through which the show container reads items of pack
// method 1 (and the unpack method "Inflate" reads its data), and
// `TInflator`, which decodes a whole source into a destination stream in one
// call through zlib's callback interface.
#pragma once

#include <cstdint>

#include "foundation/streams/kxZLib.h"

class TInflateStream : public TZDecompressionStream {
  KV_CLASS(TInflateStream)
  // Size is the declared size answered by GetSize (-1 when not known);
  // compressed input is read in blocks of BufferSize bytes.
  static Ref<TInflateStream> Create(TStream* Source, int64_t Size, int32_t BufferSize = kBufferSize);
  explicit TInflateStream(TStream* Source, int32_t BufferSize = kBufferSize)
      : TZDecompressionStream(Source, BufferSize) {}

  // The position last set; reads do not change it.
  int64_t GetPosition() override { return Position; }
  // Seeks (as the zlib stream does) only when Pos differs from Position.
  void SetPosition(int64_t Pos) override;
  int64_t GetSize() override { return DeclaredSize; }
  // Raises "Invalid ZStream operation!".
  void SetSize(int64_t NewSize) override;
  // Window bits -15 (raw deflate). Its result is not checked: a failed set-up
  // shows at the first Read as "stream error".
  void InitInflate() override;

  int64_t DeclaredSize = -1;
  int64_t Position = 0;
  // zlib's answer to the set-up (0 when it succeeded), for a creator that
  // checks it.
  int32_t InitResult = 0;
};

// Decodes raw deflate data with zlib's inflateBack; holds its buffers only
// while Execute runs.
class TInflator : public TRefObject {
  KV_CLASS(TInflator)
  static constexpr int32_t kBufferSize = 32768;

  // Decodes all of Source into Dest. Truncated input or a short write
  // raises "buffer error", corrupt data "data error"; what was decoded
  // before stays in Dest.
  void Execute(TStream* Source, TStream* Dest);

  TStream* Source = nullptr;
  TStream* Dest = nullptr;
  // Called with the inflator after each block read and each block written.
  TNotifyEvent OnProgress;

 private:
  static unsigned InputBlock(void* Self, unsigned char** Buf);
  static int OutputBlock(void* Self, unsigned char* Buf, unsigned Len);
  void Progress();

  TByteDynArray FInBuf;
  TByteDynArray FWindow;
  std::exception_ptr FError;  // raised in a callback, rethrown after zlib
};
