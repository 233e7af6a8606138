// Composite music: reading and writing descriptions (joined parts, broken
// envelopes and counts), volume texts, and the mixing source on members
// made from the show writer's raw WAV form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "foundation/strings/kvUTF8.h"
#include "media/audio/kvAudioSource.h"
#include "media/audio/kvCompositeAudioSource.h"
#include "media/audio/kvCompositeClasses.h"
#include "media/audio/kvMusic.h"
#include "showdata/container/kvGlmUnpack.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TempFolder.h"
#include "tests/media/AudioTestUtils.h"
#include "tools/showwriter/swComposite.h"
#include "tools/showwriter/swMedia.h"

namespace {

using showwriter::Bytes;

// Lets the cases build their texts as plain UTF-8 std::string and concatenate them before
// conversion, since the readers under test take wide strings.
String W(const std::string& S) {
  String r;
  Utf8ToWide(r, S);
  return r;
}

// The 36-character marker that opens a description. Joined descriptions repeat it before each
// part, so most texts below are built as marker plus part, once or several times.
const String kGUID = W("9213AB40-17BB-458F-9C4C-1806F44BEB65");

// A document in the escaped one-line form: the lines joined by backslash "n".
String Doc(std::initializer_list<std::string> Lines) {
  // The two characters backslash and n are appended, not a real line break, and the last line gets
  // them too. Text from Doc() can therefore be followed directly by kGUID and another part.
  std::string s;
  for (const std::string& line : Lines) s += line + "\\n";
  return W(s);
}

// Document A: duration 5000, one item at 0. Document B: duration 3000, one
// item at 1000 with one envelope.
String DocA() { return Doc({"[Main]", "Duration=5000", "[0]", "FileName=a.wav", "TimeLine=0", "Duration=5000"}); }
// BeginTime and the single envelope point let the tests check that joining moves an item's
// TimeLine but leaves its BeginTime and point times as written.
String DocB() {
  return Doc({"[Main]", "Duration=3000", "[0]", "FileName=b.wav", "TimeLine=1000", "BeginTime=7", "Duration=2000",
              "FadeCount=1", "[Vol_0_0_0]", "0=10", "1=900"});
}

using TPoints = std::vector<std::pair<int32_t, int32_t>>;

// Flattens an envelope into (time in ms, volume in thousandths) pairs, so a whole envelope is
// compared in one EXPECT_EQ and a wrong point count fails as well.
TPoints PointsOf(TVolumeParams* Envelope) {
  TPoints r;
  for (int32_t i = 0; i < Envelope->PointCount(); ++i)
    r.emplace_back(Envelope->Point(i)->Time, Envelope->Point(i)->Volume);
  return r;
}

// ---------------------------------------------------------------------------
// Reading

struct ReadCase {
  const char* name;
  String text;
  // The expected result of Read(). It stays true when only a later item or part is bad, because
  // what was read before that point is kept.
  bool ok;
  // Runs on the parameters after Read(). Refused texts leave it null, and the loop then checks the
  // return value alone.
  std::function<void(TCompositeParams*)> check;
};

// The cases fix how far damage reaches: a bad envelope point ends its envelope, a bad item ends
// the items, and a part that does not parse drops out, while the rest of the description still
// reads as valid.
TEST(CompositeDescription, ReadCases) {
  // A minimal valid item to put in front of a broken one, so that Read() still succeeds and an
  // item count of 1 shows where reading stopped.
  const std::string okItem = "[0]\\nFileName=a.wav\\nDuration=100\\n";
  const std::vector<ReadCase> cases = {
      {"two parts join", kGUID + DocA() + kGUID + DocB(), true,
       [](TCompositeParams* p) {
         // Durations of joined parts add up: 5000 + 3000.
         EXPECT_EQ(p->Duration, 8000);
         ASSERT_EQ(p->ItemCount(), 2);
         EXPECT_EQ(p->Item(0)->TimeLine, 0);
         // A later part's items are shifted by the duration gathered so far: 5000 from document A
         // plus the item's own 1000 gives 6000.
         EXPECT_EQ(p->Item(1)->TimeLine, 6000);
         EXPECT_EQ(p->Item(1)->FileName, u"b.wav");
         EXPECT_EQ(p->Item(1)->BeginTime, 7);
         EXPECT_EQ(p->Item(0)->Envelopes->Count(), 0);
         ASSERT_EQ(p->Item(1)->Envelopes->Count(), 1);
         EXPECT_EQ(PointsOf(p->Item(1)->Envelopes->List(0)), (TPoints{{10, 900}}));
       }},
      {"main volumes: the later part wins where both wrote",
       kGUID +
           Doc({"[Main]", "Duration=100", "[0]", "FileName=a", "[MainVolume]", "FadeCount=1", "[Vol_MainVolume_0_0]",
                "0=0", "1=500", "[Vol_MainVolume_0_1]", "0=100", "1=600"}) +
           kGUID +
           Doc({"[Main]", "Duration=100", "[0]", "FileName=b", "[MainVolume]", "FadeCount=1", "[Vol_MainVolume_0_0]",
                "0=10", "1=900"}),
       true,
       [](TCompositeParams* p) {
         // Both parts number their item [0], yet they stay two items; the numbering is local to a
         // part.
         EXPECT_EQ(p->ItemCount(), 2);
         ASSERT_TRUE(p->MainVolume);
         ASSERT_EQ(p->MainVolume->Count(), 1);
         // The main volumes merge point by point. Point 0 is in both parts and takes the later
         // 10/900, while point 1 is in the first part alone and keeps 100/600.
         EXPECT_EQ(PointsOf(p->MainVolume->List(0)), (TPoints{{10, 900}, {100, 600}}));
       }},
      {"a middle part that does not parse adds nothing",
       kGUID + DocA() + kGUID + W("[Main]\\nDuration=9000\\n[0]\\nFileName=x\\q") + kGUID + DocB(), true,
       [](TCompositeParams* p) {
         // The middle part's 9000 is left out of the sum, and so it does not push document B's
         // item back either: 5000 + 1000 is still 6000 below.
         EXPECT_EQ(p->Duration, 8000);
         ASSERT_EQ(p->ItemCount(), 2);
         EXPECT_EQ(p->Item(1)->FileName, u"b.wav");
         EXPECT_EQ(p->Item(1)->TimeLine, 6000);
       }},
      {"declared envelopes without points are empty",
       kGUID + Doc({"[Main]", "Duration=100", "[0]", "FileName=a", "FadeCount=2", "[Vol_0_0_0]", "0=0", "1=1000",
                    "[Vol_0_0_1]", "0=50", "1=0"}),
       true,
       [](TCompositeParams* p) {
         ASSERT_EQ(p->ItemCount(), 1);
         // The count comes from FadeCount, not from the sections found, so the second envelope
         // exists although the text has no points for it.
         ASSERT_EQ(p->Item(0)->Envelopes->Count(), 2);
         EXPECT_EQ(PointsOf(p->Item(0)->Envelopes->List(0)), (TPoints{{0, 1000}, {50, 0}}));
         EXPECT_EQ(p->Item(0)->Envelopes->List(1)->PointCount(), 0);
         // Without a [MainVolume] section the list stays null, which differs from a list that is
         // present but empty.
         EXPECT_FALSE(p->MainVolume);
       }},
      {"FadeCount -1 stops at the item",
       kGUID + W("[Main]\\nDuration=100\\n" + okItem + "[1]\\nFileName=b\\nFadeCount=-1\\n[2]\\nFileName=c\\n"),
       true, [](TCompositeParams* p) { EXPECT_EQ(p->ItemCount(), 1); }},
      {"FadeCount 1000001 stops at the item",
       kGUID + W("[Main]\\nDuration=100\\n" + okItem + "[1]\\nFileName=b\\nFadeCount=1000001\\n"), true,
       [](TCompositeParams* p) { EXPECT_EQ(p->ItemCount(), 1); }},
      {"a point without volume ends the envelope",
       kGUID + Doc({"[Main]", "Duration=100", "[0]", "FileName=a", "FadeCount=1", "[Vol_0_0_0]", "0=0", "1=1",
                    "[Vol_0_0_1]", "0=1", "1=2", "[Vol_0_0_2]", "0=2", "[Vol_0_0_3]", "0=3", "1=4"}),
       true, [](TCompositeParams* p) { EXPECT_EQ(PointsOf(p->Item(0)->Envelopes->List(0)), (TPoints{{0, 1}, {1, 2}})); }},
      {"a negative volume ends the envelope",
       kGUID + Doc({"[Main]", "Duration=100", "[0]", "FileName=a", "FadeCount=1", "[Vol_0_0_0]", "0=0", "1=1",
                    "[Vol_0_0_1]", "0=1", "1=2", "[Vol_0_0_2]", "0=2", "1=-5", "[Vol_0_0_3]", "0=3", "1=4"}),
       true, [](TCompositeParams* p) { EXPECT_EQ(PointsOf(p->Item(0)->Envelopes->List(0)), (TPoints{{0, 1}, {1, 2}})); }},
      {"an item without a file name ends the list",
       kGUID + W("[Main]\\nDuration=100\\n" + okItem + "[1]\\nTimeLine=5\\n[2]\\nFileName=c\\n"), true,
       [](TCompositeParams* p) { EXPECT_EQ(p->ItemCount(), 1); }},
      {"duration 0", kGUID + W("[Main]\\nDuration=0\\n" + okItem), false, nullptr},
      {"no item", kGUID + Doc({"[Main]", "Duration=100"}), false, nullptr},
      {"not a description", W("[Main]\\nDuration=100\\n" + okItem), false, nullptr},
      {"a huge item number after a gap is ignored",
       kGUID + W("[Main]\\nDuration=100\\n" + okItem + "[999999999]\\nFileName=z\\n") + kGUID + DocB(), true,
       [](TCompositeParams* p) {
         // Item numbers are followed without gaps, so [999999999] is not reached after [0]. The
         // second item comes from document B, at 100 + 1000 = 1100.
         ASSERT_EQ(p->ItemCount(), 2);
         EXPECT_EQ(p->Item(1)->FileName, u"b.wav");
         EXPECT_EQ(p->Item(1)->TimeLine, 1100);
       }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TCompositeParams> params = New<TCompositeParams>();
    EXPECT_EQ(params->Read(c.text), c.ok);
    if (c.check) c.check(params.Get());
  }
}

// Declared envelope counts cost memory without text behind them: one text
// cannot ask for more than the budget in all.
TEST(CompositeDescription, EnvelopeBudgetEndsTheItems) {
  // Each of the three items declares the largest count a single item may have, with no points
  // behind it. The first uses up the shared budget, so the second ends the list and one item
  // remains, while Read() still succeeds.
  std::string text = "[Main]\\nDuration=100\\n";
  for (int i = 0; i < 3; ++i)
    text += "[" + std::to_string(i) + "]\\nFileName=f\\nFadeCount=" + std::to_string(kMaxCompositeFadeCount) + "\\n";
  Ref<TCompositeParams> params = New<TCompositeParams>();
  EXPECT_TRUE(params->Read(kGUID + W(text)));
  EXPECT_EQ(params->ItemCount(), 1);
}

// A description is a show text: its parts together stay within the show
// texts' line ceiling (lowered to 100 here), or it is refused whole, the log
// saying why once.
TEST(CompositeDescription, PartsPastTheLineCeilingAreRefusedWhole) {
  // The value handed back is kept and set again at the end of the test, because the ceiling is
  // shared by all readers of show texts and not tied to one object.
  const int32_t lines = SetMaxShowTextLines(100);
  // Builds a part of exactly Lines lines. The fixed text has five, so the filler loop starts at 5:
  // part(101) adds 96 filler lines.
  auto part = [](int Lines) {
    std::string text = "[Main]\\nDuration=100\\n[0]\\nFileName=a.wav\\nDuration=100\\n";
    for (int i = 5; i < Lines; ++i) text += "a=1\\n";
    return kGUID + W(text);
  };
  // The parts are counted together: 60 + 60 = 120 is over the ceiling of 100 although each part
  // alone would fit, and 45 + 45 = 90 is within it.
  const struct {
    const char* what;
    String text;
    bool ok;
  } cases[] = {
      {"one part past", part(101), false},
      {"two parts past together", part(60) + part(60), false},
      {"two parts within", part(45) + part(45), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Created before Read() and anew for each case, so the lines checked afterwards belong to this
    // one read.
    testlog::LogCapture log;
    Ref<TCompositeParams> params = New<TCompositeParams>();
    EXPECT_EQ(params->Read(c.text), c.ok);
    const std::vector<String> logged = testlog::LoggedLines();
    if (c.ok) {
      // Both parts contributed their single item.
      EXPECT_EQ(params->ItemCount(), 2);
      EXPECT_TRUE(logged.empty());
      continue;
    }
    // Nothing of the first part is kept, even where that part alone was within the ceiling.
    EXPECT_EQ(params->ItemCount(), 0);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(u"Composite music refused: the composite-music description has more than 100 lines"),
              String::npos);
  }
  SetMaxShowTextLines(lines);
}

// Writes parameters built in memory and reads them back into a second object, using values that a
// careless writer or reader would lose: escapes, an empty envelope, a negative time, a removed
// item and a name that looks like a new part.
TEST(CompositeDescription, WriteReadRoundTrip) {
  Ref<TCompositeParams> params = New<TCompositeParams>();
  params->Duration = 12345;
  // The name holds a backslash directly followed by n. Written without escaping, it would read
  // back as a line break and cut the name short; the accented letter checks a character outside
  // ASCII.
  TCompositeItem* a = params->AddItem(u"a \u00e9\\name.wav", 0);
  a->BeginTime = 250;
  a->Duration = 4000;
  TVolumeParams* e = a->AddEnvelope();
  e->AddPoint(0, 0);
  e->AddPoint(10, 1000);
  // Near the top of the int32_t range (2147483647), far above the 1000 that stands for full
  // volume. Descriptions carry such volumes unclamped; clipping is left to the mixer.
  e->AddPoint(3990, 2000000000);
  // An envelope without points has no section of its own, so it survives the round trip through
  // the declared count alone.
  a->AddEnvelope();
  TCompositeItem* b = params->AddItem(kGUID + u"nested", -300);
  b->Duration = 100;
  TCompositeItem* gone = params->AddItem(u"gone", 1);
  // A removed item must leave no trace in the text, and the remaining items must be numbered
  // without a gap, or the reader would stop early.
  params->RemoveItem(gone);
  String text;
  params->Write(text);
  ASSERT_TRUE(IsCompositeDescription(text));

  Ref<TCompositeParams> back = New<TCompositeParams>();
  ASSERT_TRUE(back->Read(text));
  EXPECT_EQ(back->Duration, 12345);
  ASSERT_EQ(back->ItemCount(), 2);
  EXPECT_EQ(back->Item(0)->FileName, a->FileName);
  EXPECT_EQ(back->Item(0)->BeginTime, 250);
  EXPECT_EQ(back->Item(0)->Duration, 4000);
  ASSERT_EQ(back->Item(0)->Envelopes->Count(), 2);
  EXPECT_EQ(PointsOf(back->Item(0)->Envelopes->List(0)), (TPoints{{0, 0}, {10, 1000}, {3990, 2000000000}}));
  EXPECT_EQ(back->Item(0)->Envelopes->List(1)->PointCount(), 0);
  // A file name holding the marker stays inside its item.
  EXPECT_EQ(back->Item(1)->FileName, kGUID + u"nested");
  EXPECT_EQ(back->Item(1)->TimeLine, -300);
  EXPECT_FALSE(back->MainVolume);
  // A null main volume writes no section at all, which is why it reads back as null and not as an
  // empty list.
  EXPECT_EQ(text.find(u"MainVolume"), String::npos);

  // The second pass writes the same parameters with a main volume and reads them into the object
  // that was already filled, where MainVolume was null until now.
  params->MainVolume = New<TVolumeParamsList>();
  params->MainVolume->Add()->AddPoint(5, 700);
  params->Write(text);
  ASSERT_TRUE(back->Read(text));
  ASSERT_TRUE(back->MainVolume);
  ASSERT_EQ(back->MainVolume->Count(), 1);
  EXPECT_EQ(PointsOf(back->MainVolume->List(0)), (TPoints{{5, 700}}));
}

// Here the text comes from the show writer's own CompositeDescription() and not from
// TCompositeParams::Write(), so a mistake shared by Write() and Read() cannot hide as it could in
// the round trip.
TEST(CompositeDescription, ShowWriterTextReadsAsWritten) {
  showwriter::CompositeMusic music;
  music.duration = 9000;
  music.items.push_back({"one.mp3", 0, 100, 3000, {{{0, 1000}, {1500, 250}}}});
  // The first envelope is empty and the second is not, so the reader must keep their positions and
  // not close the gap.
  music.items.push_back({"two.wav", 2500, 0, 6500, {{}, {{0, 0}, {20, 1000}}}});
  music.mainVolume = {{{0, 800}}};
  Ref<TCompositeParams> params = New<TCompositeParams>();
  ASSERT_TRUE(params->Read(W(showwriter::CompositeDescription(music))));
  EXPECT_EQ(params->Duration, 9000);
  ASSERT_EQ(params->ItemCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const showwriter::CompositeItem& want = music.items[size_t(i)];
    TCompositeItem* got = params->Item(i);
    EXPECT_EQ(got->FileName, W(want.fileName));
    EXPECT_EQ(got->TimeLine, want.timeLine);
    EXPECT_EQ(got->BeginTime, want.beginTime);
    EXPECT_EQ(got->Duration, want.duration);
    ASSERT_EQ(got->Envelopes->Count(), int32_t(want.envelopes.size()));
    for (size_t e = 0; e < want.envelopes.size(); ++e)
      EXPECT_EQ(PointsOf(got->Envelopes->List(int32_t(e))), TPoints(want.envelopes[e].begin(), want.envelopes[e].end()));
  }
  ASSERT_TRUE(params->MainVolume);
  EXPECT_EQ(PointsOf(params->MainVolume->List(0)), (TPoints{{0, 800}}));
}

// The check is an exact prefix match: 35 of the 36 characters, a leading space or lower-case hex
// digits each make it fail, while the bare marker with nothing after it passes.
TEST(CompositeDescription, IsCompositeDescription) {
  EXPECT_FALSE(IsCompositeDescription(u""));
  EXPECT_FALSE(IsCompositeDescription(kGUID.substr(0, 35)));
  EXPECT_TRUE(IsCompositeDescription(kGUID));
  EXPECT_FALSE(IsCompositeDescription(u" " + kGUID));
  EXPECT_FALSE(IsCompositeDescription(W("9213ab40-17BB-458F-9C4C-1806F44BEB65")));
}

struct VolumeTextCase {
  // Comma-separated position:volume pairs. Positions count samples at 44100 per second and volume
  // 65536 is full, so 22050:32768 means 500 ms at 500 thousandths.
  const char* text;
  // Milliseconds into the member at which the item begins. It is subtracted from each time: with
  // 200, the points at 0 and 500 ms move to -200 and 300.
  int32_t begin;
  int32_t duration;
  // Empty when no envelope at all is expected, as for an empty text.
  std::vector<TPoints> envelopes;
};

// Besides unit conversion, the cases cover times that collide. Positions 0, 0 and 22 all fall into
// millisecond 0 and come out as 0, 1 and 2, since each point is placed at least 1 ms after the one
// before. A position that is no number reads as 0.
TEST(CompositeDescription, ParseVolumeText) {
  // Points past the duration are cut. With duration 1000, a fall from full at 0 ms to zero at 2000
  // ms ends at 1000 ms with the interpolated 500, and later points are dropped. If the very first
  // point is already past the end, it is moved to 1000 ms with its own volume.
  const std::vector<VolumeTextCase> cases = {
      {"0:65536,22050:32768", 0, 2000, {{{0, 1000}, {500, 500}}}},
      {"0:65536,22050:32768", 200, 2000, {{{-200, 1000}, {300, 500}}}},
      {"0:65536,0:32768,22:100", 0, 2000, {{{0, 1000}, {1, 500}, {2, 2}}}},
      {"x:65536", 0, 2000, {{{0, 1000}}}},
      {"0:65536,88200:0,132300:65536", 0, 1000, {{{0, 1000}, {1000, 500}}}},
      {"88200:32768,132300:65536", 0, 1000, {{{1000, 500}}}},
      // Halves go to the even neighbour: 4096 / 65536 is 62.5 thousandths.
      {"0:4096,1:12288,66150:65536", 0, 2000, {{{0, 62}, {1, 188}, {1500, 1000}}}},
      {"", 0, 1000, {}},
  };
  for (const VolumeTextCase& c : cases) {
    SCOPED_TRACE(c.text);
    Ref<TCompositeItem> item = New<TCompositeItem>();
    // Set before parsing, because the cut at the item's end is made while the text is read.
    item->Duration = c.duration;
    item->ParseVolumeText(W(c.text), c.begin);
    ASSERT_EQ(item->Envelopes->Count(), int32_t(c.envelopes.size()));
    for (size_t e = 0; e < c.envelopes.size(); ++e)
      EXPECT_EQ(PointsOf(item->Envelopes->List(int32_t(e))), c.envelopes[e]);
  }
}

// ---------------------------------------------------------------------------
// Mixing

// Frames of one value (every channel), as a WAV file.
Bytes ConstWav(int Rate, int Channels, int Ms, std::vector<int32_t> FrameValues) {
  // The product is formed in 64 bits because Rate * Ms leaves the int range at 44100 Hz after
  // about 48.7 seconds. A partial last frame is dropped.
  const int frames = int(int64_t(Rate) * Ms / 1000);
  std::vector<int32_t> v;
  v.reserve(size_t(frames) * size_t(Channels));
  // The values are dealt out by channel and wrap around: one value fills both channels, two values
  // give left and right.
  for (int k = 0; k < frames; ++k)
    for (int c = 0; c < Channels; ++c) v.push_back(FrameValues[size_t(c) % FrameValues.size()]);
  return showwriter::MakeRawWav(
      showwriter::RawWav::For(uint32_t(Rate), uint16_t(Channels), 16, showwriter::WavSamples(16, v)));
}

// Serves member files from memory and records every request.
class Opener {
 public:
  std::map<String, Bytes> Files;
  // Also records requests that fail, so a test can tell a member that was asked for once from one
  // that is retried on each block.
  std::vector<std::pair<String, double>> Calls;

  Ref<TAudioSource> Open(const String& Name, double StartMs) {
    Calls.emplace_back(Name, StartMs);
    // Passes its own Method() on, so the members of a nested description are served from Files and
    // logged in Calls as well.
    if (IsCompositeDescription(Name)) return CreateCompositeSource(Name, StartMs, 44100, Method());
    auto it = Files.find(Name);
    // A null source is how the opener reports a member it cannot supply.
    if (it == Files.end()) return nullptr;
    Ref<TMemoryStream> s = New<TMemoryStream>();
    s->Write(TReadBuffer(it->second.data(), it->second.size()), 0, int32_t(it->second.size()));
    // The stream was just filled by writing, so it is put back to the start for the reader to find
    // the WAV header.
    s->SetPosition(0);
    return CreateAudioSource(s.Detach(), Name, true, StartMs);
  }
  // Bound to this object by pointer, so the Opener must outlive the sources that use it. In the
  // fixture it is a member, while the sources are locals of the test bodies.
  TOpenSourceMethod Method() { return TOpenSourceMethod::Of<&Opener::Open>(this); }
  int CallsFor(const String& Name) const {
    int n = 0;
    for (const auto& c : Calls) n += c.first == Name;
    return n;
  }
};

// Frames of the stereo mix: Frames × 2 samples.
std::vector<int16_t> ReadFrames(TAudioSource* S, int64_t Frames) {
  // Two 16-bit samples per frame, left first: frame k is at out[k * 2] and out[k * 2 + 1], four
  // bytes in all.
  std::vector<int16_t> out(size_t(Frames) * 2);
  int64_t done = 0;
  const int64_t bytes = Frames * 4;
  while (done < bytes) {
    const int32_t n = S->ReadData(TWriteBuffer(reinterpret_cast<uint8_t*>(out.data()) + done, size_t(bytes - done)),
                                  int32_t(std::min<int64_t>(bytes - done, 1 << 20)));
    // Ends the loop on an end or a failure instead of spinning. The missing tail stays zero, and
    // the EXPECT_EQ below reports the short read.
    if (n <= 0) break;
    done += n;
  }
  EXPECT_EQ(done, bytes);
  return out;
}

class CompositeMixTest : public ::testing::Test {
 protected:
  // Clears the creation hooks so that sources and converters come from the regular code and not
  // from a hook set elsewhere.
  void SetUp() override {
    CreateAudioSourceHook = nullptr;
    CreateAudioConverterHook = nullptr;
  }
  Ref<TCompositeAudioSource> Mix(double DurationMs, double StartMs = 0) {
    Ref<TCompositeAudioSource> s = TCompositeAudioSource::Create(DurationMs, StartMs, 44100);
    // Set before the test adds items, since the mix gets its members through this handler.
    s->OpenSourceHandler = opener.Method();
    return s;
  }
  Opener opener;
  audiotest::TAudioHooksGuard hooks;
};

TEST_F(CompositeMixTest, BlockOf16384Frames) {
  Ref<TCompositeAudioSource> s = Mix(1000);
  // 16384 frames of two 16-bit channels: 16384 * 4 = 65536 bytes, or 16384 * 2 = 32768 samples.
  // Other tests rely on this size for their block boundaries.
  EXPECT_EQ(s->BlockBytes, 65536);
  EXPECT_EQ(s->BlockSamples, 32768);
  EXPECT_EQ(s->Format.BitsPerSample, 16);
  // Front left (1) and front right (2).
  EXPECT_EQ(s->Format.ChannelMask, 3u);
  EXPECT_EQ(s->LengthMs, 1000);
}

// At 44100 Hz the items cover frames 0 to 44099, 22050 to 66149 and 88200 to 132299. Where the
// first two overlap, 30000 + 30000 is held at 32767 instead of wrapping to a negative sample. The
// third shows that both extremes pass unchanged.
TEST_F(CompositeMixTest, OverlapSumsAndClips) {
  opener.Files[u"a"] = ConstWav(44100, 2, 1000, {30000});
  opener.Files[u"b"] = ConstWav(44100, 2, 1000, {30000});
  opener.Files[u"max"] = ConstWav(44100, 2, 1000, {32767, -32768});
  Ref<TCompositeAudioSource> s = Mix(3000);
  ASSERT_TRUE(s->AddItem(u"a", 0, 0, 1000));
  ASSERT_TRUE(s->AddItem(u"b", 500, 0, 1000));
  ASSERT_TRUE(s->AddItem(u"max", 2000, 0, 1000));
  const std::vector<int16_t> f = ReadFrames(s.Get(), 132300);
  struct Expect {
    int frame;
    int16_t left, right;
  };
  // The frames sit on both sides of each item edge, so an error of a single frame is caught. They
  // also show that a member whose file ends together with its item keeps full level to the last
  // frame.
  for (const Expect& e : std::vector<Expect>{{0, 30000, 30000},
                                             {22049, 30000, 30000},
                                             {22050, 32767, 32767},
                                             {44099, 32767, 32767},
                                             {44100, 30000, 30000},
                                             {66149, 30000, 30000},
                                             {66150, 0, 0},
                                             {88200, 32767, -32768},
                                             {132299, 32767, -32768}}) {
    SCOPED_TRACE(e.frame);
    EXPECT_EQ(f[size_t(e.frame) * 2], e.left);
    EXPECT_EQ(f[size_t(e.frame) * 2 + 1], e.right);
  }
}

// Starting at 3000 ms lands in the middle of the item, where jumping straight to 20000 would
// click. The mix rises over 10 ms instead, which is 441 frames.
TEST_F(CompositeMixTest, OpenedInsideAnItemFadesIn) {
  opener.Files[u"x"] = ConstWav(44100, 2, 10000, {20000});
  Ref<TCompositeAudioSource> s = Mix(10000, 3000);
  ASSERT_TRUE(s->AddItem(u"x", 2000, 0, 3000));
  const std::vector<int16_t> f = ReadFrames(s.Get(), 2000);
  ASSERT_EQ(opener.Calls.size(), 1u);
  // The member is opened where the item stands at the start of the mix: 3000 - 2000 + BeginTime 0
  // = 1000 ms.
  EXPECT_EQ(opener.Calls[0].second, 1000);
  EXPECT_EQ(f[0], 0);
  EXPECT_EQ(f[1], 0);
  // The step is about 20000 / 441 = 45 per frame, large enough for a strict rise even after
  // rounding. Both channels must get the same factor.
  for (int k = 1; k < 441; ++k) {
    EXPECT_GT(f[size_t(k) * 2], f[size_t(k - 1) * 2]) << k;
    EXPECT_EQ(f[size_t(k) * 2], f[size_t(k) * 2 + 1]) << k;
  }
  EXPECT_LT(f[440 * 2], 20000);
  // The first frame after the ramp has the full value.
  EXPECT_EQ(f[441 * 2], 20000);
  EXPECT_EQ(f[1999 * 2], 20000);
}

// The two endings differ. A file that runs out before its item just stops at its last sample,
// whereas a file cut off by the item's Duration is faded over the last 441 frames.
TEST_F(CompositeMixTest, ShortMemberEndsLongMemberFadesOut) {
  opener.Files[u"short"] = ConstWav(44100, 2, 500, {20000});
  opener.Files[u"long"] = ConstWav(44100, 2, 2000, {20000});
  {
    Ref<TCompositeAudioSource> s = Mix(2000);
    ASSERT_TRUE(s->AddItem(u"short", 0, 0, 1000));
    const std::vector<int16_t> f = ReadFrames(s.Get(), 44100);
    EXPECT_EQ(f[22049 * 2], 20000);
    // The file has 22050 frames, so silence starts here although the item lasts until frame 44100.
    EXPECT_EQ(f[22050 * 2], 0);
  }
  {
    Ref<TCompositeAudioSource> s = Mix(2000);
    ASSERT_TRUE(s->AddItem(u"long", 100, 0, 1000));
    const std::vector<int16_t> f = ReadFrames(s.Get(), 88200);
    const int end = 4410 + 44100;  // TimeLine + Duration
    EXPECT_EQ(f[size_t(end - 442) * 2], 20000);
    for (int k = end - 440; k < end; ++k) EXPECT_LT(f[size_t(k) * 2], f[size_t(k - 1) * 2]) << k;
    // The last frame carries about one step of the ramp, 20000 / 441 = 45, with 1 allowed for
    // rounding. It is still above zero; silence begins at the item's end.
    EXPECT_LE(f[size_t(end - 1) * 2], 20000 / 441 + 1);
    EXPECT_GT(f[size_t(end - 1) * 2], 0);
    EXPECT_EQ(f[size_t(end) * 2], 0);
  }
}

TEST_F(CompositeMixTest, EndedMembersAreNeverAskedAgain) {
  opener.Files[u"short"] = ConstWav(44100, 2, 500, {20000});
  Ref<TCompositeAudioSource> s = Mix(5000);
  TSourceItem* atEnd = s->AddItem(u"short", 0, 1000, 2000);  // begins past the file's end
  // AddItem() succeeds even for a member that cannot be opened; the failure shows when the mix is
  // read.
  TSourceItem* refused = s->AddItem(u"missing", 0, 0, 2000);
  ASSERT_TRUE(atEnd && refused);
  // Four blocks give the mix several chances to ask again, so the call counts of 1 below mean that
  // Ended is respected.
  const std::vector<int16_t> f = ReadFrames(s.Get(), 16384 * 4);
  EXPECT_TRUE(atEnd->Ended);
  EXPECT_TRUE(refused->Ended);
  EXPECT_FALSE(atEnd->Source);
  EXPECT_EQ(opener.CallsFor(u"short"), 1);
  EXPECT_EQ(opener.CallsFor(u"missing"), 1);
  // Items that have ended must leave the active list, or each later block would still visit them.
  EXPECT_EQ(s->Active, nullptr);
  for (int16_t v : f) ASSERT_EQ(v, 0);
}

// An item's end is exclusive: 1000 + 2000 = 3000 ends exactly at the start and is turned away with
// a null, while 2001 leaves one millisecond to play. Callers must therefore expect null from
// AddItem().
TEST_F(CompositeMixTest, ItemsEndingBeforeTheStartAreNotAdded) {
  Ref<TCompositeAudioSource> s = Mix(10000, 3000);
  EXPECT_EQ(s->AddItem(u"a", 1000, 0, 2000), nullptr);
  EXPECT_EQ(s->AddItem(u"a", 0, 0, 100), nullptr);
  EXPECT_NE(s->AddItem(u"a", 1000, 0, 2001), nullptr);
  EXPECT_EQ(s->ItemCount, 1);
}

struct GainCase {
  int32_t left, right;
  // Several lists on one item multiply: 0.5 and 0.5 give 0.25, so 20000 becomes 5000.
  std::vector<float> gains;  // one single-point list each
  int16_t wantLeft, wantRight;
};

TEST_F(CompositeMixTest, ConstantGains) {
  // The first case fixes the rounding: -3 * 0.5 = -1.5 becomes -1 and 1.5 becomes 1, so results
  // are cut toward zero. The gain of 2000000 takes 100 to 200000000, which must be clipped and not
  // wrapped.
  const std::vector<GainCase> cases = {
      {-3, 3, {0.5f}, -1, 1},
      {20000, -20000, {2.0f}, 32767, -32768},
      {20000, -20000, {0.5f, 0.5f}, 5000, -5000},
      {20000, -20000, {1.0f}, 20000, -20000},
      {100, -100, {2000000.0f}, 32767, -32768},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.gains[0]);
    opener.Files[u"m"] = ConstWav(44100, 2, 100, {c.left, c.right});
    Ref<TCompositeAudioSource> s = Mix(1000);
    TSourceItem* item = s->AddItem(u"m", 0, 0, 100);
    for (float g : c.gains) {
      const TVolumePoint p{0, g};
      item->AddVolumeList(std::span<const TVolumePoint>(&p, 1), 0, 1);
    }
    const std::vector<int16_t> f = ReadFrames(s.Get(), 100);
    EXPECT_EQ(f[0], c.wantLeft);
    EXPECT_EQ(f[1], c.wantRight);
    // The left sample of frame 99, the last one read: a single point holds its gain for all frames
    // after it.
    EXPECT_EQ(f[198], c.wantLeft);
  }
}

// The ramp takes 30000 over 44100 frames, about 0.68 per frame, so neighbouring frames differ by 0
// or 1. A larger step would mean that the gain moves in coarse stairs.
TEST_F(CompositeMixTest, RampRisesOneStepPerFrame) {
  opener.Files[u"m"] = ConstWav(44100, 2, 2000, {30000});
  Ref<TCompositeAudioSource> s = Mix(3000);
  TSourceItem* item = s->AddItem(u"m", 0, 0, 2000);
  const TVolumePoint ramp[] = {{0, 0}, {1000, 1.0f}, {5000, 7.0f}};
  item->AddVolumeList(ramp, 5, 2);  // MaxCount takes the first two
  ASSERT_EQ(item->VolumeLists[0]->Count, 2);
  // Positions are kept as byte offsets in the 44100 Hz stereo output: 1000 ms is 44100 frames of 4
  // bytes, 176400.
  EXPECT_EQ(item->VolumeLists[0]->Points[1].Position, 176400);
  const std::vector<int16_t> f = ReadFrames(s.Get(), 60000);
  EXPECT_EQ(f[0], 0);
  for (int k = 1; k < 44100; ++k) {
    ASSERT_EQ(f[size_t(k) * 2], f[size_t(k) * 2 + 1]) << k;
    if (k % 16384 == 0) continue;  // a new block: the run starts afresh
    const int rise = f[size_t(k) * 2] - f[size_t(k - 1) * 2];
    ASSERT_TRUE(rise == 0 || rise == 1) << k << " " << rise;
  }
  // Each block starts its run at the exact gain.
  for (int k : {16384, 32768}) {
    // The expected gain is rounded to 1/65536 steps and the product cut to an integer. For frame
    // 16384 the gain is 24348 / 65536, and 30000 times that is 11145.
    const double want = std::trunc(30000.0 * std::nearbyint(double(k) / 44100.0 * 65536.0) / 65536.0);
    EXPECT_NEAR(f[size_t(k) * 2], want, 1) << k;
  }
  // Past the last point its gain is held; the dropped third point would have raised it further.
  EXPECT_EQ(f[44100 * 2], 30000);
  EXPECT_EQ(f[59999 * 2], 30000);
}

TEST_F(CompositeMixTest, EqualPositionsGoAfterExistingOnes) {
  opener.Files[u"m"] = ConstWav(44100, 2, 100, {20000});
  Ref<TCompositeAudioSource> s = Mix(1000);
  // The points are given out of order and must be sorted when they are added. The two at 50 ms
  // have to keep their given order: swapped, the gain would slide from 0.5 down to 0.25 and then
  // jump back to 0.5.
  TSourceItem* item = s->AddItem(u"m", 0, 0, 100);
  // A step at 50 ms: 0.5 before, 0.25 from there on.
  const TVolumePoint step[] = {{50, 0.5f}, {0, 0.5f}, {50, 0.25f}};
  item->AddVolumeList(step, 2, 3);
  const std::vector<int16_t> f = ReadFrames(s.Get(), 4410);
  EXPECT_EQ(f[0], 10000);
  EXPECT_EQ(f[2204 * 2], 10000);
  // 50 ms is frame 2205, and the later of the two equal points applies from that frame on.
  EXPECT_EQ(f[2205 * 2], 5000);
  EXPECT_EQ(f[4409 * 2], 5000);
}

String Description(const showwriter::CompositeMusic& M) { return W(showwriter::CompositeDescription(M)); }

TEST_F(CompositeMixTest, CreateCompositeSource) {
  showwriter::CompositeMusic music;
  music.duration = 1000;
  music.items.push_back({"m", 0, 0, 500, {}});
  music.mainVolume = {{{0, 0}}};  // never applied
  const String text = Description(music);
  // A start at the description's own length leaves nothing to play and gives null. So do a name
  // without the marker and, below, a marked text that ends in a lone backslash.
  EXPECT_FALSE(CreateCompositeSource(text, 1000, 44100, opener.Method()));
  EXPECT_FALSE(CreateCompositeSource(u"m", 0, 44100, opener.Method()));
  EXPECT_FALSE(CreateCompositeSource(kGUID + u"broken\\", 0, 44100, opener.Method()));

  opener.Files[u"m"] = ConstWav(44100, 2, 500, {20000});
  Ref<TCompositeAudioSource> s = CreateCompositeSource(text, 0, 44100, opener.Method());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->LengthMs, 1000);
  // Three blocks are 49152 frames, more than the 44100 of the description's 1000 ms. Full level at
  // frame 0 also shows that the zero main volume had no effect.
  const std::vector<int16_t> f = ReadFrames(s.Get(), 16384 * 3);
  EXPECT_EQ(f[0], 20000);
  EXPECT_EQ(f[22049 * 2], 20000);
  for (size_t i = 22050 * 2; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << i;
  // Past the description's length the blocks stay full and silent.
  std::vector<uint8_t> block(65536, 0xAA);
  // The buffer was filled with 0xAA beforehand, so silence must really be written; a source that
  // merely reported the byte count would fail.
  EXPECT_EQ(s->ReadData(TWriteBuffer(block), 65536), 65536);
  for (uint8_t b : block) ASSERT_EQ(b, 0);
}

// Volumes in thousandths become factors: 500 is 0.5 and 2000000000 is 2000000. Together they
// multiply by 1000000, so even samples of 100 and -101 end at the two limits.
TEST_F(CompositeMixTest, DescriptionEnvelopesBecomeGains) {
  showwriter::CompositeMusic music;
  music.duration = 1000;
  music.items.push_back({"m", 0, 0, 100, {{{0, 500}}, {}, {{0, 2000000000}}}});
  opener.Files[u"m"] = ConstWav(44100, 2, 100, {100, -101});
  Ref<TCompositeAudioSource> s = CreateCompositeSource(Description(music), 0, 44100, opener.Method());
  ASSERT_TRUE(s);
  ASSERT_EQ(s->ItemCount, 1);
  EXPECT_EQ(s->Items[0]->VolumeListCount, 2);  // the empty envelope makes none
  const std::vector<int16_t> f = ReadFrames(s.Get(), 100);
  EXPECT_EQ(f[0], 32767);
  EXPECT_EQ(f[1], -32768);
}

TEST_F(CompositeMixTest, MembersFromFilesAreConverted) {
  // Declared before the source and so destroyed after it, which keeps the member's file in place
  // while the source may have it open.
  testfs::TempFolder folder;
  const std::string path = folder / "mono.wav";
  const Bytes wav = ConstWav(22050, 1, 1000, {10000});
  testfs::WriteFile(path, std::string(wav.begin(), wav.end()));
  showwriter::CompositeMusic music;
  music.duration = 2000;
  music.items.push_back({path, 500, 0, 1000, {}});
  // With a null opener the member's name is used as a file path. The file is 22050 Hz mono, so
  // this also covers the conversion to the mix's 44100 Hz stereo.
  Ref<TCompositeAudioSource> s = CreateCompositeSource(Description(music), 0, 44100, nullptr);
  ASSERT_TRUE(s);
  const std::vector<int16_t> f = ReadFrames(s.Get(), 88200);
  EXPECT_EQ(f[22049 * 2], 0);
  EXPECT_EQ(f[22050 * 2], 10000);
  // The mono sample reaches the right channel at the same level as the left.
  EXPECT_EQ(f[22050 * 2 + 1], 10000);
  EXPECT_EQ(f[60000 * 2 + 1], 10000);
  EXPECT_EQ(f[66150 * 2], 0);
}

// A member that is a description itself plays through the recursing
// opener; its marker stays inside the outer item.
TEST_F(CompositeMixTest, NestedDescriptionPlays) {
  opener.Files[u"m"] = ConstWav(44100, 2, 1000, {12000});
  showwriter::CompositeMusic inner;
  inner.duration = 1000;
  inner.items.push_back({"m", 0, 0, 1000, {{{0, 500}}}});
  showwriter::CompositeMusic outer;
  outer.duration = 2000;
  // The whole inner description is the file name here, and writing the outer one escapes it a
  // second time. That keeps the inner line breaks from ending the outer FileName line.
  outer.items.push_back({showwriter::CompositeDescription(inner), 500, 0, 1000, {}});
  Ref<TCompositeAudioSource> s = CreateCompositeSource(Description(outer), 0, 44100, opener.Method());
  ASSERT_TRUE(s);
  // One item shows that the inner marker was not taken for the start of another part.
  ASSERT_EQ(s->ItemCount, 1);
  const std::vector<int16_t> f = ReadFrames(s.Get(), 88200);
  EXPECT_EQ(f[22049 * 2], 0);
  // The inner envelope halves 12000 to 6000 before the outer mix places it at 500 ms, frame 22050.
  EXPECT_EQ(f[22050 * 2], 6000);
  EXPECT_EQ(f[66149 * 2 + 1], 6000);
  EXPECT_EQ(f[66150 * 2], 0);
}

// Descriptions from outside: whatever the numbers, the source answers full
// blocks and nothing overflows.
TEST_F(CompositeMixTest, HostileDescriptionsStayBounded) {
  opener.Files[u"m"] = ConstWav(44100, 2, 200, {30000});
  // The texts use both ends of the int32_t range for times and volumes, a negative duration, and
  // points that lie on the same or the next millisecond, where interpolation has almost no
  // distance to divide by.
  const std::vector<std::string> docs = {
      "[Main]\\nDuration=2147483647\\n[0]\\nFileName=m\\nTimeLine=-2147483648\\nBeginTime=-2147483648\\n"
      "Duration=2147483647\\n",
      "[Main]\\nDuration=1000\\n[0]\\nFileName=m\\nTimeLine=0\\nBeginTime=-5000\\nDuration=-10\\n",
      "[Main]\\nDuration=1000\\n[0]\\nFileName=m\\nDuration=1000\\nFadeCount=1\\n[Vol_0_0_0]\\n0=-2147483648\\n"
      "1=2147483647\\n[Vol_0_0_1]\\n0=2147483647\\n1=0\\n",
      "[Main]\\nDuration=1000\\n[0]\\nFileName=m\\nDuration=1000\\nFadeCount=1\\n[Vol_0_0_0]\\n0=10\\n1=0\\n"
      "[Vol_0_0_1]\\n0=10\\n1=2147483647\\n[Vol_0_0_2]\\n0=11\\n1=0\\n",
  };
  for (const std::string& d : docs) {
    SCOPED_TRACE(d);
    // Each part twice: the joined durations and time lines saturate.
    Ref<TCompositeAudioSource> s = CreateCompositeSource(kGUID + W(d) + kGUID + W(d), 0, 44100, opener.Method());
    // Refusing such a text is an accepted outcome; the requirement on block size applies when a
    // source is returned.
    if (!s) continue;
    std::vector<uint8_t> block(65536);
    // Three blocks are 49152 frames, past the 44100 of a single 1000 ms part, so for those texts
    // the mix runs on into the second copy.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s->ReadData(TWriteBuffer(block), 65536), 65536);
  }
}

}  // namespace
