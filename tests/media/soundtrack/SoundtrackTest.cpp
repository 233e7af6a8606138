// The soundtrack description reader and the soundtrack model: projects made
// with the show writer, descriptions read back through the composite reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "media/audio/kvCompositeClasses.h"
#include "media/soundtrack/MusicConverterUnit.h"
#include "media/soundtrack/kvGlmMusicSource2.h"
#include "platform/kernel/text/osText.h"
#include "showdata/loader/GlmEffManager.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSlideRandom.h"
#include "showdata/loader/kvGlmSource2.h"
#include "tools/showwriter/swShow.h"

using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

std::string U(const String& s) { return os::Utf16ToUtf8(s); }

// Passes the project through its text form, so the tests read what a loader would see rather than
// the builder's own nodes. Later changes to the builder do not reach the returned ini. A failed
// load is recorded by EXPECT_TRUE but does not stop the test.
Ref<TIniFile> Load(const ShowBuilder& b) {
  const std::string text = b.Project().ToText(false);
  Ref<TMemoryStream> m = New<TMemoryStream>();
  m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size()), int32_t(text.size()));
  // Writing leaves the position at the end of the data; without the rewind the load would start
  // there and find nothing.
  m->SetPosition(0);
  Ref<TIniFile> ini = TIniFile::Create();
  EXPECT_TRUE(ini->LoadFromStream(m.Get()));
  return ini;
}

TIniObject* MusicOf(TIniFile* Ini) { return FindObject(Ini->FindSection(u"Main"), u"Music"); }

// One placed item as read back: file, place, part and envelope points.
struct Placed {
  std::string file;
  // timeLine is the place within the whole description, begin the offset into the sound file
  // itself. Both are in milliseconds, as is duration.
  int timeLine = 0, begin = 0, duration = 0;
  // One inner list per envelope, holding (time, volume) pairs. Times count from the start of the
  // item, not of the description, and a volume of 1000 is full.
  std::vector<std::vector<std::pair<int, int>>> envelopes;
};

// Parses a description with TCompositeParams and copies it into plain values that EXPECT_EQ can
// compare. Duration, when given, receives the total stored in the description itself, so a test
// can hold it against the total the reader reports.
std::vector<Placed> Items(const String& Text, int* Duration = nullptr) {
  Ref<TCompositeParams> p = New<TCompositeParams>();
  p->Read(Text);
  if (Duration) *Duration = p->Duration;
  std::vector<Placed> out;
  for (int32_t i = 0; i < p->ItemCount(); ++i) {
    TCompositeItem* it = p->Item(i);
    Placed x{U(it->FileName), it->TimeLine, it->BeginTime, it->Duration, {}};
    for (int32_t e = 0; e < it->Envelopes->Count(); ++e) {
      TVolumeParams* v = it->Envelopes->List(e);
      std::vector<std::pair<int, int>> pts;
      for (int32_t k = 0; k < v->PointCount(); ++k) pts.emplace_back(v->Point(k)->Time, v->Point(k)->Volume);
      x.envelopes.push_back(pts);
    }
    out.push_back(x);
  }
  return out;
}

using Env = std::vector<std::pair<int, int>>;

// The main description of a project.
Ref<TMusicOptionsReader> ReadMain(TIniFile* Ini) {
  // The main track needs no effect manager here, so null is passed. The results stay in fields of
  // the reader, which is why the reader is returned and not just its text.
  Ref<TMusicOptionsReader> r = TMusicOptionsReader::Create(Ini, nullptr);
  r->Read(MusicOf(Ini), TExtraMusicItems());
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(SoundtrackReader, CrossFadeOverlapsTheItemBefore) {
  ShowBuilder b;
  IniNode& track = b.AddMusicTrack("T");
  b.AddMusicItem(track, "A", "a.wav", 10000);
  // The cross pulls B back over the end of A: 10000 - 2000 = 8000, and 8000 + 8000 gives the total
  // of 16000.
  b.AddMusicItem(track, "B", "b.wav", 8000).Set("CrossMode", 0).Add("Cross", 2000);
  b.AddSlide(30000);
  Ref<TIniFile> ini = Load(b);
  Ref<TMusicOptionsReader> r = ReadMain(ini.Get());
  int duration = 0;
  std::vector<Placed> items = Items(r->MainText, &duration);
  EXPECT_EQ(r->MainDuration, 16000);
  EXPECT_EQ(duration, 16000);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].file, "a.wav");
  EXPECT_EQ(items[0].timeLine, 0);
  EXPECT_EQ(items[0].duration, 10000);
  ASSERT_EQ(items[0].envelopes.size(), 1u);
  // A falls from full to silent over its last 2000 ms while B rises over its first 2000. On the
  // common time line both ramps cover 8000 to 10000.
  EXPECT_EQ(items[0].envelopes[0], (Env{{8000, 1000}, {10000, 0}}));
  EXPECT_EQ(items[1].timeLine, 8000);
  ASSERT_EQ(items[1].envelopes.size(), 1u);
  EXPECT_EQ(items[1].envelopes[0], (Env{{0, 0}, {2000, 1000}}));
}

TEST(SoundtrackReader, PauseDelaysTheNextItem) {
  ShowBuilder b;
  IniNode& track = b.AddMusicTrack("T");
  b.AddMusicItem(track, "A", "a.wav", 5000);
  // With CrossMode 1 the Pause value applies: B starts at 5000 + 3000 = 8000 and ends at 12000.
  b.AddMusicItem(track, "B", "b.wav", 4000).Set("CrossMode", 1).Add("Pause", 3000);
  b.AddSlide(30000);
  Ref<TIniFile> ini = Load(b);
  Ref<TMusicOptionsReader> r = ReadMain(ini.Get());
  std::vector<Placed> items = Items(r->MainText);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].timeLine, 8000);
  EXPECT_EQ(r->MainDuration, 12000);
}

TEST(SoundtrackReader, LinkedItemStartsWithItsSlideAndCutsTheOneBefore) {
  ShowBuilder b;
  IniNode& track = b.AddMusicTrack("T");
  b.AddMusicItem(track, "A", "a.wav", 30000).Set("FadeOut", 1000);
  IniNode& linked = b.AddMusicItem(track, "B", "b.wav", 10000).Set("CrossMode", 0).Add("Cross", 4000);
  b.AddSlide(20000);
  // The link sits on the slide and names the item by its GUID. Text in front of the GUID, here
  // "{X}", must not prevent the match; the next test links with the bare GUID. The slide starts
  // where the first one ends, at 20000, so B starts at 20000 - 4000 = 16000 and ends at 26000.
  b.AddSlide(40000).section->Add("LinkedAudio", "{X}" + linked.FindKey("GUID")->value());
  Ref<TIniFile> ini = Load(b);
  Ref<TMusicOptionsReader> r = ReadMain(ini.Get());
  std::vector<Placed> items = Items(r->MainText);
  ASSERT_EQ(items.size(), 2u);
  // The cross of the linked item moves it 4000 earlier; its own cross then
  // counts as 0, and the item before neither fades under it nor passes it.
  EXPECT_EQ(items[0].duration, 16000);
  // The fade-out is measured from the cut end and not from the item's full length of 30000: 16000
  // - 1000 = 15000.
  EXPECT_EQ(items[0].envelopes, (std::vector<Env>{{{15000, 1000}, {16000, 0}}}));
  EXPECT_EQ(items[1].timeLine, 16000);
  EXPECT_TRUE(items[1].envelopes.empty());
  EXPECT_EQ(r->MainDuration, 26000);
}

TEST(SoundtrackReader, LinkedItemWithoutCrossStartsAtItsSlide) {
  ShowBuilder b;
  IniNode& track = b.AddMusicTrack("T");
  b.AddMusicItem(track, "A", "a.wav", 30000);
  IniNode& linked = b.AddMusicItem(track, "B", "b.wav", 10000);
  b.AddSlide(20000);
  b.AddSlide(40000).section->Add("LinkedAudio", linked.FindKey("GUID")->value());
  Ref<TIniFile> ini = Load(b);
  std::vector<Placed> items = Items(ReadMain(ini.Get())->MainText);
  ASSERT_EQ(items.size(), 2u);
  // A would play for 30000 but is cut where the linked item begins, at the second slide's start of
  // 20000.
  EXPECT_EQ(items[0].duration, 20000);
  EXPECT_EQ(items[1].timeLine, 20000);
}

TEST(SoundtrackReader, DecreasingSlideTimesReadAsTheLargestSoFar) {
  ShowBuilder b;
  IniNode& track = b.AddMusicTrack("T");
  IniNode& linked = b.AddMusicItem(track, "A", "a.wav", 5000);
  b.AddSlide(20000);
  b.AddSlide(30000);
  b.AddSlide(40000).section->Add("LinkedAudio", linked.FindKey("GUID")->value());
  Ref<TIniFile> ini = Load(b);
  // Changed after loading, so that the second slide's end (15000) lies before the first one's
  // (20000).
  SetInteger(FindItemN(ini->FindSection(u"Times"), u"opt_synchpos", 2), 15000);
  Ref<TMusicOptionsReader> r = ReadMain(ini.Get());
  // These are start times, each taken from the end of the slide before. The third start would be
  // 15000 but is held at the largest value so far, 20000, and the linked item follows it there.
  EXPECT_EQ(r->SlideTimes, (std::vector<int32_t>{0, 20000, 20000}));
  std::vector<Placed> items = Items(r->MainText);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].timeLine, 20000);
}

TEST(SoundtrackReader, TracksRunSideBySide) {
  ShowBuilder b;
  b.AddMusicItem(b.AddMusicTrack("T1"), "A", "a.wav", 30000);
  // Neither the empty track nor the muted one adds an item. The muted 90000 does not lengthen the
  // total either, which is the longest audible track, 45000.
  b.AddMusicTrack("Empty");
  b.AddMusicItem(b.AddMusicTrack("T2"), "B", "b.wav", 45000);
  b.AddMusicItem(b.AddMusicTrack("Muted").Set("IsMute", 1), "C", "c.wav", 90000);
  b.AddSlide(3000);
  Ref<TIniFile> ini = Load(b);
  Ref<TMusicOptionsReader> r = ReadMain(ini.Get());
  std::vector<Placed> items = Items(r->MainText);
  EXPECT_EQ(r->MainDuration, 45000);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].timeLine, 0);
  EXPECT_EQ(items[1].file, "b.wav");
  EXPECT_EQ(items[1].timeLine, 0);
}

TEST(SoundtrackReader, VolumesAndFades) {
  struct Case {
    const char* name;
    int volume, fadeIn, fadeOut;
    // Whether the first item is expected in the description at all.
    bool present;
    std::vector<Env> envelopes;
  };
  // Item volumes are percentages, envelope volumes thousandths: 80 becomes 800. For "fades" the
  // ramp up ends at 1000 and the ramp down starts at 6000 - 2000 = 4000. Full volume without fades
  // needs no envelope, while a constant 50 needs a flat one from 0 to 6000.
  const Case cases[] = {
      {"plain", 100, 0, 0, true, {}},
      {"silent", 0, 0, 0, false, {}},
      {"half", 50, 0, 0, true, {{{0, 500}, {6000, 500}}}},
      {"fades", 80, 1000, 2000, true, {{{0, 0}, {1000, 800}, {4000, 800}, {6000, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowBuilder b;
    IniNode& track = b.AddMusicTrack("T");
    b.AddMusicItem(track, "A", "a.wav", 6000).Set("Volume", c.volume).Set("FadeIn", c.fadeIn).Set("FadeOut", c.fadeOut);
    // A second item shows that a silent first one still takes up its time: B starts at 6000 and
    // the total is 7000 in all cases, even when A is left out of the text.
    b.AddMusicItem(track, "B", "b.wav", 1000);
    b.AddSlide(3000);
    Ref<TIniFile> ini = Load(b);
    Ref<TMusicOptionsReader> r = ReadMain(ini.Get());
    std::vector<Placed> items = Items(r->MainText);
    EXPECT_EQ(r->MainDuration, 7000);
    ASSERT_EQ(items.size(), c.present ? 2u : 1u);
    EXPECT_EQ(items.back().timeLine, 6000);
    if (c.present) {
      EXPECT_EQ(items[0].envelopes, c.envelopes);
    }
  }
}

TEST(SoundtrackReader, RepeatOptionAndNoMusicObject) {
  ShowBuilder b;
  b.AddMusicItem(b.AddMusicTrack("T"), "A", "a.wav", 1000);
  b.Music().FindObject("Options")->Set("IsRepeat", 1);
  b.AddSlide(3000);
  Ref<TIniFile> ini = Load(b);
  EXPECT_TRUE(ReadMain(ini.Get())->IsRepeat);

  // Without an ini and a music object the reader still counts one slide, and its durations stay at
  // 0.
  Ref<TMusicOptionsReader> none = TMusicOptionsReader::Create(nullptr, nullptr);
  none->Read(nullptr, TExtraMusicItems());
  EXPECT_EQ(none->SlideCount, 1);
  EXPECT_EQ(none->MainDuration, 0);
  EXPECT_EQ(none->CommentDuration, 0);
  EXPECT_FALSE(none->IsRepeat);
}

TEST(SoundtrackReader, SoundComments) {
  struct Case {
    const char* name;
    const char* file;
    int pause, duration, limit;
    int expected;  // the comment's duration
  };
  // The pause counts towards the duration: 1500 + 7000 = 8500. A limit of 5000 cuts that to 5000
  // but leaves a comment of 4000 as it is, and a limit of 0 means none. The file name "Error" is
  // treated like an empty one.
  const Case cases[] = {
      {"plain", "note.wav", 0, 7000, 0, 7000},
      {"pause", "note.wav", 1500, 7000, 0, 8500},
      {"limited", "note.wav", 1500, 7000, 5000, 5000},
      {"limit not reached", "note.wav", 0, 4000, 5000, 4000},
      {"error is no file", "Error", 0, 7000, 0, 0},
      {"empty", "", 0, 7000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowBuilder b;
    ShowBuilder::Slide& s = b.AddSlide(10000);
    IniNode& comment = s.section->Object("Music", "TMusic").Object("Comment", "TSoundComment");
    comment.Add("FileName", c.file).Add("Duration", c.duration).Add("Pause", c.pause).Add("StartTime", 250);
    Ref<TIniFile> ini = Load(b);
    Ref<TMusicOptionsReader> r = TMusicOptionsReader::Create(ini.Get(), nullptr);
    // Has to be set before Read, which works out the comment's duration.
    r->CommentLimit = c.limit;
    r->Read(FindObject(GetSlideSection(ini.Get(), 0), u"Music"), TExtraMusicItems());
    EXPECT_EQ(r->CommentDuration, c.expected);
    std::vector<Placed> items = Items(r->CommentText);
    if (c.expected == 0) {
      EXPECT_TRUE(items.empty());
      continue;
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].file, c.file);
    EXPECT_EQ(items[0].timeLine, c.pause);
    EXPECT_EQ(items[0].begin, 250);
    EXPECT_EQ(items[0].duration, c.expected);
  }
}

TEST(SoundtrackReader, CommentWithVideoSounds) {
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(10000);
  s.section->Object("Music", "TMusic")
      .Object("Comment", "TSoundComment")
      .Add("FileName", "note.wav")
      .Add("Duration", 9000)
      .Add("FadeIn", 500);
  Ref<TIniFile> ini = Load(b);
  Ref<TMusicOptionsReader> r = TMusicOptionsReader::Create(ini.Get(), nullptr);
  TExtraMusicItems extra(2);
  // The values are file name, place on the slide, offset into the video, duration and volume. This
  // sound ends at 2000 + 6000 = 8000, the next at 1000 + 1000 = 2000.
  extra[0] = {u"v1.mp4", 2000, 500, 6000, 1.0f};
  extra[1] = {u"v2.mp4", 1000, 0, 1000, 0.25f};
  r->Read(FindObject(GetSlideSection(ini.Get(), 0), u"Music"), extra);
  // The duration is the latest end among the comment (9000) and the videos (8000 and 2000).
  EXPECT_EQ(r->CommentDuration, 9000);
  std::vector<Placed> items = Items(r->CommentText);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].envelopes, (std::vector<Env>{{{0, 0}, {500, 1000}}}));
  EXPECT_EQ(items[1].file, "v1.mp4");
  EXPECT_EQ(items[1].timeLine, 2000);
  EXPECT_EQ(items[1].begin, 500);
  EXPECT_TRUE(items[1].envelopes.empty());
  // A video volume of 0.25 becomes a flat envelope at 250, whereas the full volume of the first
  // video needs no envelope.
  EXPECT_EQ(items[2].envelopes, (std::vector<Env>{{{0, 250}, {1000, 250}}}));

  // Without a comment object the videos alone make the description.
  r->Read(nullptr, extra);
  EXPECT_EQ(r->CommentDuration, 8000);
  // Two items and not five: a second Read on the same reader replaces the earlier description
  // instead of adding to it.
  EXPECT_EQ(Items(r->CommentText).size(), 2u);
}

// ---------------------------------------------------------------------------
// Video sounds of a slide.

namespace {

// Slides of 8000 ms each with 1000 ms transitions: slide 1 lasts 9000 ms
// with the transition after it.
ShowBuilder TwoSlides() {
  ShowBuilder b;
  b.Effects().Set("time", 1000);
  b.AddEffectDefinition("Fade", "dissolve", 2, true);
  for (int64_t end : {8000, 16000}) b.AddSlide(end, "Fade").effect->Set("time", 1000);
  return b;
}

// The objects needed to collect video sounds, built in order: the effect manager needs the ini,
// and the reader needs both. Holding them as Refs keeps all three alive as long as the fixture.
struct Videos {
  Ref<TIniFile> Ini;
  Ref<TGLMEffectManager> Effects;
  Ref<TMusicOptionsReader> Reader;
  explicit Videos(const ShowBuilder& b) : Ini(Load(b)) {
    Effects = TGLMEffectManager::Create(Ini.Get(), 640, 360);
    Reader = TMusicOptionsReader::Create(Ini.Get(), Effects.Get());
  }
  // Slide counts from 0. The sounds are collected straight from the slide's section, without a
  // Read before it.
  TExtraMusicItems Of(int32_t Slide) { return Reader->CollectVideoSounds(GetSlideSection(Ini.Get(), Slide)); }
};

}  // namespace

TEST(SoundtrackReader, VideoSoundsOfASlide) {
  ShowBuilder b = TwoSlides();
  IniNode& root = *b.slides()[0].root;
  // The slide lasts 8000 plus the 1000 of the transition after it. A video starting at 4000 can
  // therefore sound for 9000 - 4000 = 5000 of its 10000.
  b.AddVideo(root, "Long", "long.mp4", 10000).Set("StartGLMTime", 4000).Set("StartVideoTime", 1500);
  b.AddVideo(root, "Muted", "m.mp4", 1000).Set("Mute", 1);
  // A video played at another speed gives no sound.
  b.AddVideo(root, "Fast", "f.mp4", 1000).Set("FPSMultiplier", 2);
  // The capitals check that the extension is compared without regard to case; a GIF has no sound
  // to collect.
  b.AddVideo(root, "Gif", "anim.GIF", 1000);
  b.AddVideo(root, "Disk", "disk.mp4", 2000).Add("LoadFromDisk", 1);
  IniNode& keyed = b.AddVideo(root, "Keyed", "k.mp4", 1000);
  // A video nested under a key point of another video is not collected, though the video that owns
  // the key point is.
  b.AddVideo(b.AddKeyPoint(keyed, "K", 500), "Hidden", "h.mp4", 1000);
  Videos v(b);
  // The expected 5000 below rests on this transition time, so the test stops here if the effect
  // was not read.
  ASSERT_EQ(v.Effects->GetEffectTime(1), 1000);
  TExtraMusicItems x = v.Of(0);
  ASSERT_EQ(x.size(), 3u);
  EXPECT_EQ(U(x[0].FileName), "long.mp4");
  EXPECT_EQ(x[0].StartGLMTime, 4000);
  EXPECT_EQ(x[0].StartVideoTime, 1500);
  EXPECT_EQ(x[0].Duration, 5000);
  EXPECT_EQ(x[0].Volume, 1.0f);
  EXPECT_EQ(U(x[1].FileName), "LoadFromDisk:disk.mp4");
  EXPECT_EQ(U(x[2].FileName), "k.mp4");
}

TEST(SoundtrackReader, LastSlideLengthFollowsTheRepeatOption) {
  for (const char* repeat : {"repeat", "close"}) {
    SCOPED_TRACE(repeat);
    ShowBuilder b = TwoSlides();
    b.Main().Set("opt_repeat", repeat);
    // The video runs past the slide's end in both cases. When the show repeats, the last slide
    // also has a transition after it: 8000 + 1000 - 2000 = 7000. When it closes there is none:
    // 8000 - 2000 = 6000.
    b.AddVideo(*b.slides()[1].root, "V", "v.mp4", 20000).Set("StartGLMTime", 2000);
    Videos v(b);
    TExtraMusicItems x = v.Of(1);
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].Duration, std::string(repeat) == "repeat" ? 7000 : 6000);
  }
}

TEST(SoundtrackReader, ClipSoundsOnlyOnTheSlideThatFirstShowsIt) {
  ShowBuilder b = TwoSlides();
  IniNode& clip = b.AddVideoClip("Clip", "clip.mp4", 20000, 0);
  const std::string guid = clip.FindKey("ClipGUID")->value();
  clip.Set("StartVideoTime", 700);
  // A video with a ClipGUID takes file, offset and length from the clip, so its own name and its
  // length of 100 must not show up in the result. The second reference on the same slide must not
  // add a second sound.
  b.AddVideo(*b.slides()[0].root, "V1", "ignored.mp4", 100).Add("ClipGUID", guid);
  b.AddVideo(*b.slides()[0].root, "V1again", "ignored.mp4", 100).Add("ClipGUID", guid);
  b.AddVideo(*b.slides()[1].root, "V2", "ignored.mp4", 100).Add("ClipGUID", guid);
  Videos v(b);
  TExtraMusicItems first = v.Of(0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(U(first[0].FileName), "clip.mp4");
  EXPECT_EQ(first[0].StartVideoTime, 700);
  EXPECT_EQ(first[0].Duration, 20000);  // a clip's length is not cut to the slide
  EXPECT_TRUE(v.Of(1).empty());
}

// ---------------------------------------------------------------------------
// The model.

TEST(SoundtrackModel, PlayListRepeatsItsEntries) {
  Ref<TPlayList> list = TPlayList::Create(true);
  TMusicItemInfo info;
  // An empty list accepts an index and returns an empty entry. It must not divide by its count of
  // 0 or throw.
  list->GetItemAt(5, info);
  EXPECT_TRUE(info.FileName.empty());
  EXPECT_EQ(info.Duration, 0);
  EXPECT_EQ(list->AddFile(u"a", 3000), 0);
  EXPECT_EQ(list->AddFile(u"b", 5000), 1);
  EXPECT_EQ(list->TotalLength, 8000);
  // Indexes run on through the repeats: 3 is the second entry of the second pass. Its start is one
  // full pass plus the entry before it, 8000 + 3000 = 11000.
  list->GetItemAt(3, info);
  EXPECT_EQ(U(info.FileName), "b");
  EXPECT_EQ(info.Start, 11000);
  EXPECT_EQ(info.Duration, 5000);
  EXPECT_THROW(list->GetItemAt(-1, info), EAssertionFailed);
  list->Clear();
  EXPECT_EQ(list->Count, 0);
}

namespace {

// Builds the whole chain from a project: ini, file accessor, show source and music source. The
// music source is complete once created, so everything a test needs must be in the builder before
// this.
struct Model {
  Ref<TIniFile> Ini;
  Ref<TFileAccessor> Accessor;
  Ref<TGlmSource> Show;
  Ref<TGlmMusicSource> Music;
  explicit Model(const ShowBuilder& b) : Ini(Load(b)) {
    Accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
    Show = TGlmSource::Create(Accessor.Get(), Ini.Get(), false);
    Music = TGlmMusicSource::Create(Show.Get());
  }
};

// Gives a slide a sound comment and returns its node for further keys. Slide counts from 0 and
// must already have been added, as it indexes the builder's slides directly.
IniNode& AddComment(ShowBuilder& b, size_t Slide, const char* File, int64_t Duration) {
  return b.slides()[Slide]
      .section->Object("Music", "TMusic")
      .Object("Comment", "TSoundComment")
      .Add("FileName", File)
      .Add("Duration", Duration);
}

}  // namespace

TEST(SoundtrackModel, MainListAndOptions) {
  ShowBuilder b;
  b.AddMusicItem(b.AddMusicTrack("T"), "A", "a.wav", 9000);
  b.Music().FindObject("Options")->Set("IsRepeat", 1);
  b.Main().Add("opt_syncmode", 1).Add("opt_fullyplaysound", 1);
  b.AddSlide(3000);
  Model m(b);
  EXPECT_TRUE(m.Music->Enabled);
  EXPECT_TRUE(m.Music->SyncMode);
  // The model keeps the option the other way round: opt_fullyplaysound set to 1 reads as
  // NotFullyPlaySound false.
  EXPECT_FALSE(m.Music->NotFullyPlaySound);
  EXPECT_TRUE(m.Music->IsRepeat);
  ASSERT_EQ(m.Music->MainPlayList->Count, 1);
  EXPECT_TRUE(m.Music->MainPlayList->IsRepeat);
  EXPECT_EQ(m.Music->MainPlayList->TotalLength, 9000);
  // The whole main soundtrack is a single play list entry. Its FileName holds the description text
  // instead of a path, and its length is the description's total.
  EXPECT_TRUE(IsCompositeDescription(m.Music->MainPlayList->Items[0].FileName));
  ASSERT_EQ(m.Music->SlideCount(), 1);
  EXPECT_TRUE(m.Music->SlideInfo(0)->SoundFile.empty());
}

TEST(SoundtrackModel, DisabledMusicBuildsNothing) {
  ShowBuilder b;
  b.AddMusicItem(b.AddMusicTrack("T"), "A", "a.wav", 9000);
  b.Music().Set("music_disable", 1);
  b.AddSlide(3000);
  AddComment(b, 0, "note.wav", 1000);
  Model m(b);
  EXPECT_FALSE(m.Music->Enabled);
  // Disabling the music also drops the slide sounds, so the slide and its comment leave no entry.
  EXPECT_EQ(m.Music->SlideCount(), 0);
  EXPECT_EQ(m.Music->MainPlayList->Count, 0);
}

TEST(SoundtrackModel, NoMusicObjectStillHasSlideSounds) {
  ShowBuilder b;
  b.AddSlide(3000);
  b.AddSlide(6000);
  AddComment(b, 1, "note.wav", 1000);
  Model m(b);
  EXPECT_TRUE(m.Music->Enabled);
  EXPECT_EQ(m.Music->MainPlayList->Count, 0);
  ASSERT_EQ(m.Music->SlideCount(), 2);
  EXPECT_TRUE(m.Music->SlideInfo(0)->SoundFile.empty());
  EXPECT_EQ(m.Music->SlideInfo(0)->NextSlide, 1);
  EXPECT_EQ(m.Music->SlideInfo(1)->SoundLength, 1000);
  // The last slide leads back to the first.
  EXPECT_EQ(m.Music->SlideInfo(1)->NextSlide, 0);
  EXPECT_EQ(m.Music->SlideInfo(1)->Timing.Start, 3000);
}

TEST(SoundtrackModel, SlideSoundLimits) {
  // Slides end at 3000, 6000, 9000, 12000; slide 1 has a long comment, slide
  // 3 the next comment with a file (slide 2's is "Error").
  for (bool fully : {false, true}) {
    SCOPED_TRACE(fully ? "fully played" : "cut at the slide's end");
    ShowBuilder b;
    if (fully) b.Main().Add("opt_fullyplaysound", 1);
    for (int64_t end : {3000, 6000, 9000, 12000}) b.AddSlide(end);
    AddComment(b, 0, "one.wav", 60000);
    AddComment(b, 1, "Error", 60000);
    AddComment(b, 2, "three.wav", 60000);
    Model m(b);
    // A fully played sound may run on until the next slide that has a sound file. Slide 2's
    // "Error" does not count, so the first comment gets everything up to slide 3, 6000. Otherwise
    // it ends with its own slide at 3000.
    EXPECT_EQ(m.Music->SlideInfo(0)->SoundLength, fully ? 6000 : 3000);
    EXPECT_TRUE(m.Music->SlideInfo(1)->SoundFile.empty());
    // No later slide has a sound, so when fully played this one runs to the end of the show: 12000
    // - 6000 = 6000.
    EXPECT_EQ(m.Music->SlideInfo(2)->SoundLength, fully ? 6000 : 3000);
  }
}

TEST(SoundtrackModel, BrokenProjectsFailWithTheirMessage) {
  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case& c : {Case{"missing slide", "Slide not Found"}, Case{"negative length", "Incorrect music time"}}) {
    SCOPED_TRACE(c.name);
    ShowBuilder b;
    b.AddSlide(3000);
    AddComment(b, 0, "note.wav", std::string(c.name) == "negative length" ? -5000 : 1000);
    Ref<TIniFile> ini = Load(b);
    if (std::string(c.name) == "missing slide") {
      TIniSection* times = ini->FindSection(u"Times");
      // The Times section now announces a second slide ending at 6000, but the project holds no
      // section for it.
      SetInteger(FindItem(times, u"opt_slidescount"), 2);
      WriteString(times, u"opt_synchpos2", u"6000");
    }
    Ref<TFileAccessor> accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
    // Created outside the try block, so the caught assertion can come only from building the music
    // source.
    Ref<TGlmSource> show = TGlmSource::Create(accessor.Get(), ini.Get(), false);
    try {
      TGlmMusicSource::Create(show.Get());
      // Reached only when the broken project was accepted without an exception.
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}
