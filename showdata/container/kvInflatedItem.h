// Deflated container items (pack method 1) read as they are used.
//
// A show's deflated item may inflate to hundreds of times its stored size,
// so the file source never inflates one whole into memory: it hands out a
// stream that inflates as it is read (TInflatingItemStream) and holds no
// more than the decoder's window and one input block. What readers need
// beyond reading on is found once for the deflated bytes at one position of
// the container, whatever number of names the index gives them and whatever
// stored size each name says (TInflatedItemData): one pass decodes the data
// through, keeping nothing of its bytes, and notes its inflated size, the
// stored bytes it takes and, every few MiB of output, a place decoding can
// start again (the input position, the bits left over and the last 32 KiB of
// output). A seek then starts at the nearest such place before it instead of
// the item's first byte. The kept windows are charged to the picture budget
// while the data lives; a window the budget cannot hold is not kept (seeks
// past it decode from the place before). A name whose stored size ends
// before the data does is damaged.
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
#include <set>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "foundation/streams/kxZLib.h"
#include "graphics/pictures/kvPictureBudget.h"

struct z_stream_s;

// The most a deflated item may inflate to. Reading an item holds nothing of
// it, so the bound only limits the one pass that measures an item (a few
// seconds of decoding); a show's media items stay far below it.
inline constexpr int64_t kMaxInflatedItemSize = int64_t(4) << 30;
// Replaces the bound (a test seam; 0 puts back kMaxInflatedItemSize) and
// answers the previous one.
int64_t SetMaxInflatedItemSize(int64_t Bytes);

// Bytes inflated from deflated items (measuring passes and streams) since the
// process started: the tests' count of inflating work.
int64_t InflatedItemBytes();

// While one lives on a thread, the deflated data that thread measures is
// measured no farther than Bound bytes of output: data inflating further is
// left unmeasured (a pass outside such a scope measures it whole later) and
// answers meanwhile a size past Bound. A reader that refuses what passes its
// ceiling (a show text) so inflates no more than its ceiling of larger data.
// Scopes nest; the innermost holds.
class TInflatedMeasureBound {
 public:
  explicit TInflatedMeasureBound(int64_t Bound);
  ~TInflatedMeasureBound();
  TInflatedMeasureBound(const TInflatedMeasureBound&) = delete;
  TInflatedMeasureBound& operator=(const TInflatedMeasureBound&) = delete;

 private:
  int64_t Before;
};

// The deflated data at one position of a container, shared by the streams of
// every name on it.
class TInflatedItemData : public TRefObject {
  KV_CLASS(TInflatedItemData)
  // Extent: the stored bytes from Position to the file's end, the most the
  // data may take. Name: the first name it was opened by, for the log.
  TInflatedItemData(const String& AFileName, int64_t APosition, int64_t AExtent, const String& AName);

  const String FileName;  // the container file
  const int64_t Position;  // of the stored bytes in the file
  const int64_t Extent;    // stored bytes the data may take
  const String Name;

  // The inflated size, measured on the first call (the pass above); -1 when
  // the item is refused, Reason then says why. Inside a TInflatedMeasureBound
  // scope, data inflating past its bound answers a size past it.
  int64_t InflatedSize();
  String Reason();
  // Refused because the data does not inflate (measured on the first call).
  bool Damaged();
  // Damaged for a name whose index entry gives StoredSize bytes: the data
  // does not inflate, or the name's bytes end before the data does (or past
  // the file's end), as the data read within them would. The log says so
  // once for each such stored size, under the name first asking.
  bool Damaged(int64_t StoredSize, const String& AName);
  // Measuring passes made (one at most outside bound scopes: the tests' view
  // of sharing).
  int32_t Passes();
  // Bytes of restart windows kept (and charged).
  int64_t WindowBytes();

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
  int64_t FStoredEnd = 0;  // stored bytes read by the data's end, refusal or error
  // A bounded pass that stopped: output past its bound, stored bytes read.
  int64_t FPastOut = 0;
  int64_t FPastIn = 0;
  String FReason;
  int32_t FPasses = 0;
  std::vector<TRestartPoint> Points;  // the first is the item's start
  TPictureCharge WindowCharge;       // the windows of Points
  std::set<int64_t> ShortSizesLogged;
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
