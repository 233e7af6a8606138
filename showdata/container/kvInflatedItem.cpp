#include "showdata/container/kvInflatedItem.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "foundation/log/kvLog.h"
#include "foundation/streams/kvStreamUtils.h"
#include "foundation/streams/kxFileStream.h"
#include "foundation/runtime/kxTypes.h"

namespace {

constexpr int32_t kWindowSize = 32768;   // deflate's window
constexpr int32_t kInputBlock = 65536;   // stored bytes read at once
// Restart points stand at least this far apart at first; past
// kMaxRestartPoints every other one goes and the spacing doubles, so an item
// holds at most kMaxRestartPoints windows (2 MiB, charged to the picture
// budget) and a seek decodes at most one spacing (a 511 MiB item: 8 MiB).
constexpr int64_t kFirstPointSpacing = int64_t(1) << 20;
constexpr size_t kMaxRestartPoints = 64;
constexpr int32_t kProgressChunk = 32768;

std::atomic<int64_t> MaxInflatedItemSize{kMaxInflatedItemSize};
std::atomic<int64_t> InflatedBytes{0};
// The calling thread's measuring bound (0: none).
thread_local int64_t MeasureBound = 0;

void CountInflated(int64_t Bytes) {
  if (Bytes > 0) InflatedBytes.fetch_add(Bytes, std::memory_order_relaxed);
}

String MegabytesText(int64_t Bytes) { return IntToStr(int32_t(Bytes >> 20)) + u" MB"; }

// The window over the stored bytes of Data in a file handle of its own.
Ref<TStream> OpenStoredBytes(const TInflatedItemData& Data) {
  Ref<TStream> file = OpenFileStreamRead(Data.FileName);
  if (!file) throw EStreamError(std::string_view("Container cannot be opened"));
  return TPartialStream::Create(file.Get(), Data.Position, Data.Extent, true);
}

int64_t WindowBytesOf(const std::vector<TInflatedItemData::TRestartPoint>& Points) {
  int64_t bytes = 0;
  for (const TInflatedItemData::TRestartPoint& p : Points) bytes += int64_t(p.Window.size());
  return bytes;
}

// Ends a decoder when the scope does.
struct TInflateEnd {
  z_stream_s& Z;
  ~TInflateEnd() { inflateEnd(&Z); }
};

}  // namespace

int64_t SetMaxInflatedItemSize(int64_t Bytes) {
  return MaxInflatedItemSize.exchange(Bytes > 0 ? Bytes : kMaxInflatedItemSize);
}

int64_t InflatedItemBytes() { return InflatedBytes.load(); }

TInflatedMeasureBound::TInflatedMeasureBound(int64_t Bound) : Before(MeasureBound) { MeasureBound = Bound; }

TInflatedMeasureBound::~TInflatedMeasureBound() { MeasureBound = Before; }

// Data ---------------------------------------------------------------------------

TInflatedItemData::TInflatedItemData(const String& AFileName, int64_t APosition, int64_t AExtent,
                                     const String& AName)
    : FileName(AFileName), Position(APosition), Extent(AExtent), Name(AName) {}

int64_t TInflatedItemData::InflatedSize() {
  std::lock_guard<std::mutex> guard(Lock);
  Measure();
  return Measured ? FInflatedSize : FPastOut;
}

String TInflatedItemData::Reason() {
  std::lock_guard<std::mutex> guard(Lock);
  return FReason;
}

bool TInflatedItemData::Damaged() {
  std::lock_guard<std::mutex> guard(Lock);
  Measure();
  return FDamaged;
}

bool TInflatedItemData::Damaged(int64_t StoredSize, const String& AName) {
  std::lock_guard<std::mutex> guard(Lock);
  Measure();
  if (FDamaged) return true;
  // The stored bytes the data needs, as far as known: a bounded pass that
  // stopped knows a lower bound only.
  const int64_t needed = Measured ? FStoredEnd : FPastIn;
  if (StoredSize >= needed && StoredSize <= Extent) return false;
  if (ShortSizesLogged.insert(StoredSize).second)
    WriteLogLine(u"Deflated item refused: " + AName + u": does not inflate (its " + IntToStr(StoredSize) +
                 u" stored bytes end before its data does)");
  return true;
}

int32_t TInflatedItemData::Passes() {
  std::lock_guard<std::mutex> guard(Lock);
  return FPasses;
}

int64_t TInflatedItemData::WindowBytes() {
  std::lock_guard<std::mutex> guard(Lock);
  return WindowCharge.Bytes();
}

TInflatedItemData::TRestartPoint TInflatedItemData::PointBefore(int64_t Out) {
  std::lock_guard<std::mutex> guard(Lock);
  TRestartPoint best;
  for (const TRestartPoint& p : Points)
    if (p.Out <= Out) best = p;
  return best;
}

void TInflatedItemData::Measure() {
  // Under Lock: one pass for every name and thread (outside bound scopes).
  if (Measured) return;
  const int64_t limit = MaxInflatedItemSize.load();
  const int64_t bound = MeasureBound;
  const bool bounded = bound > 0 && bound < limit;
  // Known to pass the bound: no pass needed to say so again.
  if (bounded && FPastOut > bound) return;
  ++FPasses;
  const int64_t stop = bounded ? bound : limit;
  std::vector<TRestartPoint> points(1);
  int64_t spacing = kFirstPointSpacing;
  int64_t totalIn = 0, totalOut = 0;
  bool past = false;
  try {
    Ref<TStream> source = OpenStoredBytes(*this);
    z_stream z;
    ZInitRecord(z);
    ZCheck(inflateInit2(&z, -15));
    TInflateEnd end{z};
    std::unique_ptr<uint8_t[]> input(new uint8_t[kInputBlock]);
    std::unique_ptr<uint8_t[]> window(new uint8_t[kWindowSize]);
    int64_t last = 0;
    int r = Z_OK;
    z.avail_out = 0;
    while (r != Z_STREAM_END) {
      bool inputEnded = false;
      if (z.avail_in == 0) {
        const int32_t n = source->ReadData(TWriteBuffer(input.get(), size_t(kInputBlock)), kInputBlock);
        inputEnded = n <= 0;
        z.next_in = input.get();
        z.avail_in = uInt(std::max(n, 0));
      }
      if (z.avail_out == 0) {
        z.next_out = window.get();
        z.avail_out = uInt(kWindowSize);
      }
      totalIn += z.avail_in;
      totalOut += z.avail_out;
      r = inflate(&z, Z_BLOCK);
      totalIn -= z.avail_in;
      totalOut -= z.avail_out;
      if (r == Z_NEED_DICT) r = Z_DATA_ERROR;
      // No progress: more input follows, unless the data ended before its
      // last block.
      if (r == Z_BUF_ERROR && !inputEnded) r = Z_OK;
      ZCheck(r);
      if (totalOut > stop) {
        past = true;
        break;
      }
      // At a block's end (not the last block's) decoding can start again.
      const bool blockEnd = (z.data_type & 128) && !(z.data_type & 64);
      if (r != Z_STREAM_END && blockEnd && totalOut - last >= spacing) {
        last = totalOut;
        // The last 32 KiB of output, kept while the budget holds it (a seek
        // past a point not kept decodes from the one before).
        const size_t kept = size_t(std::min<int64_t>(totalOut, kWindowSize));
        if (!WindowCharge.Take(int64_t(kept))) continue;
        TRestartPoint p;
        p.Out = totalOut;
        p.In = totalIn;
        p.Bits = z.data_type & 7;
        // The window is a ring whose next byte is written at
        // kWindowSize - avail_out.
        const size_t head = size_t(kWindowSize) - z.avail_out;
        p.Window.resize(kept);
        if (kept <= head) {
          std::memcpy(p.Window.data(), window.get() + (head - kept), kept);
        } else {
          const size_t tail = kept - head;
          std::memcpy(p.Window.data(), window.get() + (size_t(kWindowSize) - tail), tail);
          std::memcpy(p.Window.data() + tail, window.get(), head);
        }
        points.push_back(std::move(p));
        if (points.size() > kMaxRestartPoints) {
          std::vector<TRestartPoint> kept2;
          for (size_t i = 0; i < points.size(); i += 2) kept2.push_back(std::move(points[i]));
          points.swap(kept2);
          WindowCharge.Keep(WindowBytesOf(points));
          spacing *= 2;
        }
      }
    }
    if (!past) FInflatedSize = totalOut;
  } catch (const Exception& E) {
    FReason = u"does not inflate (" + E.Message() + u")";
    FDamaged = true;
  }
  CountInflated(totalOut);
  if (past && bounded) {
    // Past the bound of this scope: nothing is kept but that it passed it.
    FPastOut = totalOut;
    FPastIn = totalIn;
    WindowCharge.Release();
    return;
  }
  if (past) FReason = u"inflates to more than " + MegabytesText(limit);
  Measured = true;
  FStoredEnd = totalIn;
  if (FInflatedSize < 0) {
    points.resize(1);
    WindowCharge.Release();
    WriteLogLine(u"Deflated item refused: " + Name + u": " + FReason);
  }
  Points = std::move(points);
}

// Stream -------------------------------------------------------------------------

Ref<TInflatingItemStream> TInflatingItemStream::Create(TInflatedItemData* Data) {
  KvAssert(Data != nullptr);
  Ref<TInflatingItemStream> s = New<TInflatingItemStream>();
  s->Data = Ref<TInflatedItemData>(Data);
  s->Source = OpenStoredBytes(*Data);
  return s;
}

void TInflatingItemStream::Dispose() {
  StopDecoder();
  Source = nullptr;
  Data = nullptr;
  TStream::Dispose();
}

void TInflatingItemStream::SetPosition(int64_t Pos) {
  if (Pos < 0) throw EStreamError(std::string_view("Incorrect Position"));
  FPosition = Pos;
}

int64_t TInflatingItemStream::GetSize() {
  const int64_t size = Data->InflatedSize();
  return size < 0 ? 0 : size;
}

void TInflatingItemStream::SetSize(int64_t) { throw EStreamError(std::string_view("Stream Cannot be resized")); }

int32_t TInflatingItemStream::Write(TReadBuffer, int32_t, int32_t) {
  throw EStreamError(std::string_view("Cannot write to read-only stream"));
}

void TInflatingItemStream::StopDecoder() {
  if (Z) inflateEnd(Z.get());
  Z.reset();
  Input.reset();
}

void TInflatingItemStream::StartAt(const TInflatedItemData::TRestartPoint& Point) {
  StopDecoder();
  auto z = std::make_unique<z_stream_s>();
  ZInitRecord(*z);
  ZCheck(inflateInit2(z.get(), -15));
  Z = std::move(z);
  Input.reset(new uint8_t[kInputBlock]);
  InPos = Point.In;
  if (Point.Bits > 0) {
    // The bits of the byte before In that belong to the next block.
    Source->SetPosition(Point.In - 1);
    const int32_t byte = Source->ReadByte();
    ZCheck(inflatePrime(Z.get(), Point.Bits, byte >> (8 - Point.Bits)));
  }
  if (!Point.Window.empty())
    ZCheck(inflateSetDictionary(Z.get(), Point.Window.data(), uInt(Point.Window.size())));
  OutPos = Point.Out;
  Ended = false;
}

int32_t TInflatingItemStream::Inflate(uint8_t* Dest, int32_t Count) {
  if (Ended || Count <= 0) return 0;
  if (!Z) StartAt(TInflatedItemData::TRestartPoint{});
  z_stream_s& z = *Z;
  z.next_out = Dest;
  z.avail_out = uInt(Count);
  while (z.avail_out > 0) {
    bool inputEnded = false;
    if (z.avail_in == 0) {
      Source->SetPosition(InPos);
      const int32_t n = Source->ReadData(TWriteBuffer(Input.get(), size_t(kInputBlock)), kInputBlock);
      inputEnded = n <= 0;
      InPos += std::max(n, 0);
      z.next_in = Input.get();
      z.avail_in = uInt(std::max(n, 0));
    }
    int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_NEED_DICT) r = Z_DATA_ERROR;
    // No progress: more input follows, unless the data ended before its
    // last block.
    if (r == Z_BUF_ERROR && !inputEnded) r = Z_OK;
    ZCheck(r);
    if (r == Z_STREAM_END) {
      Ended = true;
      break;
    }
  }
  const int32_t produced = Count - int32_t(z.avail_out);
  OutPos += produced;
  CountInflated(produced);
  // The end frees the decoder; a later read before the end starts again.
  if (Ended) StopDecoder();
  return produced;
}

int32_t TInflatingItemStream::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count <= 0 || size_t(Offset) >= Buffer.size()) return 0;
  Count = int32_t(std::min<size_t>(size_t(Count), Buffer.size() - size_t(Offset)));
  // A refused item reads as empty; so does everything past the bound.
  const int64_t limit = MaxInflatedItemSize.load();
  if (FPosition >= limit || Data->Reason().size() > 0) return 0;
  Count = int32_t(std::min<int64_t>(Count, limit - FPosition));
  // 1. The decoder to the position: on from where it is when that lies
  // between the last restart point and the position, else from that point.
  if (Ended && FPosition >= OutPos) return 0;  // at or past the end
  if (OutPos != FPosition) {
    const TInflatedItemData::TRestartPoint point = Data->PointBefore(FPosition);
    if (!Z || Ended || OutPos > FPosition || OutPos < point.Out) StartAt(point);
    std::unique_ptr<uint8_t[]> scratch;
    while (OutPos < FPosition) {
      if (!scratch) scratch.reset(new uint8_t[kInputBlock]);
      const int32_t step = int32_t(std::min<int64_t>(FPosition - OutPos, kInputBlock));
      if (Inflate(scratch.get(), step) <= 0) break;
    }
    if (OutPos != FPosition) return 0;  // past the end
  }
  // 2. The bytes.
  const int32_t n = Inflate(Buffer.data() + Offset, Count);
  FPosition += n;
  // Progress every 32 KiB delivered, as the file source's windows report it.
  Unreported += n;
  if (OnProgress && Unreported >= kProgressChunk) {
    Unreported = 0;
    OnProgress(this);
  }
  return n;
}
