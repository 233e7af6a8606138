/*
 * Plays placed items as one endless 16-bit stereo stream, produced block by block. For each block
 * DecodeBlock moves the items that start before the block's end into the active list, asks every
 * active item through WillRender whether it still has bytes, and sums what Render delivers. An
 * item is opened only at that first question, so opening, trimming and the fades happen in Open,
 * relative to the owner's Position at that moment. All positions are bytes in the mix format: the
 * owner's count from the start of the composition, those of volume lists from the item's
 * StartByte.
 */
#include "media/audio/kvCompositeAudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/geometry/kvFloatTypes.h"

namespace {

// The fade at a cut start or end of a member.
constexpr double kFadeMs = 10;

// round(Gain × 65536), held to what a 32-bit integer holds.
int64_t FixedGain(float Gain) { return RoundToInt(double(Gain) * 65536.0); }

// Sample × G div 65536 (toward zero) in 64 bits, limited to 16 bits.
inline int16_t Scale(int16_t Sample, int64_t G) {
  // The product needs 64 bits because G may itself fill 32. With G = 98304 (gain 1.5) a sample of
  // 30000 becomes 45000 and is held at 32767.
  return int16_t(std::clamp<int64_t>(int64_t(Sample) * G / 65536, -32768, 32767));
}

void ScaleSamples(int16_t* Samples, int32_t K, int64_t G) {
  for (int32_t i = 0; i < K; ++i) Samples[i] = Scale(Samples[i], G);
}

}  // namespace

// ---------------------------------------------------------------------------
// TVolumeList

void TVolumeList::Apply(int16_t* Samples, int32_t K, int64_t P) {
  // A list without points leaves the samples as they are, and a single point is a constant gain
  // whatever its position.
  if (Count <= 0 || K <= 0) return;
  if (Count == 1) {
    const int64_t g = FixedGain(Points[0].Gain);
    if (g != 65536) ScaleSamples(Samples, K, g);
    return;
  }
  // From two points on, the list needs its Item and that item's Owner for the channel count.
  const int32_t channels = std::max(1, Item->Owner->Format.Channels);
  const int64_t bytes = 2 * int64_t(K);
  int64_t done = 0;
  int32_t c = std::clamp(Cursor, 0, Count - 1);
  // Each turn handles one run that lies within a single segment. Cursor is only a starting guess:
  // the search walks both ways from it, so P may also jump back. Of several points at one position
  // the last is taken, which makes such points a sudden step in gain.
  while (done < bytes) {
    const int64_t pos = P + done;
    while (c > 0 && pos < Points[size_t(c)].Position) --c;
    while (c < Count - 1 && pos >= Points[size_t(c) + 1].Position) ++c;
    Cursor = c;
    const TPoint& p0 = Points[size_t(c)];
    float gain = p0.Gain;
    int64_t runEnd = INT64_MAX;
    bool segment = false;
    if (pos < p0.Position) {
      runEnd = p0.Position;  // before the first point: its gain up to it
    } else if (c < Count - 1) {
      const TPoint& p1 = Points[size_t(c) + 1];
      runEnd = p1.Position;
      segment = true;
      const int64_t len = p1.Position - p0.Position;
      if (len >= 1 && pos != p0.Position)
        gain = p0.Gain + (p1.Gain - p0.Gain) * (float(pos - p0.Position) / float(len));
    }
    // After the last point runEnd stays at INT64_MAX, so that point's gain holds for the rest of
    // the samples.
    const int64_t run = std::min(runEnd - pos, bytes - done);
    int16_t* s = Samples + done / 2;
    const int64_t samples = run / 2;
    const int64_t g = FixedGain(gain);
    bool ramp = false;
    float step = 0;
    if (segment && run > 1) {
      const TPoint& p1 = Points[size_t(c) + 1];
      const int64_t len = p1.Position - p0.Position;
      const float end = pos + run >= p1.Position
                            ? p1.Gain
                            : p0.Gain + (p1.Gain - p0.Gain) * (float(pos + run - p0.Position) / float(len));
      // Gains are compared in fixed point: a change too small to alter the factor is handled as a
      // constant gain.
      if (FixedGain(end) != g) {
        ramp = true;
        step = (end - gain) / float(run);
      }
    }
    if (ramp) {
      // The step is per byte, while the gain moves once per frame so that all channels of a frame
      // are scaled alike. A rise from 0 to 1 over 1764 stereo bytes has a step of 1/1764 and grows
      // by 4/1764 = 1/441 per frame.
      const float frameStep = step * 2.0f * float(channels);
      for (int64_t i = 0; i < samples; i += channels) {
        const int64_t fg = FixedGain(gain);
        const int64_t n = std::min<int64_t>(channels, samples - i);
        for (int64_t k = 0; k < n; ++k) s[i + k] = Scale(s[i + k], fg);
        gain += frameStep;
      }
    } else if (g != 65536) {
      ScaleSamples(s, int32_t(samples), g);
    }
    done += std::max<int64_t>(run, 2);
  }
}

// ---------------------------------------------------------------------------
// TSourceItem

TVolumeList* TSourceItem::AddVolumeList(std::span<const TVolumePoint> APoints, int32_t High, int32_t MaxCount) {
  Ref<TVolumeList> list = New<TVolumeList>();
  list->Item = this;
  // High is the index of the last point, so -1 gives an empty list. The count is also held to the
  // points really passed in.
  const int64_t n = std::clamp<int64_t>(std::min<int64_t>(int64_t(High) + 1, MaxCount), 0, int64_t(APoints.size()));
  list->Points.reserve(size_t(n));
  for (int64_t i = 0; i < n; ++i) {
    TVolumeList::TPoint point;
    point.Position = Owner->BytesOfMs(double(APoints[size_t(i)].Time));
    point.Gain = APoints[size_t(i)].Volume;
    auto at = std::upper_bound(list->Points.begin(), list->Points.end(), point.Position,
                               [](int64_t v, const TVolumeList::TPoint& p) { return v < p.Position; });
    list->Points.insert(at, point);
  }
  list->Count = int32_t(list->Points.size());
  if (VolumeLists.size() == VolumeLists.capacity())
    VolumeLists.reserve(std::max<size_t>(4, VolumeLists.size() * 2));
  VolumeLists.push_back(list);
  VolumeListCount = int32_t(VolumeLists.size());
  return list.Get();
}

bool TSourceItem::Open() {
  if (Source) return true;
  if (Ended) return false;
  double begin = BeginTime;
  double dur = Duration;
  // The composition is already past the item's start, so the part missed is skipped in the file.
  // With TimeLine 1000, BeginTime 500, Duration 4000 and a position of 3000 ms, the file is opened
  // at 2500 with 2000 ms left.
  if (StartByte < Owner->Position) {
    const double d = Owner->GetPositionMs() - TimeLine;
    begin += d;
    dur -= d;
  }
  if (!(dur > 0)) {
    Ended = true;
    return false;
  }
  Ref<TAudioSource> source =
      Owner->OpenSourceHandler ? Owner->OpenSourceHandler(FileName, begin) : CreateAudioSourceFromFile(FileName, begin);
  // This is checked before the conversion, while Position and LengthBytes both count in the file's
  // own format.
  if (source && source->Position >= source->LengthBytes) source = nullptr;
  if (source) source = CreateAudioConverter(std::move(source), Owner->Format);
  if (!source) {
    Ended = true;
    return false;
  }
  // The length is measured from BeginTime, not from the possibly later begin, because LengthBytes
  // counts from StartByte even when the item is joined midway. Only an item cut off before its
  // file ends gets a fade-out.
  double length = source->LengthMs - BeginTime;
  double fadeOut = 0;
  if (length > Duration) {
    length = Duration;
    fadeOut = kFadeMs;
  }
  if (!(length > 0)) {
    Ended = true;
    return false;
  }
  Source = std::move(source);
  // The end is rounded as a point on the time line, not as a length, so an item placed exactly at
  // another's end starts on the same byte.
  LengthBytes = Owner->BytesOfMs(TimeLine + length) - StartByte;
  double fadeIn = begin > 0 ? kFadeMs : 0;
  if (fadeIn > 0 || fadeOut > 0) {
    const double from = begin - BeginTime;
    // Each fade gets at most half of what is left to play, so the two never cross: 12 ms leave 6
    // ms for each. An unneeded fade has width 0, and its two points then share one position.
    const double half = (length - from) / 2;
    fadeIn = std::min(fadeIn, half);
    fadeOut = std::min(fadeOut, half);
    const TVolumePoint fades[4] = {{float(from), 0},
                                   {float(from + fadeIn), 1},
                                   {float(length - fadeOut), 1},
                                   {float(length), 0}};
    // The fade is one more list, so it multiplies with the envelopes already added instead of
    // replacing them.
    AddVolumeList(fades, 3, 4);
  }
  return true;
}

void TSourceItem::Close() {
  Source = nullptr;
  Ended = true;
}

bool TSourceItem::WillRender(int64_t P) {
  // Open must come first, since it is what sets LengthBytes.
  if (!Open()) return false;
  return StartByte + LengthBytes - P > 0;
}

// Call it only after WillRender answered true for the same P: Source is used without a check.
void TSourceItem::Render(int16_t* Buffer, int32_t N, int64_t P) {
  uint8_t* out = reinterpret_cast<uint8_t*>(Buffer);
  const int64_t remaining = StartByte + LengthBytes - P;
  const int32_t lead = StartByte > P ? int32_t(std::min<int64_t>(N, StartByte - P)) : 0;
  const int32_t wanted = int32_t(std::min<int64_t>(N - lead, remaining));
  int32_t got = 0;
  // A source may deliver less than asked for, so it is read until the wanted bytes are there or it
  // ends.
  while (got < wanted) {
    const int32_t n = Source->ReadData(TWriteBuffer(out + lead + got, size_t(wanted - got)), wanted - got);
    if (n <= 0) break;
    got += n;
  }
  // The buffer still holds the samples of the item rendered before, so the parts before and after
  // the sound must be cleared.
  std::memset(out, 0, size_t(lead));
  std::memset(out + lead + got, 0, size_t(N - lead - got));
  const int32_t samples = got / 2;
  int16_t* first = Buffer + lead / 2;
  // This is the item-relative position of the first sample: 0 when the item starts inside this
  // block, otherwise P - StartByte.
  const int64_t at = int64_t(lead) + P - StartByte;
  for (const Ref<TVolumeList>& list : VolumeLists) list->Apply(first, samples, at);
}

void TSourceItem::Dispose() {
  Source = nullptr;
  // A list may be held elsewhere and outlive the item, so its plain back pointer is cleared.
  for (Ref<TVolumeList>& list : VolumeLists)
    if (list) list->Item = nullptr;
  VolumeLists.clear();
  VolumeListCount = 0;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TCompositeAudioSource

namespace {

TAudioFormat MixFormat(int32_t SampleRate) {
  TAudioFormat format = kDefaultAudioFormat;
  format.SampleRate = SampleRate;
  return format;
}

}  // namespace

TCompositeAudioSource::TCompositeAudioSource(double DurationMs, double StartMs, int32_t SampleRate)
    : TBlockAudioSource(MixFormat(SampleRate), DurationMs, StartMs) {}

Ref<TCompositeAudioSource> TCompositeAudioSource::Create(double DurationMs, double StartMs, int32_t SampleRate) {
  KvAssert(SampleRate >= 1);
  Ref<TCompositeAudioSource> result = New<TCompositeAudioSource>(DurationMs, StartMs, SampleRate);
  // At 4 bytes per frame a block is 16384 × 4 = 65536 bytes or 32768 samples. Both buffers get
  // their full size here, as DecodeBlock indexes them up to BlockSamples.
  result->BlockBytes = result->BytesPerFrame * kBlockFrames;
  result->BlockSamples = result->BlockBytes * 8 / result->Format.BitsPerSample;
  result->MixBuffer.assign(size_t(result->BlockSamples), 0);
  result->AccBuffer.assign(size_t(result->BlockSamples), 0);
  return result;
}

TSourceItem* TCompositeAudioSource::AddItem(const String& FileName, double TimeLine, double BeginTime,
                                            double Duration) {
  if (BytesOfMs(TimeLine + Duration) <= Position) return nullptr;
  Ref<TSourceItem> item = New<TSourceItem>();
  item->Owner = this;
  item->FileName = FileName;
  item->TimeLine = TimeLine;
  item->BeginTime = BeginTime;
  item->Duration = Duration;
  item->StartByte = BytesOfMs(TimeLine);
  auto at = std::upper_bound(Items.begin(), Items.end(), item->StartByte,
                             [](int64_t v, const Ref<TSourceItem>& i) { return v < i->StartByte; });
  const int32_t index = int32_t(at - Items.begin());
  if (Items.size() == Items.capacity()) Items.reserve(std::max<size_t>(4, Items.size() * 2));
  Items.insert(Items.begin() + index, item);
  ItemCount = int32_t(Items.size());
  // The first StartedCount entries of Items must be exactly those already handed to the active
  // list. An item inserted among them would never be reached by DecodeBlock, and the shifted count
  // would link an active item a second time.
  if (index < StartedCount) {
    item->Next = Active;
    Active = item.Get();
    ++StartedCount;
  }
  return item.Get();
}

int32_t TCompositeAudioSource::DecodeBlock(const uint8_t*& Data) {
  const int64_t p = Position;
  const int64_t e = p + BlockBytes;
  while (StartedCount < ItemCount && Items[size_t(StartedCount)]->StartByte < e) {
    TSourceItem* item = Items[size_t(StartedCount)].Get();
    item->Next = Active;
    Active = item;
    ++StartedCount;
  }
  int32_t rendered = 0;
  // The link points at the pointer leading to the current item, so an exhausted item is unhooked
  // without knowing its predecessor. Closing it frees its source at once, while the item stays in
  // Items.
  TSourceItem** link = &Active;
  while (TSourceItem* item = *link) {
    if (!item->WillRender(p)) {
      *link = item->Next;
      item->Next = nullptr;
      item->Close();
      continue;
    }
    // The first item's samples are saved only when a second one sounds, before Render overwrites
    // them. A block with a single item needs no sum at all.
    if (rendered == 1)
      for (int32_t i = 0; i < BlockSamples; ++i) AccBuffer[size_t(i)] = MixBuffer[size_t(i)];
    item->Render(MixBuffer.data(), BlockBytes, p);
    // Sums are held to 32 bits: however many items sound, none overflows.
    if (rendered >= 1)
      for (int32_t i = 0; i < BlockSamples; ++i)
        AccBuffer[size_t(i)] =
            int32_t(std::clamp<int64_t>(int64_t(AccBuffer[size_t(i)]) + MixBuffer[size_t(i)], INT32_MIN, INT32_MAX));
    ++rendered;
    link = &item->Next;
  }
  // The 16-bit limit comes after the last item: 30000 + 10000 - 20000 gives 20000, where limiting
  // midway would give 12767.
  if (rendered >= 2)
    for (int32_t i = 0; i < BlockSamples; ++i)
      MixBuffer[size_t(i)] = int16_t(std::clamp<int32_t>(AccBuffer[size_t(i)], -32768, 32767));
  else if (rendered == 0)
    std::fill(MixBuffer.begin(), MixBuffer.end(), int16_t(0));
  // The caller gets the mix buffer itself, which the next call overwrites.
  Data = reinterpret_cast<const uint8_t*>(MixBuffer.data());
  return BlockBytes;
}

void TCompositeAudioSource::Dispose() {
  Active = nullptr;
  // Items may be held elsewhere too, so their plain pointers to this source and to each other are
  // cleared before the references go.
  for (Ref<TSourceItem>& item : Items) {
    if (!item) continue;
    item->Next = nullptr;
    item->Owner = nullptr;
    item->Source = nullptr;
  }
  Items.clear();
  ItemCount = 0;
  StartedCount = 0;
  TBlockAudioSource::Dispose();
}
