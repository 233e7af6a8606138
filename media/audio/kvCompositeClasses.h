// Composite-music descriptions: audio files placed on one time line, each
// with the part of the file to play and its volume envelopes. The text form
// is the 36-character marker kCompositeGUID followed by a structured text
// document written as one escaped value; a text that begins with the marker
// is accepted wherever an audio file name is expected.
//
// Document content (decimal integers, times in ms, volumes in thousandths,
// 1000 = unchanged):
//   [Main]  Duration
//   [0], [1], ...  FileName, TimeLine, BeginTime, Duration, FadeCount
//   [Vol_<item>_<envelope>_<point>]  0 = time from the item's start, 1 = volume
//   [MainVolume]  FadeCount, points in [Vol_MainVolume_<envelope>_<point>]
//
// Several descriptions may follow one another in one text; reading joins
// them one after another on the time line.
#pragma once

#include <cstdint>

#include "foundation/lists/kvLists.h"
#include "foundation/runtime/SysObj.h"

// The marker that begins every description.
inline constexpr char16_t kCompositeGUID[] = u"9213AB40-17BB-458F-9C4C-1806F44BEB65";
inline constexpr int32_t kCompositeGUIDLength = 36;

// The most envelopes one item (or the main volume) may declare.
inline constexpr int32_t kMaxCompositeFadeCount = 1000000;
// The most envelopes one Read makes in all: declared counts cost memory
// without any text behind them, so a text cannot ask for more than this.
inline constexpr int64_t kMaxCompositeEnvelopes = 1000000;

// Text is not empty and begins with the marker.
bool IsCompositeDescription(const String& Text);

// One point of an envelope.
class TVolumeItem : public TRefObject {
  KV_CLASS(TVolumeItem)
  int32_t Time = 0;    // ms from the item's start
  int32_t Volume = 0;  // thousandths
};

// One envelope: its points in order.
class TVolumeParams : public TRefObject {
  KV_CLASS(TVolumeParams)
  // Of TVolumeItem, owned; made with the first point (an envelope declared
  // without points costs no list).
  Ref<TList> Points;

  TVolumeItem* AddPoint(int32_t Time, int32_t Volume);
  int32_t PointCount() const { return Points ? Points->Count() : 0; }
  TVolumeItem* Point(int32_t Index) const {
    return Points ? static_cast<TVolumeItem*>(Points->Get(Index)) : nullptr;
  }

 protected:
  void Dispose() override;
};

// Envelopes that multiply.
class TVolumeParamsList : public TRefObject {
  KV_CLASS(TVolumeParamsList)
  TVolumeParamsList();
  Ref<TList> Lists;  // of TVolumeParams, owned

  TVolumeParams* Add();
  int32_t Count() const { return Lists->Count(); }
  TVolumeParams* List(int32_t Index) const { return static_cast<TVolumeParams*>(Lists->Get(Index)); }

 protected:
  void Dispose() override;
};

// One placed file.
class TCompositeItem : public TRefObject {
  KV_CLASS(TCompositeItem)
  TCompositeItem();
  int32_t BeginTime = 0;  // where in the file playing begins
  Ref<TVolumeParamsList> Envelopes;
  String FileName;
  int32_t TimeLine = 0;  // where the item starts on the composition's time line
  int32_t Duration = 0;  // how long it plays

  // Appends an empty envelope.
  TVolumeParams* AddEnvelope();
  // Adds one envelope from a volume text: comma-separated "position:volume"
  // pairs, positions in samples at 44100 per second from the file's start,
  // volumes in 1/65536. Points are made relative to BeginTime, each at least
  // 1 ms after the one before; a point at or past Duration ends the
  // envelope at Duration. Nothing is added for a text without pairs.
  void ParseVolumeText(const String& Text, int32_t ABeginTime);

 protected:
  void Dispose() override;
};

class TCompositeParams : public TRefObject {
  KV_CLASS(TCompositeParams)
  TCompositeParams();
  Ref<TList> Items;  // of TCompositeItem, owned
  int32_t Duration = 0;
  Ref<TVolumeParamsList> MainVolume;  // nil when the description has none

  virtual Ref<TCompositeItem> CreateItem();

  void Clear();
  TCompositeItem* AddItem(const String& FileName, int32_t TimeLine);
  // Removes and frees Item (ignored when it is not one of the items).
  void RemoveItem(TCompositeItem* Item);
  int32_t ItemCount() const { return Items->Count(); }
  TCompositeItem* Item(int32_t Index) const { return static_cast<TCompositeItem*>(Items->Get(Index)); }

  // The description text; empty when the document cannot be written.
  void Write(String& Text);
  // Clears, joins the parts of Text and reads the result. True when the
  // duration is above 0 and at least one item was read.
  bool Read(const String& Text);

 protected:
  void Dispose() override;
};
