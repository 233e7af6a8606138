// The mixing source of composite music: plays time-placed audio files as
// one 16-bit stereo source. Each placed file (an item) is opened when the
// play position reaches it, converted to the mix format, scaled by its
// volume lists (piecewise linear gains over item-relative byte positions)
// and summed with every other sounding item, limited to 16 bits.
//
// Members may be descriptions themselves when the opener recurses; each
// nesting level escapes the inner text once more, so the text doubles per
// level and real nesting stays shallow.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "media/audio/kvAudioSource.h"

// A point of a volume envelope: Time in ms from the item's start, Volume a
// gain (1.0 unchanged).
struct TVolumePoint {
  float Time = 0;
  float Volume = 0;
};
using TVolumeArray = std::vector<TVolumePoint>;

class TSourceItem;
class TCompositeAudioSource;

// Opens a member file (a name or a description) at StartMs; nil when it
// cannot.
using TOpenSourceMethod = TMethod<Ref<TAudioSource>(const String& FileName, double StartMs)>;

class TVolumeList : public TRefObject {
  KV_CLASS(TVolumeList)
  struct TPoint {
    int64_t Position = 0;  // bytes from the item's start
    float Gain = 0;
  };

  TSourceItem* Item = nullptr;
  std::vector<TPoint> Points;  // sorted by Position
  int32_t Count = 0;
  int32_t Cursor = 0;  // the segment found last

  // Scales K interleaved 16-bit samples that start at item-relative byte
  // position P.
  void Apply(int16_t* Samples, int32_t K, int64_t P);
};

class TSourceItem : public TRefObject {
  KV_CLASS(TSourceItem)
  TCompositeAudioSource* Owner = nullptr;
  String FileName;
  double TimeLine = 0;   // ms on the composition's time line
  double BeginTime = 0;  // ms into the file
  double Duration = 0;   // ms played
  Ref<TAudioSource> Source;  // open and converted, or nil
  int64_t StartByte = 0;     // BytesOfMs(TimeLine) in the owner's format
  int64_t LengthBytes = 0;   // how many bytes the item plays
  TSourceItem* Next = nullptr;  // in the owner's active list
  bool Ended = false;           // done or failed: never opened again
  std::vector<Ref<TVolumeList>> VolumeLists;
  int32_t VolumeListCount = 0;

  // A list of the first min(High + 1, MaxCount) points, times converted to
  // item-relative bytes, sorted (equal positions after the existing ones).
  TVolumeList* AddVolumeList(std::span<const TVolumePoint> Points, int32_t High, int32_t MaxCount);

  // Opens the member once (while Source is nil and not Ended); True when
  // it is open.
  bool Open();
  // Frees the source and marks the item Ended.
  void Close();
  // True when the item has bytes for the block starting at P.
  bool WillRender(int64_t P);
  // Writes the item's N bytes of the block starting at P into Buffer.
  void Render(int16_t* Buffer, int32_t N, int64_t P);

 protected:
  void Dispose() override;
};

class TCompositeAudioSource : public TBlockAudioSource {
  KV_CLASS(TCompositeAudioSource)
  static inline constexpr int32_t kBlockFrames = 16384;

  static Ref<TCompositeAudioSource> Create(double DurationMs, double StartMs, int32_t SampleRate);
  TCompositeAudioSource(double DurationMs, double StartMs, int32_t SampleRate);

  std::vector<Ref<TSourceItem>> Items;  // sorted by StartByte, stable
  int32_t ItemCount = 0;
  int32_t StartedCount = 0;  // sorted items moved to the active list
  int32_t BlockBytes = 0;
  int32_t BlockSamples = 0;
  std::vector<int16_t> MixBuffer;
  std::vector<int32_t> AccBuffer;
  TSourceItem* Active = nullptr;
  TOpenSourceMethod OpenSourceHandler;

  // Nil when the item ends at or before the start position.
  TSourceItem* AddItem(const String& FileName, double TimeLine, double BeginTime, double Duration);
  // Always a full block; the source never ends by itself.
  int32_t DecodeBlock(const uint8_t*& Data) override;

 protected:
  void Dispose() override;
};
