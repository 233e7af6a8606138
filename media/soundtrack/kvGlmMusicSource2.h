// The soundtrack model: what the soundtrack player plays of a show. One main
// play list (the show's soundtrack as a composite-music description) and, for
// every slide, its times and the sound that belongs to it (its sound comment
// and the sounds of its videos, one description). Every sound is named the
// way the audio player accepts: a file of the show, a "LoadFromDisk:" name
// or a description text.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvLists.h"
#include "foundation/runtime/SysObj.h"
#include "render3d/transitions/kvGlmTypes2.h"

class TGlmSource;

struct TMusicItemInfo {
  String FileName;
  double Start = 0;        // on the play list's time line, ms
  double BeginOffset = 0;  // ms into the sound where playing begins
  double Duration = 0;     // ms
};

class TPlayList : public TRefObject {
  KV_CLASS(TPlayList)
  explicit TPlayList(bool AIsRepeat = false) : IsRepeat(AIsRepeat) {}

  std::vector<TMusicItemInfo> Items;  // capacity 0 → 1 → 8 → doubling
  int32_t Count = 0;
  double TotalLength = 0;  // the latest end of all entries
  bool IsRepeat = false;   // the list starts again after TotalLength

  static Ref<TPlayList> Create(bool IsRepeat) { return New<TPlayList>(IsRepeat); }

  void Clear();
  // Appends a copy; answers its index.
  int32_t AddItem(const TMusicItemInfo& Info);
  // Appends the sound at the current TotalLength.
  int32_t AddFile(const String& FileName, double Duration);
  // Index must not be negative (assertion). Past the end the entries come
  // round again, each round TotalLength later; an empty list answers an
  // empty entry.
  void GetItemAt(int32_t Index, TMusicItemInfo& Info) const;
};

class TSlideMusicInfo : public TRefObject {
  KV_CLASS(TSlideMusicInfo)
  TSlideTiming Timing;
  int32_t NextSlide = 0;  // the following slide's index, 0 for the last
  String SoundFile;       // a description text, empty when the slide has none
  double SoundStart = 0;
  double SoundBegin = 0;  // ms into the sound where it begins
  double SoundLength = 0;
};

class TGlmMusicSource : public TRefObject {
  KV_CLASS(TGlmMusicSource)
  TGlmSource* Show = nullptr;  // not owned
  TIniFile* Project = nullptr;
  bool Enabled = false;
  bool SyncMode = false;  // the main soundtrack follows show time
  bool IsRepeat = false;
  bool NotFullyPlaySound = false;  // a slide's sound stops at the slide's end
  Ref<TList> SlideInfos;           // of TSlideMusicInfo, owned
  Ref<TPlayList> MainPlayList;

  // Show is required (assertion).
  static Ref<TGlmMusicSource> Create(TGlmSource* Show);

  int32_t SlideCount() const { return SlideInfos ? SlideInfos->Count() : 0; }
  TSlideMusicInfo* SlideInfo(int32_t I) const { return static_cast<TSlideMusicInfo*>(SlideInfos->Get(I)); }

 protected:
  void Dispose() override;

 private:
  void Build();
};
