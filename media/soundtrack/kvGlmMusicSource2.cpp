/*
 * Builds the soundtrack data of a show once, in Create: a main play list and one info record per
 * slide with the sound to play and its length. Build reads the project's options through
 * TMusicOptionsReader, and the player then schedules from the results. TPlayList keeps entries on
 * a time line and can be read past its end, each further round shifted by the total length.
 */
#include "media/soundtrack/kvGlmMusicSource2.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvCaseFolding.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "media/soundtrack/MusicConverterUnit.h"
#include "showdata/loader/kvGlmSlideRandom.h"
#include "showdata/loader/kvGlmSource2.h"

// ---------------------------------------------------------------------------
// TPlayList

void TPlayList::Clear() { Count = 0; }

int32_t TPlayList::AddItem(const TMusicItemInfo& Info) {
  // Room grows from 1 to 8 and then doubles, so Items may be longer than the list; only the first
  // Count entries are valid.
  if (size_t(Count) >= Items.size()) Items.resize(Items.empty() ? 1 : Items.size() == 1 ? 8 : Items.size() * 2);
  Items[size_t(Count)] = Info;
  // The latest end, not a sum: entries from 0 to 10000 and from 4000 to 9000 give 10000.
  TotalLength = std::max(TotalLength, Info.Start + Info.Duration);
  return Count++;
}

int32_t TPlayList::AddFile(const String& FileName, double Duration) {
  TMusicItemInfo info;
  info.FileName = FileName;
  // Files follow each other without a gap: after one of 5000 ms the next starts at 5000.
  info.Start = TotalLength;
  info.Duration = Duration;
  return AddItem(info);
}

void TPlayList::GetItemAt(int32_t Index, TMusicItemInfo& Info) const {
  KvAssert(Index >= 0);
  if (Count <= 0) {
    Info = TMusicItemInfo();
    return;
  }
  // With 3 entries and a total of 9000, index 7 is entry 1 moved on by 2 rounds, 18000 ms.
  // IsRepeat is not looked at; Preload bounds the index of a list that doesn't repeat.
  Info = Items[size_t(Index % Count)];
  Info.Start += double(Index / Count) * TotalLength;
}

// ---------------------------------------------------------------------------
// TGlmMusicSource

namespace {

bool HasCommentFile(TIniList* Level) {
  if (!Level) return false;
  for (TIniObject* o = Level->FirstObject(); o; o = Level->NextObject(o)) {
    if (SameTextFolded(GetString(o), u"TSoundComment") && !SoundCommentFile(o).empty()) return true;
    if (HasCommentFile(o)) return true;
  }
  return false;
}

}  // namespace

Ref<TGlmMusicSource> TGlmMusicSource::Create(TGlmSource* Show) {
  KvAssert(Show != nullptr);
  Ref<TGlmMusicSource> S = New<TGlmMusicSource>();
  S->Show = Show;
  S->Project = Show->Project;
  S->Build();
  return S;
}

void TGlmMusicSource::Build() {
  // Both lists are made before the early return, so a disabled soundtrack has empty lists rather
  // than nil ones.
  MainPlayList = TPlayList::Create(false);
  SlideInfos = New<TList>();
  TIniObject* music = Project ? FindObject(Project->FindSection(u"Main"), u"Music") : nullptr;
  if (music && GetBool(FindItem(music, u"music_disable"), false)) {
    Enabled = false;
    return;
  }
  Enabled = true;
  Ref<TMusicOptionsReader> reader = TMusicOptionsReader::Create(Project, Show->EffectManager.Get());
  reader->Read(music, TExtraMusicItems());
  if (reader->MainDuration > 0) MainPlayList->AddFile(reader->MainText, reader->MainDuration);
  IsRepeat = reader->IsRepeat;
  MainPlayList->IsRepeat = IsRepeat;

  TIniSection* main = Project ? Project->FindSection(u"main") : nullptr;
  SyncMode = GetBool(FindItem(main, u"opt_syncmode"), false);
  NotFullyPlaySound = !GetBool(FindItem(main, u"opt_fullyplaysound"), false);

  const int32_t count = Show->SlideCount;
  // Filled for all slides beforehand, because the limit of one slide's sound depends on the slides
  // after it.
  std::vector<bool> hasComment(size_t(std::max(count, 0)), false);
  for (int32_t i = 0; i < count; ++i)
    hasComment[size_t(i)] = HasCommentFile(FindObject(Project ? GetSlideSection(Project, i) : nullptr, u"Music"));
  for (int32_t i = 0; i < count; ++i) {
    Ref<TSlideMusicInfo> info = New<TSlideMusicInfo>();
    Show->GetSlideTiming(i, info->Timing);
    info->NextSlide = i + 1 < count ? i + 1 : 0;
    // Added even for a slide without sound, so the list index stays the slide number; Schedule
    // skips an empty SoundFile.
    SlideInfos->Add(info.Get());
    TSlideMusicInfo* kept = info.Detach();
    TIniSection* section = Project ? GetSlideSection(Project, i) : nullptr;
    KvAssertMsg(section != nullptr, "Slide not Found");
    TIniObject* slideMusic = FindObject(section, u"Music");
    TExtraMusicItems videos = reader->CollectVideoSounds(section);
    if (!slideMusic && videos.empty()) continue;
    double limit;
    if (NotFullyPlaySound) {
      limit = kept->Timing.NextEffectBegin - kept->Timing.Start;
    } else {
      // The sound may run on over following slides until one has its own comment file, or to the
      // last slide. If slide 2 starts at 10000, slide 5 has the next comment and slide 4's
      // NextEffectBegin is 25000, the limit is 15000.
      int32_t last = i + 1;
      while (last < count && !hasComment[size_t(last)]) ++last;
      TSlideTiming t;
      Show->GetSlideTiming(last - 1, t);
      limit = t.NextEffectBegin - kept->Timing.Start;
    }
    Ref<TMusicOptionsReader> slideReader = TMusicOptionsReader::Create(Project, Show->EffectManager.Get());
    slideReader->CommentLimit = TruncToInt(limit);
    slideReader->Read(slideMusic, videos);
    KvAssertMsg(slideReader->CommentDuration >= 0, "Incorrect music time");
    if (slideReader->CommentDuration > 0) {
      kept->SoundFile = slideReader->CommentText;
      kept->SoundLength = slideReader->CommentDuration;
    }
  }
}

void TGlmMusicSource::Dispose() {
  MainPlayList = nullptr;
  // Releases the references that Build detached into the list.
  if (SlideInfos) SlideInfos->FreeItems();
  SlideInfos = nullptr;
  TRefObject::Dispose();
}
