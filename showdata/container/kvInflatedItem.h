// Deflated container items (pack method 1) read as they are used.
//
// A show's deflated item may inflate to hundreds of times its stored size,
// so the file source never inflates one whole into memory: it hands out a
// stream that inflates as it is read (TInflatingItemStream) and holds no
// more than the decoder's window and one input block. What readers need
// beyond reading on is found once per item data, whatever number of names
// the index gives it (TInflatedItemData): one pass decodes the item through,
// keeping nothing of its bytes, and notes its inflated size and, every few
// MiB of output, a place decoding can start again (the input position, the
// bits left over and the last 32 KiB of output). A seek then starts at the
// nearest such place before it instead of the item's first byte.
//
// An item that does not inflate, or inflates past kMaxInflatedItemSize, is
// refused, and the refusal is written to the log once per item data. The
// file source opens no stream for the first (a damaged item is missing);
// the streams of the second read as empty (a picture shows its load-error
// placeholder, a sound plays silence, a clip shows its load-error text).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "foundation/streams/kxZLib.h"

struct z_stream_s;

// The most a deflated item may inflate to. Reading an item holds nothing of
// it, so the bound only limits the one pass that measures an item (a few
// seconds of decoding); a show's media items stay far below it.
inline constexpr int64_t kMaxInflatedItemSize = int64_t(4) << 30;
// Replaces the bound (a test seam; 0 puts back kMaxInflatedItemSize) and
// answers the previous one.
int64_t SetMaxInflatedItemSize(int64_t Bytes);

// One item's data, shared by the streams of every name on it.
class TInflatedItemData : public TRefObject {
  KV_CLASS(TInflatedItemData)
  // Name: the first name it was opened by, for the log.
  TInflatedItemData(const String& AFileName, int64_t APosition, int64_t ASize, const String& AName);

  const String FileName;  // the container file
  const int64_t Position;  // of the stored bytes in the file
  const int64_t Size;      // stored bytes
  const String Name;

  // The inflated size, measured on the first call (the pass above); -1 when
  // the item is refused, Reason then says why.
  int64_t InflatedSize();
  String Reason();
  // Refused because the data does not inflate (measured on the first call).
  bool Damaged();
  // Measuring passes made (one at most: the tests' view of sharing).
  int32_t Passes();

  // A place decoding can start again at.
  struct TRestartPoint {
    int64_t Out = 0;  // output position
    int64_t In = 0;   // input position of the first whole byte
    int32_t Bits = 0;  // bits of the byte before In still to be decoded
    std::vector<uint8_t> Window;  // the output before Out (at most 32 KiB)
  };
  // The last restart point at or before Out (the item's start when it has
  // not been measured).
  TRestartPoint PointBefore(int64_t Out);

 private:
  void Measure();
  std::mutex Lock;
  bool Measured = false;
  bool FDamaged = false;
  int64_t FInflatedSize = -1;
  String FReason;
  int32_t FPasses = 0;
  std::vector<TRestartPoint> Points;  // the first is the item's start
};

// A stream over one deflated item, inflating as it is read. It owns its own
// window over the container file (opened when it is made) and holds the
// decoder only while it is reading on: reaching the item's end frees it.
// Writes and resizing raise EStreamError.
class TInflatingItemStream : public TStream {
  KV_CLASS(TInflatingItemStream)
  // Raises EStreamError when the file cannot be opened or the stored bytes
  // do not lie inside it.
  static Ref<TInflatingItemStream> Create(TInflatedItemData* Data);

  Ref<TInflatedItemData> Data;
  // Called after every 32 KiB read.
  TNotifyEvent OnProgress;

  int64_t GetPosition() override { return FPosition; }
  // A negative position raises EStreamError; positions past the end read
  // nothing.
  void SetPosition(int64_t Pos) override;
  // The inflated size (measured on first use); 0 for a refused item.
  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;
  // Data damaged past the measured part raises the decompression error.
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override;

 protected:
  void Dispose() override;

 private:
  void StartAt(const TInflatedItemData::TRestartPoint& Point);
  void StopDecoder();
  // Inflates up to Count bytes at the decoder's output position into Dest;
  // 0 at the end.
  int32_t Inflate(uint8_t* Dest, int32_t Count);
  Ref<TStream> Source;  // the stored bytes, a window over the container file
  std::unique_ptr<z_stream_s> Z;  // nil while no decoding is under way
  std::unique_ptr<uint8_t[]> Input;
  int64_t InPos = 0;   // next stored byte to read
  int64_t OutPos = 0;  // output position of the decoder
  bool Ended = false;  // the decoder reached the item's end
  int64_t FPosition = 0;
  int32_t Unreported = 0;  // bytes delivered since the last progress call
};
