/*
 * Compiles the music objects of a show project into two composite descriptions, each a text with a
 * duration. Create reads the slide times and linked items first, since PlaceRun and
 * CollectVideoSounds depend on them. Read has Collect flatten the object tree into one list, in
 * which nil marks the start of a track, and hands the items between marks to PlaceRun; each such
 * run starts at time 0, so tracks sound together. BuildComment, called from Collect, makes the
 * comment text and mixes in the extra items given to Read, a list of the kind CollectVideoSounds
 * returns.
 */
#include "media/soundtrack/MusicConverterUnit.h"

#include <algorithm>
#include <cmath>

#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kvStringUtils.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "media/audio/kvCompositeClasses.h"
#include "playerbase/kvBracedKeys.h"
#include "showdata/loader/GlmEffManager.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmUtils.h"

namespace {

constexpr int32_t kNoLimit = 2147483647;
constexpr char16_t kLoadFromDisk[] = u"LoadFromDisk:";

bool Same(const String& A, const String& B) { return SameTextFolded(A, B); }

String TypeOf(TIniObject* O) { return GetString(O); }

int32_t IntKey(TIniList* L, const char16_t* Key, int32_t Default = 0) { return GetInteger(FindItem(L, Key), Default); }

// The keys an item and a comment share.
struct TItemKeys {
  String FileName;
  int32_t StartTime = 0;
  int32_t Duration = 0;
  int32_t CrossMode = 0;
  int32_t Cross = 0;
  int32_t Pause = 0;
  int32_t FadeIn = 0;
  int32_t FadeOut = 0;
  int32_t Volume = 1000;  // thousandths
  String VolumeParams;

  explicit TItemKeys(TIniList* O) {
    FileName = GetString(FindItem(O, u"FileName"));
    StartTime = IntKey(O, u"StartTime");
    Duration = IntKey(O, u"Duration");
    CrossMode = IntKey(O, u"CrossMode");
    Cross = IntKey(O, u"Cross");
    Pause = IntKey(O, u"Pause");
    FadeIn = IntKey(O, u"FadeIn");
    FadeOut = IntKey(O, u"FadeOut");
    // The project holds percent, so 85 becomes 850 and a missing key 1000. Multiplying as double
    // keeps a huge value from overflowing before it is saturated.
    Volume = SaturateToInt(double(IntKey(O, u"Volume", 100)) * 10);
    VolumeParams = GetString(FindItem(O, u"VolumeParams"));
  }
};

int32_t Clamp32(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }

// The fade envelope of an item of Duration ms at volume V: fade in from 0,
// fade out to 0, or a flat level when only the volume differs.
void AddFadeEnvelope(TCompositeItem* Item, int32_t FadeIn, int32_t FadeOut, int32_t V, int32_t Duration) {
  // Full volume without fades needs no envelope. Otherwise, with FadeIn 1000, FadeOut 2000, V 800
  // and Duration 10000, the points are 0:0, 1000:800, 8000:800 and 10000:0.
  if (FadeIn < 1 && FadeOut < 1 && V == 1000) return;
  TVolumeParams* env = Item->AddEnvelope();
  if (FadeIn >= 1) {
    env->AddPoint(0, 0);
    env->AddPoint(FadeIn, V);
  }
  if (FadeOut >= 1) {
    env->AddPoint(Clamp32(int64_t(Duration) - FadeOut), V);
    env->AddPoint(Duration, 0);
  }
  // No points yet means that neither fade was asked for, so two equal points hold the level from
  // start to end.
  if (V != 1000 && env->PointCount() == 0) {
    env->AddPoint(0, V);
    env->AddPoint(Duration, V);
  }
}

}  // namespace

String SoundCommentFile(TIniList* Comment) {
  String name = GetString(FindItem(Comment, u"FileName"));
  if (Same(name, u"error")) name.clear();
  return name;
}

Ref<TMusicOptionsReader> TMusicOptionsReader::Create(TIniFile* Project, TGLMEffectManager* Sections) {
  Ref<TMusicOptionsReader> R = New<TMusicOptionsReader>();
  R->Project = Project;
  R->Sections = Sections;
  TIniSection* times = Project ? Project->FindSection(u"Times") : nullptr;
  R->SlideCount = std::max(IntKey(times, u"opt_slidescount"), 1);
  R->SlideTimes.assign(size_t(R->SlideCount), 0);
  // Slide 0 stays at 0, and a position below the one before is raised to it: 5000, 3000, 9000 give
  // the times 0, 5000, 5000, 9000.
  for (int32_t k = 1; k < R->SlideCount; ++k)
    R->SlideTimes[size_t(k)] = std::max(GetInteger(FindItemN(times, u"opt_synchpos", k), 0), R->SlideTimes[size_t(k - 1)]);
  if (Project) {
    for (int32_t n = 1; n <= R->SlideCount; ++n) {
      TIniSection* slide = Project->FindSection(u"Slide" + IntToStr(n));
      const String linked = GetString(FindItem(slide, u"LinkedAudio"));
      // Section names count from 1, the stored slide index from 0, so that it can index SlideTimes
      // directly.
      if (!linked.empty()) AddBracedKeys(R->LinkedSlides, n - 1, linked);
    }
  }
  return R;
}

void TMusicOptionsReader::Collect(TIniList* Level, std::vector<TIniObject*>& Items,
                                  const TExtraMusicItems& ExtraItems) {
  bool hadComment = false;
  if (Level) {
    for (TIniObject* o = Level->FirstObject(); o; o = Level->NextObject(o)) {
      const String type = TypeOf(o);
      if (Same(type, u"TMusicTrack")) {
        // Skipping the recursion drops whatever lies below a muted track, and without a mark the
        // track leaves no trace in the list.
        if (GetBool(FindItem(o, u"IsMute"), false)) continue;
        // The mark goes in before the track's own items. An item outside a track has no mark and
        // joins the run that is open at that point.
        Items.push_back(nullptr);  // the track's mark
        Collect(o, Items, ExtraItems);
      } else if (Same(type, u"TMusicItem")) {
        Items.push_back(o);
      } else if (Same(type, u"TMusicOptions")) {
        IsRepeat = GetBool(FindItem(o, u"IsRepeat"), false);
      } else if (Same(type, u"TSoundComment")) {
        BuildComment(o, ExtraItems);
        hadComment = true;
      }
    }
  }
  if (!hadComment) BuildComment(nullptr, ExtraItems);
}

void TMusicOptionsReader::Read(TIniList* MusicObject, const TExtraMusicItems& ExtraItems) {
  std::vector<TIniObject*> list;
  Collect(MusicObject, list, ExtraItems);
  // Marks of empty tracks go: a mark followed by another, and one at the end.
  std::vector<TIniObject*> items;
  // For example nil, nil, A, nil becomes nil, A. The leading mark that remains does no harm,
  // because PlaceRun returns at once for an empty run.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i] && (i + 1 == list.size() || !list[i + 1])) continue;
    items.push_back(list[i]);
  }

  Ref<TCompositeParams> desc = New<TCompositeParams>();
  int64_t longest = 0;
  std::vector<TIniObject*> run;
  for (TIniObject* it : items) {
    if (!it) {
      PlaceRun(desc.Get(), run, longest);
      run.clear();
    } else {
      run.push_back(it);
    }
  }
  // The last run has no mark after it, so it is placed here. Longest has by then the latest end
  // over all runs, not their sum.
  PlaceRun(desc.Get(), run, longest);
  desc->Duration = Clamp32(longest);
  desc->Write(MainText);
  MainDuration = desc->Duration;
}

void TMusicOptionsReader::PlaceRun(TCompositeParams* Desc, const std::vector<TIniObject*>& Run, int64_t& Longest) {
  const size_t n = Run.size();
  if (n == 0) return;
  // Where synced items start, and how far each item may play.
  std::vector<int64_t> sync(n, -1), limit(n, kNoLimit);
  for (size_t k = 0; k < n; ++k) {
    // An item without a link gets -1 and keeps its place after the item before it.
    const int32_t slide = GetIntHashValue(LinkedSlides, GetString(FindItem(Run[k], u"GUID")), -1);
    if (slide < 0 || slide >= SlideCount) continue;
    int64_t s = SlideTimes[size_t(slide)];
    const int32_t mode = IntKey(Run[k], u"CrossMode");
    // The lead-in is taken off the slide's start: with the slide at 20000 and Cross 1500 the item
    // starts at 18500. A pause in mode 1 is added instead.
    if (mode == 0) s = std::max<int64_t>(s - std::max(IntKey(Run[k], u"Cross"), 0), 0);
    if (mode == 1) s += std::max(IntKey(Run[k], u"Pause"), 0);
    sync[k] = s;
  }
  int64_t next = kNoLimit;
  // Going backwards, each item gets the nearest start among the synced items after it. Start times
  // of none, none, 20000 give the limits 20000, 20000, kNoLimit. The limit is stored before the
  // item's own start is taken in, or a synced item would limit itself.
  for (size_t k = n; k-- > 0;) {
    limit[k] = next;
    if (sync[k] >= 0) next = std::min(next, sync[k]);
  }

  int64_t track = 0;
  for (size_t k = 0; k < n; ++k) {
    TItemKeys key(Run[k]);
    const int32_t V = key.Volume;
    // A synced item jumps to its own start, whatever the items before it add up to. Its cross or
    // pause is already part of that start, so the keys are cleared to keep them from counting
    // twice.
    if (sync[k] >= 0) {
      track = sync[k];
      key.CrossMode = 0;
      key.Cross = 0;
      key.Pause = 0;
    }
    int64_t planned = track;
    if (key.CrossMode == 0) planned = track - std::max(key.Cross, 0);
    else if (key.CrossMode == 1) planned = track + std::max(key.Pause, 0);
    // Cuts the item off where the next synced one begins: planned at 15000 with Duration 10000 and
    // a limit of 20000, it plays 5000. An item planned past the limit gets 0. The fades below use
    // the shortened duration, so a fade-out still ends with the item.
    if (planned + key.Duration > limit[k]) key.Duration = Clamp32(std::max<int64_t>(limit[k] - planned, 0));
    if (key.CrossMode == 1 && key.Pause >= 1) track += key.Pause;

    TCompositeItem* item = Desc->AddItem(key.FileName, Clamp32(track));
    item->BeginTime = key.StartTime;
    item->Duration = key.Duration;
    AddFadeEnvelope(item, key.FadeIn, key.FadeOut, V, key.Duration);

    TVolumeParams* cross = nullptr;
    if (key.CrossMode == 0 && key.Cross >= 1) {
      cross = item->AddEnvelope();
      cross->AddPoint(0, 0);
      cross->AddPoint(key.Cross, 1000);
      // At time 0 there is nothing to overlap, so the item fades in without being moved.
      if (track != 0) {
        // The item overlaps the one before.
        track -= key.Cross;
        item->TimeLine = std::max(item->TimeLine - key.Cross, 0);
      }
    }
    // The fade-out comes from the next item's Cross. With a Duration of 10000 and a next Cross of
    // 2000 the level falls from 8000 to 10000, while the next item, moved back by 2000, fades in
    // over the same stretch. A synced next item gets no such fade, as its Cross is ignored when it
    // is placed.
    if (k + 1 < n && sync[k + 1] < 0 && IntKey(Run[k + 1], u"CrossMode") == 0) {
      const int32_t nextCross = IntKey(Run[k + 1], u"Cross");
      if (nextCross >= 1) {
        // Fades out under the next item.
        if (!cross) cross = item->AddEnvelope();
        cross->AddPoint(Clamp32(int64_t(key.Duration) - nextCross), 1000);
        cross->AddPoint(key.Duration, 0);
      }
    }
    if (!key.VolumeParams.empty()) item->ParseVolumeText(key.VolumeParams, key.StartTime);
    track += key.Duration;
    Longest = std::max(Longest, track);
    // A silent item is taken out only after its time has been counted, so the items after it keep
    // their places.
    if (V == 0) Desc->RemoveItem(item);
  }
}

void TMusicOptionsReader::BuildComment(TIniObject* Comment, const TExtraMusicItems& ExtraItems) {
  Ref<TCompositeParams> desc = New<TCompositeParams>();
  int64_t duration = 0;
  if (Comment) {
    const String file = SoundCommentFile(Comment);
    if (!file.empty()) {
      TItemKeys key(Comment);
      const int64_t pause = std::max(key.Pause, 0);
      int64_t len = int64_t(key.Duration) + pause;
      // The cap applies to pause and sound taken together, and not to the extra items below.
      if (CommentLimit > 0 && len > CommentLimit) len = CommentLimit;
      TCompositeItem* item = desc->AddItem(file, Clamp32(pause));
      item->BeginTime = key.StartTime;
      item->Duration = Clamp32(len);
      AddFadeEnvelope(item, key.FadeIn, key.FadeOut, key.Volume, item->Duration);
      if (!key.VolumeParams.empty()) item->ParseVolumeText(key.VolumeParams, key.StartTime);
      duration = len;
    }
  }
  for (const TExtraMusicItem& x : ExtraItems) {
    TCompositeItem* item = desc->AddItem(x.FileName, x.StartGLMTime);
    item->BeginTime = x.StartVideoTime;
    item->Duration = x.Duration;
    // The factor becomes a flat envelope in thousandths: 0.5 gives 500 at both ends.
    if (x.Volume != 1.0f) {
      const int32_t v = RoundToInt(double(x.Volume) * 1000);
      TVolumeParams* env = item->AddEnvelope();
      env->AddPoint(0, v);
      env->AddPoint(x.Duration, v);
    }
    // The text lasts until its latest end: a comment of 8000 with a video sound from 3000 lasting
    // 7000 makes 10000.
    duration = std::max(duration, int64_t(x.StartGLMTime) + x.Duration);
  }
  desc->Duration = Clamp32(duration);
  desc->Write(CommentText);
  CommentDuration = desc->Duration;
}

TExtraMusicItems TMusicOptionsReader::CollectVideoSounds(TIniList* SlideSection) {
  TExtraMusicItems result;
  if (!SlideSection) return result;
  // The slide's number n (1-based) from its section name "Slide" n.
  const String name = SlideSection->GetName();
  int32_t n = 1;
  // "Slide12" gives 12. A name with nothing after the first five characters, or with a number
  // below 1, counts as slide 1.
  if (name.size() > 5) n = std::max(StrToIntDef(name.substr(5), 1), 1);
  TIniSection* times = Project ? Project->FindSection(u"Times") : nullptr;
  const int32_t start = n - 1 < SlideCount ? SlideTimes[size_t(n - 1)]
                                           : std::max(GetInteger(FindItemN(times, u"opt_synchpos", n - 1), 0), 0);
  // The slide stays in view during the transition to the one after it, so that time is added to
  // its length. Index n, counted from 0, is the following slide; after the last slide of a
  // repeating show it is slide 0.
  double effect = 0;
  if (Sections) {
    if (n < SlideCount)
      effect = Sections->GetEffectTime(n);
    else if (Project && Same(ReadString(Project->FindSection(u"Main"), u"opt_repeat", String()), u"repeat"))
      effect = Sections->GetEffectTime(0);
  }
  TIniItem* endItem = FindItemN(times, u"opt_synchpos", n);
  // Without a next position the slide has practically no end. With start 5000, end 12000 and an
  // effect of 1500 the length is 8500.
  const double end = endItem ? std::max(GetInteger(endItem, 0), start) : double(kNoLimit);
  const double length = effect + (end - start);
  std::vector<String> clips;
  CollectVideos(SlideSection, start, length, clips, result);
  return result;
}

void TMusicOptionsReader::CollectVideos(TIniList* Level, int32_t SlideStart, double SlideLength,
                                        std::vector<String>& Clips, TExtraMusicItems& Result) {
  for (TIniObject* o = Level->FirstObject(); o; o = Level->NextObject(o)) {
    const String type = TypeOf(o);
    if (Same(type, u"KeyPoint")) continue;
    if (Same(type, u"Video")) {
      const String guid = GetString(FindItem(o, u"ClipGUID"));
      TIniObject* clip = nullptr;
      if (!guid.empty() && Project) clip = FindVideoClip(Project->FindSection(u"Tracks"), guid);
      // A video that names a clip takes its settings from the clip; without one, or when the clip
      // is not found, the object's own keys are used.
      TIniList* keys = clip ? static_cast<TIniList*>(clip) : o;
      bool sounds = !GetBool(FindItem(keys, u"Mute"), false) && GetFloat(FindItem(keys, u"FPSMultiplier"), 1) == 1;
      if (clip && sounds) {
        const double first = GetClipStartTime(Project, guid);
        // A clip that began before this slide is left out, and one already in Clips is not added
        // again, so several objects showing the same clip give one sound.
        if (first < SlideStart) sounds = false;
        for (const String& c : Clips)
          if (Same(c, guid)) sounds = false;
      }
      String file = GetString(FindItem(keys, u"FileName"));
      if (PathMacroFileExists(file)) {
        String expanded;
        ExpandShowPathMacros(expanded, file);
        file = expanded;
      }
      if (Same(ExtractFileExt(file), u".gif")) sounds = false;
      // The mark is put on after the path macros are expanded, so it stands in front of the final
      // path.
      if (GetBool(FindItem(keys, u"LoadFromDisk"), false)) file = kLoadFromDisk + file;
      if (sounds) {
        TExtraMusicItem x;
        x.FileName = file;
        const double glm = GetFloat(FindItem(keys, u"StartGLMTime"), 0);
        x.StartGLMTime = RoundToInt(glm);
        x.StartVideoTime = RoundToInt(GetFloat(FindItem(keys, u"StartVideoTime"), 0));
        double duration = GetFloat(FindItem(keys, u"Duration"), 0);
        // A video of its own ends with the slide: length 8500 and start 2000 cut a duration of
        // 10000 to 6500. A clip keeps its full duration.
        if (!clip) duration = std::min(duration, SlideLength - glm);
        x.Duration = RoundToInt(duration);
        Result.push_back(x);
        if (clip) Clips.push_back(guid);
      }
    }
    // Children are searched whether or not this object gave a sound. Clips is shared through the
    // recursion, so the check for repeated clips covers all levels.
    CollectVideos(o, SlideStart, SlideLength, Clips, Result);
  }
}
