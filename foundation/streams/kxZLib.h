// The linked zlib behind the stream interface: the zlib errors, `ZCheck`, the
// library's version text, and `TZDecompressionStream`, a read-only stream
// that decodes zlib-format data (RFC 1950) from a source stream on demand.
// Raw deflate data (RFC 1951) is read through `TInflateStream` and
// `TInflator` (kxZlibUnpack). The program only decompresses.
//
// Positions in the source and the output are 64-bit, so items beyond 2 GiB
// in a container and outputs beyond 4 GiB read right.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"

struct z_stream_s;

// A method callback taking the sender.
using TNotifyEvent = TMethod<void(TObject*)>;

// zlib errors derive from the root exception, not from TCommonException.
class EZLibError : public Exception {
  KV_CLASS(EZLibError)
  using Exception::Exception;
};

class EZDecompressionError : public EZLibError {
  KV_CLASS(EZDecompressionError)
  using EZLibError::EZLibError;
};

// Code when it is 0 or positive; a negative code raises EZDecompressionError
// with zlib's text for it ("data error", "buffer error", ...).
int32_t ZCheck(int32_t Code);
// The linked library's version text.
String GetZlibVersion();
// Clears a zlib stream record and sets its allocation functions (memory of
// count times size bytes from the C heap).
void ZInitRecord(z_stream_s& Rec);

// The text of every invalid seek, write or resize of a decompression stream.
inline constexpr char16_t kInvalidZStreamOperation[] = u"Invalid ZStream operation!";

// Base of the decompression streams: the source (not owned), where the next
// compressed bytes are read, zlib's stream record and the input buffer.
class TCustomZStream : public TStream {
  KV_CLASS(TCustomZStream)
  // Compressed input is read in blocks of this size unless the creator
  // gives another.
  static constexpr int32_t kBufferSize = 65536;

  explicit TCustomZStream(TStream* Source, int32_t BufferSize = kBufferSize);

  TStream* Source;
  int64_t StreamPos = 0;    // source position of the next compressed bytes
  int64_t StreamStart = 0;  // source position at creation
  TNotifyEvent OnProgress;

 protected:
  ~TCustomZStream() override;
  // Calls OnProgress with this stream when it is set.
  virtual void DoProgress();

  std::unique_ptr<z_stream_s> FZRec;
  int32_t FBufferSize;
  std::unique_ptr<uint8_t[]> FBuffer;
};

class TZDecompressionStream : public TCustomZStream {
  KV_CLASS(TZDecompressionStream)
  // Forward seeks decode into a scratch buffer of this size.
  static constexpr int32_t kSkipBufferSize = 8192;

  // A stream decoding zlib-format data from Source's current position.
  static Ref<TZDecompressionStream> Create(TStream* Source);
  explicit TZDecompressionStream(TStream* Source, int32_t BufferSize = kBufferSize)
      : TCustomZStream(Source, BufferSize) {}

  // The count of bytes produced so far.
  int64_t GetPosition() override;
  void SetPosition(int64_t Pos) override;
  int64_t GetSize() override { return -1; }
  void SetSize(int64_t) override {}
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override;
  // Origin 0 from beginning, 1 from current, 2 from end. Only a restart
  // (0 from beginning), forward skips and skipping to the end are possible.
  // Answers the output total afterwards.
  int64_t Seek(int64_t Offset, int32_t Origin);

  // Sets up zlib's inflater (zlib format: header and checksum are checked).
  virtual void InitInflate();

  // Decoding starts again at the first compressed byte; the source is moved
  // there by the next Read.
  void Restart();
  // True once a Read has met the end of the compressed data (until a
  // restart).
  bool DataEnded() const { return FDataEnded; }

 protected:
  void Dispose() override;
  // The creation's work: the source's position becomes the start, then the
  // inflater is set up.
  void Start();
  // zlib's inflater back at its start, the input buffer empty.
  void ResetInflater();
  bool FInflaterReady = false;
  bool FDataEnded = false;
};
