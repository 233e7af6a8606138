// The video object: its keys and clip records, video time, layout with
// display aspect and rotation, the shared extractor wrappers, taking and
// giving back frames, readiness, errors, deinterlacing, the kind and
// main-image links, and a decoded clip drawn on an offscreen device, also
// on the copies of its slide for the passes of a repeating show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render3d/videosource/kvVideoSource.h"
#include "show/objects/GlmVideoObject.h"
#include "show/slides/kvGlmSlideUtils3.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "showdata/loader/kvGlmTimings2.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/common/WaitHelpers.h"
#include "tests/render3d/OffscreenGLFixture.h"
#include "tests/show/ShowObjectsTestUtils.h"
#include "tools/showwriter/swVideo.h"

using showtest::TDrawCall;
using showtest::TRecordingDrawer;
using showtest::U;
using showtest::W;
using showwriter::Bytes;
using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

// ---------------------------------------------------------------------------
// Fakes: frame sources by file name and an extractor whose pool the test
// fills.

class TTestYUV : public TYUVImage {
  // The plane calls give out no pixel memory, so these images serve as identities: the tests
  // compare pointers, frame numbers and the ContentLost flag, not picture content.
  KV_CLASS(TTestYUV)
  TTestYUV() : TYUVImage(4, 4) {}
  TBitmap* LockPlane(int32_t) override { return nullptr; }
  bool UnlockPlane(int32_t, TBitmap*) override { return false; }
  void EndUpdate() override {}
};

// Carries just Params, which is what MakeFakeExtractor reads from it. The reading calls all
// refuse, so a frame reaches a test through TFakeExtractor's pool and not through this source.
class TFakeFrameSource : public TFrameSource {
  KV_CLASS(TFakeFrameSource)
  bool GotoFrame(int32_t) override { return false; }
  bool GetFrameYUV(TYUVImage*) override { return false; }
  bool GetFrameBitmap(TBitmap*) override { return false; }
};

// Names ending ".fake" open as sources of these parameters.
TVideoParams gFakeParams;

// The defaults give 50 frames at 25 fps, a file of 2000 ms, which is where the 2000 in many
// expected values comes from. Fields not set here, such as Rotation or AspectKind, keep the
// defaults of TVideoParams until a test changes them.
TVideoParams Params(int W, int H, double Fps = 25, int Frames = 50) {
  TVideoParams p;
  p.Width = W;
  p.Height = H;
  p.FrameRate = Fps;
  p.FrameCount = Frames;
  return p;
}

// Stands in for the decoder without a thread: a call does its work before it returns and, apart
// from the plain queries, leaves a line in Calls. The tests put requests into Pool and then
// compare the recorded order, so the exact wording of those lines matters.
class TFakeExtractor : public TFrameExtractor {
  KV_CLASS(TFakeExtractor)
  std::vector<std::string> Calls;
  std::vector<TFrameRequest> Pool;
  // A reference to each image made by Add. It keeps the pointers that Add returns valid after
  // ClearRequests empties the pool or Prefetch takes a request out.
  std::vector<Ref<TTestYUV>> Images;
  double Fps = 25;
  int32_t Frames = 50;
  bool WaitDecodes = true;  // a waiting GetFrame fills one unusable request

  // A pooled request holding Frame.
  TTestYUV* Add(int32_t Frame, bool Lost = false) {
    // Passing kNoFrame as Frame makes an empty request, and Lost makes one that names a frame
    // whose picture is gone. Both count as unusable in GetFrame.
    Ref<TTestYUV> image = New<TTestYUV>();
    image->ContentLost = Lost;
    Images.push_back(image);
    // The wanted frame stays kNoFrame here, as Prefetch writes it when the request is taken.
    Pool.push_back(TFrameRequest{image.Get(), kNoFrame, Frame});
    return image.Get();
  }
  // Matches by prefix: "Prefetch" counts the calls for any time, while "Prefetch 1000" counts
  // those whose text begins that way.
  int Count(const std::string& Prefix) const {
    int n = 0;
    for (const std::string& c : Calls) n += c.rfind(Prefix, 0) == 0;
    return n;
  }

  void ClearRequests() override {
    Calls.push_back("Clear");
    Pool.clear();
  }
  // Takes over the caller's reference by releasing the image and puts nothing into Pool. Priming
  // therefore shows up in Calls while the pool still holds just what the test added.
  void RequestFrame(TYUVImage* Image) override {
    Calls.push_back("Request");
    if (Image) Image->Release();
  }
  // The request moves into the pool: the caller's record is emptied, so one request cannot be held
  // and pooled at the same time.
  void AddRequest(TFrameRequest& R) override {
    Calls.push_back("Add " + std::to_string(R.Held));
    Pool.push_back(R);
    R = TFrameRequest{};
  }
  // Rounds to the nearest frame and stays inside the file: at 25 fps 1000 ms is frame 25, 1040 ms
  // is frame 26, and 2000 ms would be 50 but becomes 49, the last. Frames must be at least 1,
  // because Frames - 1 is the upper bound of the clamp.
  int32_t TimeToFrame(double T) override {
    return std::clamp(int32_t(std::lround(T * Fps / 1000)), 0, Frames - 1);
  }
  // A frame's range is centred on its own time, to agree with the rounding in TimeToFrame: frame
  // 25 at 25 fps runs from 980 to 1020 ms.
  void GetFrameTimeRange(int32_t I, double& S, double& E) override {
    S = (I - 0.5) * 1000 / Fps;
    E = (I + 0.5) * 1000 / Fps;
  }
  // Without Wait the call is just recorded. With Wait it acts as a decoder that finished at once:
  // the first empty or lost request in the pool takes the frame of T, and the others stay as they
  // are. With WaitDecodes off it changes nothing, as if the file could not be decoded.
  void GetFrame(double T, bool Wait) override {
    Calls.push_back("GetFrame " + std::to_string(std::lround(T)) + (Wait ? " wait" : ""));
    if (!Wait || !WaitDecodes) return;
    for (TFrameRequest& r : Pool)
      if (r.Held < 0 || r.Image->ContentLost) {
        r.Held = TimeToFrame(T);
        r.Image->ContentLost = false;
        return;
      }
  }
  // Takes the request nearest to the frame of T out of the pool and hands it over even when it
  // holds another frame; the answer is true just for an exact match. With 10, 24 and 30 pooled and
  // frame 25 wanted, the distances are 15, 1 and 5, so R gets 24 and the answer is false.
  // ContentLost is not looked at, so the caller has to check it.
  bool Prefetch(TFrameRequest& R, double T, double) override {
    Calls.push_back("Prefetch " + std::to_string(std::lround(T)));
    const int32_t f = TimeToFrame(T);
    if (Pool.empty()) {
      R = TFrameRequest{};
      return false;
    }
    size_t best = 0;
    // An empty request counts as extremely far away, so it is handed out when no filled one is
    // there. On equal distances the earlier request wins, because the comparison below is strict.
    auto d = [&](const TFrameRequest& X) { return X.Held < 0 ? 1 << 30 : std::abs(X.Held - f); };
    for (size_t i = 1; i < Pool.size(); ++i)
      if (d(Pool[i]) < d(Pool[best])) best = i;
    R = Pool[best];
    Pool.erase(Pool.begin() + std::ptrdiff_t(best));
    R.Wanted = f;
    return R.Held == f;
  }
  int32_t GetRequestCount() override { return int32_t(Pool.size()); }
  int32_t GetRequestHeld(int32_t I) override { return Pool[size_t(I)].Held; }
};

// The references kept here let a test read Calls after the object under test has let its extractor
// go. They also count in RefCount, so a fake nobody else uses stands at 1.
std::vector<Ref<TFakeExtractor>> gFakes;  // every fake made, in order

// Ownership of the stream is settled before the name is looked at, so a refused name does not leak
// it. The stream's bytes are not read.
Ref<TFrameSource> MakeFakeSource(TStream* Stream, bool Owns, const String& Name, bool, bool) {
  if (Owns && Stream) Stream->Release();
  if (!Name.ends_with(u".fake")) return nullptr;
  Ref<TFakeFrameSource> s = New<TFakeFrameSource>();
  s->Params = gFakeParams;
  return s;
}

// Rate and length come from the source, so the fake's TimeToFrame agrees with the parameters the
// video object sees.
Ref<TFrameExtractor> MakeFakeExtractor(TFrameSource* Source) {
  Ref<TFakeExtractor> e = New<TFakeExtractor>();
  e->Fps = Source->Params.FrameRate;
  e->Frames = Source->Params.FrameCount;
  gFakes.push_back(e);
  return e;
}

// The fakes installed while it lives.
struct FakeMedia {
  // These initialisers run before the constructor's body, so they catch the hooks as they were
  // before the fakes replace them.
  TCreateFrameSourceHook SavedSource = CreateFrameSourceHook;
  TFrameSourceFilterHook SavedFilter = FrameSourceFilterHook;
  TCreateFrameExtractorHook SavedExtractor = CreateFrameExtractorHook;
  // Must exist before the slide is built, because the objects open their files while they are
  // created. The slide should also be declared later, so that it is destroyed while the fakes are
  // still in place.
  explicit FakeMedia(const TVideoParams& P = Params(64, 48)) {
    // MakeFakeSource copies these parameters at the moment a file is opened, so a test has to
    // finish its TVideoParams before handing them in.
    gFakeParams = P;
    gFakes.clear();
    CreateFrameSourceHook = &MakeFakeSource;
    FrameSourceFilterHook = nullptr;
    CreateFrameExtractorHook = &MakeFakeExtractor;
  }
  ~FakeMedia() {
    CreateFrameSourceHook = SavedSource;
    FrameSourceFilterHook = SavedFilter;
    CreateFrameExtractorHook = SavedExtractor;
    gFakes.clear();
  }
  // A copy's destructor would put the saved hooks back and clear gFakes while the first object is
  // still in use.
  FakeMedia(const FakeMedia&) = delete;
  FakeMedia& operator=(const FakeMedia&) = delete;
};

// ---------------------------------------------------------------------------
// Slides of video objects over memory files

TPoint SlideSize() { return TPoint{800, 600}; }

// Builds a slide the way a show does: the ShowBuilder's tree is parsed, a host serves the memory
// files, and the slide loads its properties and creates its objects. The host holds a callback to
// this very object, so a VideoSlide must not be moved once it is built.
struct VideoSlide {
  Ref<showtest::TMemoryFileSource> Source = New<showtest::TMemoryFileSource>();
  Ref<TIniFile> Project;
  Ref<TGlmSlideHost> Host;
  Ref<TGlmSlide> Slide;

  // Slide N (from 1) of B as slide index N - 1, starting at Start.
  explicit VideoSlide(const ShowBuilder& B, std::map<std::string, Bytes> Files = {}, int N = 1, double Start = 0,
                      double Length = 5000, TFloatPoint Size = TFloatPoint{800, 600}) {
    // The files must be in place before CreateChildren at the end, since that is where the videos
    // look for them.
    Source->Files = std::move(Files);
    Project = showtest::ParseProject(B);
    Host = TGlmSlideHost::Create(TFileAccessor::Create(Source.Get()).Detach(), true, String(),
                                 TSlideSizeCallBack::Of<&SlideSize>(),
                                 TFindSectionCallBack::Of<&VideoSlide::FindSection>(this));
    // N counts from 1 as in the project, while the slide's index counts from 0.
    Slide = TGlmSlide::Create(Host.Get(), N - 1, nullptr);
    // Start, end and size are set before the children are created, so the objects are made on a
    // slide that already knows its place on the time line and its area.
    Slide->Start = Start;
    Slide->NextEffectBegin = Start + Length;
    Slide->SetSize(Size);
    Slide->Props->Load(showtest::SlideRoot(Project.Get(), N), showtest::TimeBase(int32_t(Length)));
    Slide->CreateChildren();
  }
  // The slide goes before its host, and its objects give their wrappers back to the host's list on
  // the way. Project and Source are members and outlive this body, so both are still there
  // meanwhile.
  ~VideoSlide() {
    Slide = nullptr;
    Host = nullptr;
  }
  // The host reaches sections of the project, such as the tracks that hold the clips, through this
  // lookup.
  TIniSection* FindSection(const String& Name) { return Project->FindSection(Name); }
  TGlmVideo* Video(int I = 0) const { return dynamic_cast<TGlmVideo*>(Slide->GetChild(I)); }
  // Evaluates and lays out the slide at T (ms from its start) and draws it.
  void DrawAt(TRecordingDrawer* D, double T) {
    // A video that got a frame keeps holding it after the draw. A test calls Slide->Deactivate()
    // to give it back, or draws again to see what happens while it is held.
    Slide->SetTime(Slide->Start + T, true);
    D->DrawItem(Slide.Get());
  }
};

// Three arbitrary bytes are enough: the file has to exist, but the fake source goes by its name.
std::map<std::string, Bytes> FakeFile(const std::string& Name = "clip.fake") { return {{Name, Bytes{1, 2, 3}}}; }

// One video "V" of the fake file with Keys on a 5 s slide.
ShowBuilder OneVideo(const std::vector<std::pair<std::string, std::string>>& Keys, int64_t Duration = 2000) {
  // Keys go in after AddVideo has written its own values, so an entry such as Duration 1500 takes
  // the place of the default 2000.
  ShowBuilder b;
  IniNode& v = b.AddVideo(*b.AddSlide(5000).root, "V", "clip.fake", Duration);
  for (const auto& [k, val] : Keys) v.Set(k, val);
  return b;
}

// Extractor I in the order made; the last one by default.
TFakeExtractor* Fake(size_t I = size_t(-1)) {
  if (I == size_t(-1)) return gFakes.empty() ? nullptr : gFakes.back().Get();
  return I < gFakes.size() ? gFakes[I].Get() : nullptr;
}

void ExpectNear(const T3DPoint& A, const T3DPoint& B, const char* What) {
  EXPECT_NEAR(A.X, B.X, 1e-3) << What;
  EXPECT_NEAR(A.Y, B.Y, 1e-3) << What;
  EXPECT_NEAR(A.Z, B.Z, 1e-3) << What;
}

T3DPoint Mul(const T3DPoint& P, double K) { return T3DPoint{float(P.X * K), float(P.Y * K), float(P.Z * K)}; }

}  // namespace

// ---------------------------------------------------------------------------
// Video time

TEST(VideoTime, ObjectsWithoutClip) {
  FakeMedia media;  // 50 frames at 25 fps: 2000 ms
  // T is in ms on the slide, Expected is the position in the file. The cases follow StartVideoTime
  // + (T - StartGLMTime) x speed, held between StartVideoTime and StartVideoTime + Duration: with
  // start position 400 and speed 2, T = 300 gives 400 + 600 = 1000. Until DeltaTime1 has passed
  // the first position stays; afterwards the delay is not subtracted, so a delay of 800 gives 900
  // at T = 900.
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Keys;
    double T, Expected;
  };
  const Case cases[] = {
      {"before the start: the first position", {{"StartGLMTime", "500"}}, 200, 0},
      {"playing", {{"StartGLMTime", "500"}}, 1000, 500},
      {"after the end the last position stays", {{"StartGLMTime", "500"}}, 4000, 2000},
      {"before the start of a range", {{"StartVideoTime", "400"}, {"Duration", "1000"}, {"StartGLMTime", "500"}}, 100, 400},
      {"end of a range", {{"StartVideoTime", "400"}, {"Duration", "1000"}, {"StartGLMTime", "500"}}, 3000, 1400},
      {"twice as fast", {{"FPSMultiplier", "2"}, {"StartGLMTime", "500"}}, 1000, 1000},
      {"twice as fast ends after half the duration", {{"FPSMultiplier", "2"}, {"StartGLMTime", "500"}}, 1500, 2000},
      {"twice as fast from a start position", {{"FPSMultiplier", "2"}, {"StartVideoTime", "400"}}, 300, 1000},
      {"the first delay holds the start back", {{"DeltaTime1", "800"}}, 500, 0},
      {"... and the video runs from the start time", {{"DeltaTime1", "800"}}, 900, 900},
      {"a later start wins over the delay", {{"DeltaTime1", "300"}, {"StartGLMTime", "600"}}, 700, 100},
      {"a speed of zero plays at normal speed", {{"FPSMultiplier", "0"}}, 700, 700},
  };
  for (const Case& c : cases) {
    VideoSlide s(OneVideo(c.Keys), FakeFile());
    ASSERT_NE(s.Video(), nullptr) << c.Name;
    s.Slide->SetTime(0, true);
    EXPECT_NEAR(s.Video()->VideoTime(c.T), c.Expected, 1e-6) << c.Name;
  }
}

TEST(VideoTime, ClipsCountFromTheirSyncPosition) {
  FakeMedia media;
  ShowBuilder b;
  b.AddSlide(3000);
  ShowBuilder::Slide& second = b.AddSlide(8000);
  // The last argument ties the clip to a slide counted from 0, and with it decides the sync
  // position its time counts from.
  IniNode& clip0 = b.AddVideoClip("C0", "clip.fake", 2000, 0);
  clip0.Set("StartGLMTime", 300);
  IniNode& clip1 = b.AddVideoClip("C1", "clip.fake", 2000, 1);
  // The video names neither a file nor a duration of its own; both come from the clip its GUID
  // points to.
  b.AddVideo(*b.slides()[0].root, "A", "", 0).Set("ClipGUID", clip0.FindKey("ClipGUID")->value());
  b.AddVideo(*second.root, "B", "", 0).Set("ClipGUID", clip1.FindKey("ClipGUID")->value());

  {
    VideoSlide s(b, FakeFile(), 1, 0, 3000);
    TGlmVideo* v = s.Video();
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->Clip, nullptr);
    EXPECT_EQ(v->Clip->SyncPos, 0);
    // The clip's own start of 300 ms is taken off: 1300 - 300 = 1000. At 100 ms the clip has not
    // started and stands at 0.
    EXPECT_NEAR(v->VideoTime(1300), 1000, 1e-6) << "from the slide's start";
    EXPECT_NEAR(v->VideoTime(100), 0, 1e-6);
  }
  {
    // Slide 2 starts 500 ms after the sync position of slide 1 (the end
    // of slide 1).
    VideoSlide s(b, FakeFile(), 2, 3500, 4500);
    TGlmVideo* v = s.Video();
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->Clip, nullptr);
    EXPECT_EQ(v->Clip->SyncPos, 3000);
    // Time counts from the sync position, not from the slide: 3500 + 0 - 3000 = 500. At 3000 on
    // the slide the sum is 3500, which the clip's duration cuts to 2000.
    EXPECT_NEAR(v->VideoTime(0), 500, 1e-6);
    EXPECT_NEAR(v->VideoTime(1000), 1500, 1e-6);
    EXPECT_NEAR(v->VideoTime(3000), 2000, 1e-6) << "the clip's duration ends it";
  }
}

// ---------------------------------------------------------------------------
// Keys

TEST(VideoKeys, DefaultsClampsAndNames) {
  FakeMedia media;
  // The fake file is 2000 ms long. A duration that is negative or past the file becomes the file's
  // length, and a start past the file becomes 0. The two are limited separately: a start of 700
  // leaves the duration at 2000 instead of cutting it to 1300.
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Keys;
    double Duration, StartVideoTime;
    uint8_t Antialiased, Deinterlace;
  };
  const Case cases[] = {
      {"defaults", {}, 2000, 0, 1, di_Auto},
      {"duration past the file", {{"Duration", "5000"}}, 2000, 0, 1, di_Auto},
      {"negative duration", {{"Duration", "-1"}}, 2000, 0, 1, di_Auto},
      {"duration inside", {{"Duration", "1500"}}, 1500, 0, 1, di_Auto},
      {"start past the file", {{"StartVideoTime", "3000"}}, 2000, 0, 1, di_Auto},
      {"start inside", {{"StartVideoTime", "700"}}, 2000, 700, 1, di_Auto},
      {"antialiasing from the border key", {{"AntialiasedBorder", "0"}}, 2000, 0, 0, di_Auto},
      {"own antialiasing wins", {{"AntialiasedBorder", "0"}, {"Antialiased", "1"}}, 2000, 0, 1, di_Auto},
      {"wave", {{"DeinterlaceType", "Wave"}}, 2000, 0, 1, di_Wave},
      {"names without case", {{"DeinterlaceType", "bobeven"}}, 2000, 0, 1, di_BobEven},
      {"bob odd", {{"DeinterlaceType", "BobOdd"}}, 2000, 0, 1, di_BobOdd},
  };
  for (const Case& c : cases) {
    VideoSlide s(OneVideo(c.Keys), FakeFile());
    TGlmVideo* v = s.Video();
    ASSERT_NE(v, nullptr) << c.Name;
    EXPECT_EQ(v->Duration, c.Duration) << c.Name;
    EXPECT_EQ(v->StartVideoTime, c.StartVideoTime) << c.Name;
    EXPECT_EQ(v->Antialiased, c.Antialiased) << c.Name;
    EXPECT_EQ(v->DeinterlaceType, c.Deinterlace) << c.Name;
  }
}

TEST(VideoKeys, ClipsAndChroma) {
  FakeMedia media;
  ShowBuilder b;
  IniNode& root = *b.AddSlide(5000).root;
  IniNode& clip = b.AddVideoClip("C", "clip.fake", 1500, 0);
  // The clip differs from the video in start, speed and duration, so the checks below can tell
  // whose values were used.
  clip.Set("StartVideoTime", 200).Set("FPSMultiplier", 2);
  const std::string guid = clip.FindKey("ClipGUID")->value();
  // other.fake is not among the memory files. Opening it would fail, so a working wrapper shows
  // that the clip's file was taken.
  b.AddVideo(root, "WithClip", "other.fake", 100).Set("ClipGUID", guid);
  // A GUID that is not in the tracks is dropped, and the video falls back to its own file with a
  // wrapper keyed by its own GUID.
  b.AddVideo(root, "Lost", "clip.fake", 1000).Set("ClipGUID", "{NOT-IN-TRACKS}");
  b.AddVideo(root, "Keyed", "clip.fake", 1000)
      .Set("ChromaEnable", 1)
      .Set("Chromakey", "0.1,0.2,0.3")
      .Set("ChromaDelta", "0.05");
  VideoSlide s(b, FakeFile());
  TGlmVideo* v = s.Video(0);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->Clip, nullptr);
  EXPECT_EQ(v->Wrapper->FileName, u"clip.fake") << "the clip's file";
  // The object's own duration stays as written. PlayDuration is the value that turns to the
  // clip's.
  EXPECT_EQ(v->Duration, 100);
  EXPECT_EQ(v->PlayDuration(), 1500) << "the clip's values win";
  // Far past the end the position is the clip's start plus its duration, 200 + 1500 = 1700. The
  // double speed changes when that is reached, not where it lies.
  EXPECT_NEAR(v->VideoTime(5000), 1500 + 200, 1e-6);
  EXPECT_NEAR(v->VideoTime(0), 200, 1e-6);

  TGlmVideo* lost = s.Video(1);
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->ClipGUID.empty());
  EXPECT_EQ(lost->Clip, nullptr);
  EXPECT_EQ(lost->Wrapper->Key, u"0:" + lost->GetGuidText());

  TGlmVideo* keyed = s.Video(2);
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(keyed->Chroma.ChromaEnable, 1);
  EXPECT_FLOAT_EQ(keyed->Chroma.Chromakey[1], 0.2f);
  EXPECT_FLOAT_EQ(keyed->Chroma.Chromakey[2], 0.3f);
  EXPECT_FLOAT_EQ(keyed->Chroma.ChromaDelta, 0.05f);
  // The draw record: the second and third numbers are the key's U and V.
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  // The three videos have three wrappers made in child order, so the third fake belongs to the
  // keyed one. The other two pools stay empty, so those videos have no frame to draw.
  Fake(2)->Add(0);
  s.DrawAt(d.Get(), 0);
  ASSERT_FALSE(d->Of("DrawVideoFrame").empty());
  const TVideoDrawParams& p = d->Of("DrawVideoFrame").back()->VideoParams;
  EXPECT_TRUE(p.ChromaKey);
  EXPECT_FLOAT_EQ(p.KeyU, 0.2f);
  EXPECT_FLOAT_EQ(p.KeyV, 0.3f);
  EXPECT_FLOAT_EQ(p.KeyTolerance, 0.05f);
  s.Slide->Deactivate();
}

TEST(VideoKeys, ClipSettersSaveIntoTheTree) {
  FakeMedia media;
  ShowBuilder b;
  IniNode& clip = b.AddVideoClip("C", "clip.fake", 1500, 0);
  b.AddVideo(*b.AddSlide(5000).root, "V", "", 0).Set("ClipGUID", clip.FindKey("ClipGUID")->value());
  VideoSlide s(b, FakeFile());
  TVideoClip2* c = s.Video()->Clip;
  ASSERT_NE(c, nullptr);
  c->SetDuration(9000);
  c->SetStartVideoTime(-5);
  c->SetLoadFromDisk(false);
  // The entry is looked up in the project tree again instead of being read from the clip object,
  // which shows that the setters saved their values. The default of -1 below would give away a
  // missing key.
  TIniObject* entry = FindVideoClip(s.Project->FindSection(u"Tracks"), c->Wrapper->GuidKey);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(GetFloat(FindItem(entry, u"Duration"), -1), 2000) << "clamped to the file length";
  EXPECT_EQ(GetFloat(FindItem(entry, u"StartVideoTime"), -1), 0);
  EXPECT_EQ(GetString(FindItem(entry, u"FileName")), u"clip.fake");
}

// ---------------------------------------------------------------------------
// Layout and rotation

TEST(VideoLayout, DisplayAspectStretchesTheFrame) {
  struct Case {
    uint8_t Kind;
    double Aspect;
  };
  // The kinds stand for square pixels, 4:3 and 16:9. For a 72 x 48 frame at 4:3 the pixel aspect
  // is 48 x 1.333333 / 72 = 0.889, so the frame is laid out 64 wide; at 16:9 it is 1.185 and about
  // 85.3 wide. The height stays 48.
  for (const Case& c : {Case{0, 1.0}, Case{1, 48 * 1.333333 / 72}, Case{2, 48 * 1.777778 / 72}}) {
    TVideoParams p = Params(72, 48);
    p.AspectKind = c.Kind;
    FakeMedia media(p);
    VideoSlide s(OneVideo({{"FitMode", "None"}}), FakeFile());
    TGlmVideo* v = s.Video();
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(v->PixelAspect, c.Aspect, 1e-6) << int(c.Kind);
    EXPECT_NEAR(v->Size.X, 72 * c.Aspect, 1e-3);
    EXPECT_NEAR(v->Size.Y, 48, 1e-6);
    // The base's reframing keeps the frame's own pixels; drawing stretches.
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    Fake()->Add(0);
    s.DrawAt(d.Get(), 0);
    EXPECT_NEAR(v->OuterSize.X, 72, 1e-4);
    ASSERT_EQ(d->Of("DrawVideoFrame").size(), 1u);
    const TDrawCall* call = d->Of("DrawVideoFrame")[0];
    // The stretch sits in the U axis alone: at 4:3 one frame pixel covers 64 / 72 of a layout unit
    // across and a whole one down.
    ExpectNear(call->AxisX, Mul(v->Transform.AxisU, v->Size.X / 72), "U");
    ExpectNear(call->AxisY, v->Transform.AxisV, "V");
    EXPECT_NEAR(call->Anchor.X, 36, 1e-3) << "the frame's centre on the origin";
    EXPECT_NEAR(call->Anchor.Y, 24, 1e-3);
    s.Slide->Deactivate();
  }
}

TEST(VideoLayout, RotationTurnsCropSizeAndAxes) {
  struct Case {
    int32_t Rotation;
    bool AutoRotate;
    float Crop[4];
  };
  // The turned crop takes side i from side i + rotation / 90 of the file's crop, counted round the
  // four sides. With 10, 20, 30, 40 a quarter turn gives 20, 30, 40, 10. With AutoRotate off, or
  // at an angle such as 45 that is not a quarter turn, the crop stays as written.
  const Case cases[] = {
      {90, true, {20, 30, 40, 10}},  {180, true, {30, 40, 10, 20}}, {270, true, {40, 10, 20, 30}},
      {90, false, {10, 20, 30, 40}}, {45, true, {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    TVideoParams p = Params(64, 48);
    p.Rotation = c.Rotation;
    FakeMedia media(p);
    VideoSlide s(OneVideo({{"AutoRotate", c.AutoRotate ? "1" : "0"}, {"CropRect", "10,20,30,40"}}), FakeFile());
    TGlmVideo* v = s.Video();
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v->BorderParams.CropRect[i], c.Crop[i]) << c.Rotation << " side " << i;
  }

  // A bordered 64 x 48 frame turned by 90 or 270 degrees.
  for (int32_t rotation : {0, 90, 180, 270}) {
    TVideoParams p = Params(64, 48);
    p.Rotation = rotation;
    FakeMedia media(p);
    VideoSlide s(OneVideo({{"AutoRotate", "1"}, {"EnableBorder", "1"}, {"BorderWidth", "10"}, {"FitMode", "None"}}),
                 FakeFile());
    TGlmVideo* v = s.Video();
    ASSERT_NE(v, nullptr);
    // The border is a tenth of the frame's 48 pixel height, on both sides of each direction, so
    // the bordered frame measures 73.6 x 57.6.
    const double b = 4.8, ow = 64 + 2 * b, oh = 48 + 2 * b;
    const bool quarter = rotation % 180 == 90;
    // A quarter turn makes the bordered frame 57.6 x 73.6, which is then scaled back to a height
    // of 57.6. The factor is 57.6 / 73.6 = 0.783, so the width becomes about 45.1 and the border's
    // 4.8 shrinks to about 3.76.
    const double w = quarter ? oh * oh / ow : ow;
    EXPECT_NEAR(v->Size.X, w, 1e-3) << rotation;
    EXPECT_NEAR(v->Size.Y, oh, 1e-3) << rotation;
    EXPECT_NEAR(v->BorderSize.X, quarter ? b * w / oh : b, 1e-3) << rotation;

    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    Fake()->Add(0);
    s.DrawAt(d.Get(), 0);
    ASSERT_EQ(d->Of("DrawVideoFrame").size(), 1u) << rotation;
    const TDrawCall* call = d->Of("DrawVideoFrame")[0];
    // At draw time the outer size is the unturned frame's again.
    const double sx = v->Size.X / v->OuterSize.X, sy = v->Size.Y / v->OuterSize.Y;
    T3DPoint u = Mul(v->Transform.AxisU, sx), vv = Mul(v->Transform.AxisV, sy);
    if (quarter) {
      // The old U is kept because both axes are rebuilt from each other. For a quarter turn the
      // frame's U runs along the object's V and its V against the object's U, each corrected by
      // the ratio of the outer sides.
      const T3DPoint u0 = u;
      u = Mul(vv, v->OuterSize.Y / v->OuterSize.X);
      vv = Mul(u0, -v->OuterSize.X / v->OuterSize.Y);
    }
    // The integer division gives 1 for both 180 and 270. A turn of 270 is thus the quarter turn
    // above followed by a half turn, which reverses both axes.
    if (rotation / 180 == 1) u = Mul(u, -1), vv = Mul(vv, -1);
    ExpectNear(call->AxisX, u, "U");
    ExpectNear(call->AxisY, vv, "V");
    // The centred object puts the frame's centre on its origin.
    if (rotation == 0 || rotation == 90) {
      EXPECT_NEAR(call->Anchor.X, 32, 1e-3) << rotation;
      EXPECT_NEAR(call->Anchor.Y, 24, 1e-3) << rotation;
    }
    ASSERT_EQ(d->Of("DrawBorder").size(), 1u);
    EXPECT_NEAR(d->Of("DrawBorder")[0]->Width.X, v->BorderSize.X, 1e-4);
    s.Slide->Deactivate();
  }
}

// ---------------------------------------------------------------------------
// Wrappers

TEST(VideoWrappers, SharedByKeyAndFreedByTheLastRelease) {
  FakeMedia media;
  ShowBuilder b;
  IniNode& root = *b.AddSlide(5000).root;
  IniNode& clip = b.AddVideoClip("C", "clip.fake", 1500, 0);
  const std::string guid = clip.FindKey("ClipGUID")->value();
  std::string lower = guid;
  // The cast matters because std::tolower is undefined for negative values, and char may be
  // signed.
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  b.AddVideo(root, "A", "", 0).Set("ClipGUID", guid);
  b.AddVideo(root, "B", "", 0).Set("ClipGUID", guid);
  // Spells the same GUID in small letters. Wrapper keys are compared exactly, so this video does
  // not share with A and B.
  b.AddVideo(root, "Lower", "", 0).Set("ClipGUID", lower);
  b.AddVideo(root, "Own1", "clip.fake", 1000);
  b.AddVideo(root, "Own2", "clip.fake", 1000);
  // Outlives the slide in the block below, so the extractor list can still be looked at after the
  // last object is gone.
  Ref<TGlmSlideHost> host;
  {
    VideoSlide s(b, FakeFile());
    TGlmVideo* a = s.Video(0);
    TGlmVideo* bb = s.Video(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(bb, nullptr);
    EXPECT_EQ(a->Wrapper, bb->Wrapper);
    EXPECT_EQ(a->Clip, bb->Clip);
    EXPECT_EQ(a->Wrapper->Key, u"0:" + W(guid));
    EXPECT_EQ(a->Wrapper->GuidKey, W(guid));
    EXPECT_NE(s.Video(2)->Wrapper, a->Wrapper) << "keys differing in case";
    EXPECT_NE(s.Video(3)->Wrapper, s.Video(4)->Wrapper);
    EXPECT_EQ(s.Video(3)->Wrapper->Key, u"0:" + s.Video(3)->GetGuidText());
    // Five videos but four wrappers: A and B share one, while Lower, Own1 and Own2 have one each.
    // Two videos naming the same file do not share unless they go through a clip.
    EXPECT_EQ(s.Host->Extractors.size(), 4u);
    ASSERT_NE(Fake(0), nullptr);

    // One sharer gone: the wrapper stays.
    host = s.Host;
    // Fetched before the video is freed, because the wrapper must be compared afterwards and can
    // no longer be reached through it.
    TExtractorWrapper* shared = a->Wrapper;
    ::Free(a);
    EXPECT_EQ(Fake(0)->Count("Clear"), 0);
    EXPECT_EQ(host->FindExtractor(u"0:" + W(guid)).Get(), shared);
    // The freed video has left the wrapper's list of users, and B is the one that remains.
    EXPECT_EQ(shared->Clips.size(), 1u);
  }
  EXPECT_EQ(Fake(0)->Count("Clear"), 1) << "the last release stops the extractor";
  // The one reference left is that of gFakes.
  EXPECT_EQ(Fake(0)->RefCount(), 1) << "and lets it go";
  EXPECT_TRUE(host->Extractors.empty());
}

TEST(VideoWrappers, TheLastReleaseLeavesTheHostsList) {
  FakeMedia media;
  VideoSlide s(OneVideo({}), FakeFile());
  TGlmVideo* v = s.Video();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(s.Host->Extractors.size(), 1u);
  ::Free(v);
  // The wrapper leaves the list as soon as its last video is freed, while slide and host are still
  // alive.
  EXPECT_TRUE(s.Host->Extractors.empty());
}

// ---------------------------------------------------------------------------
// Frames

TEST(VideoFrames, PrimeAcquireAndRelease) {
  FakeMedia media;
  VideoSlide s(OneVideo({}), FakeFile());
  TGlmVideo* v = s.Video();
  ASSERT_NE(v, nullptr);
  TFakeExtractor* e = Fake();
  e->Add(10);
  e->Add(24);
  e->Add(30);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  s.DrawAt(d.Get(), 1000);  // frame 25
  // The first draw primes the extractor: two images of the frame's size are made on the drawer and
  // handed over through RequestFrame. The fake drops them, so the pool still has just the three
  // requests added above.
  ASSERT_EQ(d->Of("CreateYUVImage").size(), 2u);
  EXPECT_EQ(d->Of("CreateYUVImage")[0]->Width2, 64);
  EXPECT_EQ(d->Of("CreateYUVImage")[0]->Height2, 48);
  EXPECT_EQ(e->Count("Request"), 2);
  EXPECT_EQ(e->Count("Prefetch 1000"), 1);
  // The wanted and the decoded frame are kept apart. Their distance is what Deactivate judges when
  // it decides whether to ask for another draw.
  EXPECT_EQ(v->HeldWanted, 25);
  EXPECT_EQ(v->HeldDecoded, 24) << "the nearest request";
  EXPECT_EQ(v->Wrapper->HoldCount, 1);
  EXPECT_EQ(e->Pool.size(), 2u);
  ASSERT_EQ(d->Of("DrawVideoFrame").size(), 1u);
  EXPECT_EQ(d->Of("DrawVideoFrame")[0]->Frame, v->HeldFrame);
  const TVideoDrawParams& p = d->Of("DrawVideoFrame")[0]->VideoParams;
  EXPECT_EQ(p.SourceRect.Right, 64);
  EXPECT_EQ(p.SourceRect.Bottom, 48);

  // Drawn again while held: no new request is taken.
  s.DrawAt(d.Get(), 1040);
  EXPECT_EQ(e->Count("Prefetch"), 1);
  // Deactivate gives it back; 24 for 25 is within one output frame.
  v->LayoutChanged() = false;
  s.Slide->Deactivate();
  EXPECT_EQ(v->HeldFrame, nullptr);
  EXPECT_EQ(v->HeldWanted, kNoFrame);
  EXPECT_EQ(v->Wrapper->HoldCount, 0);
  // The request goes back with the frame it holds, so frame 24 is there again for the next one who
  // asks.
  EXPECT_EQ(e->Count("Add 24"), 1);
  EXPECT_EQ(e->Pool.size(), 3u);
  EXPECT_FALSE(v->LayoutChanged());
  // Primed once per source.
  s.DrawAt(d.Get(), 1000);
  EXPECT_EQ(d->Of("CreateYUVImage").size(), 2u);
  s.Slide->Deactivate();
}

TEST(VideoFrames, DeactivateMarksAFarFrame) {
  // Changed tells whether giving back the frame must ask for another draw. The allowed distance is
  // the number of video frames per output frame, rounded up: 25 / 60 counts as 1 and 25 / 10 = 2.5
  // as 3. Frame 22 is 3 away from 25, too far at 60 Hz and just near enough at 10 Hz.
  struct Case {
    int32_t Held;
    double DisplayRate;
    bool Changed;
  };
  // Frame 25 wanted at 25 fps: one output frame of 60 Hz allows 1 frame,
  // of 10 Hz allows 3.
  for (const Case& c : {Case{25, 60, false}, Case{24, 60, false}, Case{22, 60, true}, Case{22, 10, false},
                        Case{21, 10, true}}) {
    FakeMedia media;
    VideoSlide s(OneVideo({}), FakeFile());
    TGlmVideo* v = s.Video();
    v->DisplayRate = c.DisplayRate;
    Fake()->Add(c.Held);
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    s.DrawAt(d.Get(), 1000);
    ASSERT_EQ(v->HeldDecoded, c.Held);
    v->LayoutChanged() = false;
    s.Slide->Deactivate();
    EXPECT_EQ(v->LayoutChanged(), c.Changed) << c.Held << " at " << c.DisplayRate;
  }
}

TEST(VideoFrames, TheEndIsDrawnAgainUntilItsLastFrameShows) {
  // At the end the usual allowance does not apply, because no later draw would correct the picture
  // by itself. 1920 ms is frame 48, so holding 47 there is an ordinary distance of one and asks
  // for nothing, while 48 at 2000 ms does.
  struct Case {
    double Time;
    int32_t Held;
    bool Changed;
  };
  // 50 frames in 2 s: from 2 s on the time stands at frame 49; one frame
  // short of it is a stale end, within one output frame or not.
  for (const Case& c : {Case{2000, 48, true}, Case{2600, 48, true}, Case{2000, 49, false}, Case{1920, 47, false}}) {
    FakeMedia media;
    VideoSlide s(OneVideo({}), FakeFile());
    TGlmVideo* v = s.Video();
    v->DisplayRate = 60;
    Fake()->Add(c.Held);
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    s.DrawAt(d.Get(), c.Time);
    ASSERT_EQ(v->HeldDecoded, c.Held);
    v->LayoutChanged() = false;
    s.Slide->Deactivate();
    EXPECT_EQ(v->LayoutChanged(), c.Changed) << c.Held << " at " << c.Time;
  }
}

TEST(VideoFrames, StaleOrEmptyRequestsAreRefetched) {
  for (bool lost : {true, false}) {
    FakeMedia media;
    VideoSlide s(OneVideo({}), FakeFile());
    TGlmVideo* v = s.Video();
    TFakeExtractor* e = Fake();
    // Two kinds of unusable request: one names the right frame but has lost its picture, so
    // Prefetch alone would report a match; the other holds no frame at all.
    e->Add(lost ? 25 : kNoFrame, lost);
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    s.DrawAt(d.Get(), 1000);
    // The request must go back before the waiting GetFrame, because the decoder fills requests
    // from the pool. The second Prefetch then finds the frame just decoded.
    const std::vector<std::string> want = {"Prefetch 1000", "Add " + std::to_string(lost ? 25 : kNoFrame),
                                           "GetFrame 1000 wait", "Prefetch 1000"};
    // Looks at the last four calls, as the priming requests stand before them.
    std::vector<std::string> got(e->Calls.end() - 4, e->Calls.end());
    EXPECT_EQ(got, want) << (lost ? "stale" : "empty");
    EXPECT_EQ(v->HeldDecoded, 25);
    EXPECT_EQ(d->Of("DrawVideoFrame").size(), 1u);
    s.Slide->Deactivate();
  }
}

TEST(VideoFrames, AnUndecodableRequestGoesBackAndHoldsNothing) {
  FakeMedia media;
  VideoSlide s(OneVideo({}), FakeFile());
  TGlmVideo* v = s.Video();
  TFakeExtractor* e = Fake();
  e->WaitDecodes = false;  // the decoder cannot serve the file
  e->Add(kNoFrame);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  // Nothing may pile up over repeated draws: each round asks twice, once before and once after the
  // failed wait, and both times the request returns to the pool. Three rounds make the six
  // Prefetch calls checked below.
  for (int frame = 0; frame < 3; ++frame) {
    s.DrawAt(d.Get(), 1000);
    EXPECT_EQ(v->HeldFrame, nullptr);
    EXPECT_EQ(v->Wrapper->HoldCount, 0);
    EXPECT_EQ(e->Pool.size(), 1u) << "the request is back in the pool";
    s.Slide->Deactivate();
  }
  EXPECT_EQ(e->Count("Prefetch"), 6) << "each frame asks again";
  EXPECT_TRUE(d->Of("DrawVideoFrame").empty());
}

// Two videos on one clip share one held frame. The first draw takes it from the pool and the
// second just raises the hold count, so the frame may go back when the count falls to 0 and not
// earlier.
TEST(VideoFrames, SharersPairTheirHolds) {
  FakeMedia media;
  ShowBuilder b;
  IniNode& root = *b.AddSlide(5000).root;
  IniNode& clip = b.AddVideoClip("C", "clip.fake", 2000, 0);
  const std::string guid = clip.FindKey("ClipGUID")->value();
  b.AddVideo(root, "A", "", 0).Set("ClipGUID", guid);
  b.AddVideo(root, "B", "", 0).Set("ClipGUID", guid);
  VideoSlide s(b, FakeFile());
  TFakeExtractor* e = Fake();
  e->Add(25);
  e->Add(26);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  s.DrawAt(d.Get(), 1000);
  TExtractorWrapper* w = s.Video(0)->Wrapper;
  EXPECT_EQ(w->HoldCount, 2);
  EXPECT_EQ(e->Count("Prefetch"), 1);
  EXPECT_EQ(s.Video(0)->HeldFrame, s.Video(1)->HeldFrame);
  s.Video(0)->Deactivate();
  EXPECT_EQ(w->HoldCount, 1);
  // Only frame 26 is in the pool: frame 25 stays out while the second video still holds it.
  EXPECT_EQ(e->Pool.size(), 1u);
  s.Video(1)->Deactivate();
  EXPECT_EQ(w->HoldCount, 0);
  EXPECT_EQ(e->Pool.size(), 2u);
}

TEST(VideoFrames, WaitForFramesSeeksAndHiddenObjectsHold) {
  FakeMedia media;
  VideoSlide s(OneVideo({{"DeltaTime1", "3000"}}), FakeFile());  // hidden before 3 s
  TGlmVideo* v = s.Video();
  TFakeExtractor* e = Fake();
  e->Add(0);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  // With waiting on, the object seeks before it takes a frame, so the frame it gets is the right
  // one and not the nearest at hand.
  d->WaitForFrames = 1;
  s.DrawAt(d.Get(), 1000);
  ASSERT_FALSE(v->Visible);
  EXPECT_NE(v->HeldFrame, nullptr) << "a hidden object holds a frame";
  EXPECT_TRUE(d->Of("DrawVideoFrame").empty());
  ASSERT_GE(e->Calls.size(), 2u);
  // The start is held back, so the video time at 1000 ms is still 0, and that is the frame sought
  // for the hidden object.
  EXPECT_EQ(e->Calls[e->Calls.size() - 2], "GetFrame 0 wait") << "seeks with waiting first";
  EXPECT_EQ(e->Calls.back(), "Prefetch 0");
  s.Slide->Deactivate();
  EXPECT_EQ(v->HeldFrame, nullptr);
}

TEST(VideoFrames, PrepareSeeksForced) {
  FakeMedia media;
  VideoSlide s(OneVideo({{"StartGLMTime", "200"}}), FakeFile());
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  s.Slide->SetTime(0, true);
  s.Slide->Prepare(d.Get(), 1200, 1500);
  // The slide time 1200 less the video's start of 200 gives 1000. The drawer's WaitForFrames was
  // not set here: Prepare waits by itself.
  EXPECT_EQ(Fake()->Calls.back(), "GetFrame 1000 wait");
  EXPECT_EQ(Fake()->Count("Request"), 2);
}

// ---------------------------------------------------------------------------
// Readiness

TEST(VideoReady, TheFrameAndTheNext) {
  // A frame is ready when it and its successor are decoded, whether held or still in the pool.
  // With the successor missing the state is partly and the extractor is aimed at it, 26 x 40 =
  // 1040 ms. With the wanted frame missing the state is not ready even if the next is there, and
  // the aim is the wanted frame. Frame 49 has no successor and is enough alone.
  struct Case {
    const char* Name;
    int32_t HeldFrame;  // held by the wrapper, kNoFrame for none
    std::vector<int32_t> Pool;
    double Vt;
    uint8_t State;
    std::string Aim;  // the extractor call that follows, "" for none
  };
  const Case cases[] = {
      {"held alone", 25, {}, 1000, rs_Partly, "GetFrame 1040"},
      {"queued alone", kNoFrame, {25}, 1000, rs_Partly, "GetFrame 1040"},
      {"held and next", 25, {26}, 1000, rs_Ready, ""},
      {"queued and next", kNoFrame, {26, 25}, 1000, rs_Ready, ""},
      {"next alone", kNoFrame, {26}, 1000, rs_NotReady, "GetFrame 1000"},
      {"neither", kNoFrame, {10, 40}, 1000, rs_NotReady, "GetFrame 1000"},
      {"the last frame alone", kNoFrame, {49}, 2000, rs_Ready, ""},
  };
  for (const Case& c : cases) {
    FakeMedia media;
    VideoSlide s(OneVideo({}), FakeFile());
    TExtractorWrapper* w = s.Video()->Wrapper;
    TFakeExtractor* e = Fake();
    // Set by hand, as no drawer has primed this wrapper and the wrapper's own check is called here
    // directly.
    w->Primed = 1;
    TTestYUV* held = nullptr;
    if (c.HeldFrame != kNoFrame) {
      // Add is used to make the image, and clearing the pool afterwards leaves the frame with the
      // wrapper alone, as after a Prefetch. The image survives because the fake keeps a reference
      // to it.
      held = e->Add(c.HeldFrame);
      e->Pool.clear();
      w->Held = TFrameRequest{held, c.HeldFrame, c.HeldFrame};
      w->HoldCount = 1;
    }
    for (int32_t f : c.Pool) e->Add(f);
    // Remembers the length of the list, so the cases that need no seek can show that no call was
    // recorded.
    const size_t before = e->Calls.size();
    EXPECT_EQ(w->GetReadyState(c.Vt), c.State) << c.Name;
    if (c.Aim.empty())
      EXPECT_EQ(e->Calls.size(), before) << c.Name;
    else
      EXPECT_EQ(e->Calls.back(), c.Aim) << c.Name;
    // The hold was put in by hand without a video behind it, so it is taken out the same way
    // before the slide is destroyed.
    w->Held = TFrameRequest{};
    w->HoldCount = 0;
  }
}

TEST(VideoReady, ObjectRules) {
  FakeMedia media;
  {
    // A video this short counts as ready without a decoded frame, yet it is still primed so that
    // it can draw.
    VideoSlide s(OneVideo({{"Duration", "5"}}), FakeFile());
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    EXPECT_EQ(s.Video()->GetReadyState(d.Get(), 1000), rs_Ready) << "below 10 ms";
    EXPECT_EQ(Fake()->Count("Request"), 2) << "primed";
  }
  {
    VideoSlide s(OneVideo({}), FakeFile());
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    EXPECT_EQ(s.Video()->GetReadyState(d.Get(), 1000), rs_NotReady);
    Fake()->Add(25);
    Fake()->Add(26);
    EXPECT_EQ(s.Video()->GetReadyState(d.Get(), 1000), rs_Ready);
    EXPECT_EQ(s.Slide->GetReadyState(d.Get(), 1000), rs_Ready) << "combined into the slide's";
  }
  ShowBuilder b;
  IniNode& clip = b.AddVideoClip("C", "clip.fake", 2000, 0);
  b.AddVideo(*b.AddSlide(5000).root, "V", "", 0).Set("ClipGUID", clip.FindKey("ClipGUID")->value());
  VideoSlide s(b, FakeFile());
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  // Outside the slide's own span, from 0 to 5000 ms here, a clip must not hold the show up. The
  // same object with the same empty pool is not ready at 1000.
  EXPECT_EQ(s.Video()->GetReadyState(d.Get(), -10), rs_Ready) << "a clip before its slide";
  EXPECT_EQ(s.Video()->GetReadyState(d.Get(), 5001), rs_Ready) << "a clip after the next effect";
  EXPECT_EQ(s.Video()->GetReadyState(d.Get(), 1000), rs_NotReady);
}

// ---------------------------------------------------------------------------
// Errors

TEST(VideoErrors, MissingAndUndecodableFiles) {
  struct Case {
    const char* File;
    uint8_t Kind;
    const char16_t* Line;
  };
  // No FakeMedia here, so the files go through the real opening code. gone.mp4 is not among the
  // memory files, while text.mp4 is there but holds plain text, which gives the two kinds their
  // different messages.
  for (const Case& c : {Case{"gone.mp4", vk_Missing, u" Video not found "},
                        Case{"text.mp4", vk_NoVideo, u" Video load error: "}}) {
    VideoSlide s(
        [&] {
          ShowBuilder b;
          b.AddVideo(*b.AddSlide(5000).root, "V", c.File, 2000);
          return b;
        }(),
        {{"text.mp4", Bytes{'n', 'o', ' ', 'v', 'i', 'd', 'e', 'o'}}});
    TGlmVideo* v = s.Video();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Wrapper->Kind, c.Kind) << c.File;
    EXPECT_EQ(v->Wrapper->Extractor, nullptr);
    EXPECT_EQ(v->Duration, 0) << "no positive duration";
    ASSERT_NE(v->ErrorImage, nullptr) << c.File;
    EXPECT_TRUE(v->ErrorImage->Params.Name.starts_with(c.Line)) << U(v->ErrorImage->Params.Name);
    // The object takes the size of its message picture, since there is no frame to take one from.
    EXPECT_EQ(v->Size.X, float(v->ErrorImage->Params.Size.X));
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    s.DrawAt(d.Get(), 1000);
    ASSERT_EQ(d->Of("DrawImage").size(), 1u);
    EXPECT_EQ(d->Of("DrawImage")[0]->Image, v->ErrorImage.Get());
    EXPECT_TRUE(d->Of("CreateYUVImage").empty()) << "no frames requested";
    EXPECT_EQ(d->Of("DrawImage")[0]->Anchor.X, -v->CornerOffset.X);
  }
}

// A clip whose frames the picture budget cannot hold shows its load-error
// picture, says why once in the log, and opens once memory came back.
TEST(VideoErrors, AClipPastThePictureBudgetWaitsForRoom) {
  showwriter::VideoClip c;
  c.encoder = "mjpeg";
  c.muxer = "avi";
  c.pixelFormat = "yuvj420p";
  c.width = c.height = 1024;
  c.rateNum = 5;
  c.frames = 10;  // 2 s
  c.gop = 1;
  const Bytes clip = showwriter::EncodeVideo(c);
  // In place before the slide is built, so that the first opening already meets the limit of 4
  // MiB. One 1024 x 1024 frame in 4:2:0 takes 1.5 MiB, so three of them pass it.
  TPictureBudgetScope budget(4 << 20, TPoint{});
  // Installed before the slide as well, because the file is first opened while the objects are
  // created.
  testlog::LogCapture log;
  ShowBuilder b;
  b.AddVideo(*b.AddSlide(5000).root, "V", "huge.avi", 1500);
  VideoSlide s(b, {{"huge.avi", clip}});
  TGlmVideo* v = s.Video();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Wrapper->Kind, vk_NoVideo);
  EXPECT_EQ(v->Wrapper->Source, nullptr);
  ASSERT_NE(v->ErrorImage, nullptr);
  EXPECT_TRUE(v->ErrorImage->Params.Name.starts_with(u" Video load error: \n huge.avi "))
      << U(v->ErrorImage->Params.Name);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  s.DrawAt(d.Get(), 1000);
  ASSERT_EQ(d->Of("DrawImage").size(), 1u);
  EXPECT_EQ(d->Of("DrawImage")[0]->Image, v->ErrorImage.Get());
  EXPECT_TRUE(d->Of("CreateYUVImage").empty());
  s.Slide->Deactivate();
  int lines = 0;
  for (const String& line : testlog::LoggedLines()) lines += line.starts_with(u"Video load error: huge.avi: ");
  // The opening at creation and the draw both ran into the limit, but the reason must not fill the
  // log frame after frame.
  EXPECT_EQ(lines, 1) << "said once";

  // Memory comes back: the next frame opens the clip.
  SetPictureBudgetLimit(int64_t(1) << 30);
  // A new recorder starts with an empty list, so the checks below see nothing of the error picture
  // drawn before.
  d = New<TRecordingDrawer>();
  s.DrawAt(d.Get(), 1000);
  s.Slide->Deactivate();
  EXPECT_EQ(v->Wrapper->Kind, vk_Opened);
  ASSERT_NE(v->Wrapper->Source, nullptr);
  EXPECT_EQ(v->ErrorImage, nullptr);
  EXPECT_EQ(v->Duration, 1500) << "the object's own length, now that the file's is known";
  EXPECT_EQ(v->Size.X, 1024);
  EXPECT_TRUE(d->Of("DrawImage").empty());
  EXPECT_EQ(d->Of("CreateYUVImage").size(), 2u) << "its frame images";
}

TEST(VideoErrors, NoFramesWithoutADuration) {
  // The source opens and gets an extractor, but with 0 frames there is no duration and no frame
  // number to ask for. Drawing must not reach Prefetch.
  FakeMedia media(Params(64, 48, 25, 0));  // a source without frames
  VideoSlide s(OneVideo({}), FakeFile());
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  s.DrawAt(d.Get(), 1000);
  EXPECT_EQ(s.Video()->Duration, 0);
  EXPECT_EQ(Fake()->Count("Prefetch"), 0);
  EXPECT_TRUE(d->Of("DrawVideoFrame").empty());
}

// ---------------------------------------------------------------------------
// Deinterlacing

TEST(VideoDeinterlace, ModeAndFieldByLateness) {
  // Field is the value the draw record must carry, 0 for a whole frame. Auto turns to a field just
  // for an interlaced source: top field first gives 1 for a late frame and 2 for an early one, and
  // bottom field first gives the reverse. The two Bob types pick a field whatever the source says,
  // and Wave leaves the value at 0.
  struct Case {
    const char* Type;
    bool Interlaced, TopFirst;
    int32_t Held;  // for frame 25 wanted: 26 is late, 24 early
    uint8_t Field;
  };
  const Case cases[] = {
      {"Auto", false, false, 26, 0}, {"Auto", true, true, 26, 1},  {"Auto", true, true, 24, 2},
      {"Auto", true, false, 26, 2},  {"Auto", true, false, 24, 1}, {"Wave", true, true, 26, 0},
      {"BobEven", false, false, 26, 1}, {"BobOdd", false, false, 24, 1},
  };
  for (const Case& c : cases) {
    TVideoParams p = Params(64, 48);
    p.Interlaced = c.Interlaced;
    p.TopFieldFirst = c.TopFirst;
    FakeMedia media(p);
    VideoSlide s(OneVideo({{"DeinterlaceType", c.Type}}), FakeFile());
    Fake()->Add(c.Held);
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    s.DrawAt(d.Get(), 1000);
    ASSERT_EQ(d->Of("DrawVideoFrame").size(), 1u) << c.Type;
    EXPECT_EQ(d->Of("DrawVideoFrame")[0]->VideoParams.Deinterlace, c.Field)
        << c.Type << " interlaced " << c.Interlaced << " top first " << c.TopFirst << " held " << c.Held;
    s.Slide->Deactivate();
  }
}

// ---------------------------------------------------------------------------
// Links

TEST(VideoLinks, KindsAndMainImage) {
  FakeMedia media;
  ShowBuilder b;
  IniNode& root = *b.AddSlide(5000).root;
  b.AddVideo(root, "Plain", "clip.fake", 1000);
  b.AddVideo(root, "Main", "clip.fake", 1000).Set("ImageIndex", 2);
  b.AddImage(root, "Later", "pic.png").Set("ImageIndex", 1);
  VideoSlide s(b, FakeFile());
  ASSERT_NE(s.Video(0), nullptr) << "kind 8 makes a video";
  EXPECT_NE(dynamic_cast<TGlmImage*>(s.Slide->GetChild(2)), nullptr) << "kind 4 still makes an image";
  String name;
  // Starts at -1 so that a size the hook failed to write would show.
  TPoint size{-1, -1};
  EXPECT_EQ(FindMainImageHook(s.Slide.Get(), name, size), s.Video(1));
  EXPECT_EQ(name, u"clip.fake");
  EXPECT_EQ(size.X, 64);
  EXPECT_EQ(size.Y, 48);
  Ref<TGlmObjectProps> props = New<TGlmObjectProps>();
  // Kinds without an object class must give null instead of some default object.
  EXPECT_EQ(CreateGlmObjectHook(pot_Unknown, nullptr, props.Get()), nullptr);
  EXPECT_EQ(CreateGlmObjectHook(12, nullptr, props.Get()), nullptr);
}

TEST(VideoLinks, LogsTheWrapper) {
  FakeMedia media;
  // Has to be installed before the slide, since the line is written while the video's wrapper is
  // made.
  testlog::LogCapture capture;
  VideoSlide s(OneVideo({}), FakeFile());
  int n = 0;
  for (const String& line : testlog::gLogged) n += line.find(u"TExtractorWrapper.Create ") != String::npos;
  EXPECT_EQ(n, 1);
}

// ---------------------------------------------------------------------------
// A decoded clip on an offscreen device

namespace {

// 2 s at 25 fps, frame n of luma 16 + 4n, lossless.
const Bytes& GreyClip() {
  // Encoded once and then shared, because the static is initialised on the first call. The clip
  // must be lossless: neighbouring frames differ by 4 in luma, little enough for ordinary
  // compression to blur.
  static const Bytes bytes = [] {
    showwriter::VideoClip c;
    c.width = 64;
    c.height = 48;
    c.frames = 50;
    c.lossless = true;
    c.luma = [](int N) { return 16 + 4 * N; };
    return showwriter::EncodeVideo(c);
  }();
  return bytes;
}

class VideoGL : public OffscreenGLFixture {};

}  // namespace

TEST_F(VideoGL, ShowsTheFrameOfTheObjectTime) {
  T3DScreen* screen = MakeScreen(160, 120);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  d->WaitForFrames = 1;
  screen->BeginDraw();
  screen->EndDraw(false);
  ShowBuilder b;
  b.AddKeyPoint(b.AddVideo(*b.AddSlide(5000).root, "V", "grey.mp4", 2000), "K", 0);
  VideoSlide s(b, {{"grey.mp4", GreyClip()}}, 1, 0, 5000, TFloatPoint{160, 120});
  TGlmVideo* v = s.Video();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->Wrapper->Kind, vk_Opened) << "FFmpeg decodes the clip";
  s.Slide->SetTime(1000, true);
  s.Slide->CreateDeviceResources(d.Get());
  Ref<showtest::TSlideScene> scene = New<showtest::TSlideScene>();
  scene->Slide = s.Slide.Get();
  d->NoPresent = true;
  // The worker decodes frame 25 into the pool; until then another frame
  // may be the nearest.
  ASSERT_TRUE(testwait::Eventually([&] {
    d->RenderItem(scene.Get());
    const bool shown = v->HeldDecoded == 25;
    // Giving the frame back on a miss is what lets the loop move on. While a video holds a frame
    // it takes no other, and the worker needs the request back in the pool to decode into it.
    if (!shown) s.Slide->Deactivate();
    return shown;
  }));
  // Grabbed while the frame is still held, and the slide is deactivated afterwards.
  Ref<TImage> grabbed = d->GrabScreen();
  s.Slide->Deactivate();
  ASSERT_NE(grabbed, nullptr);
  TFColor c[1];
  grabbed->GetBitmap()->GetPixels24(c, 0, 80, 60, 1);
  // Studio range: grey = (Y - 16) x 255 / 219.
  auto grey = [](int Frame) { return (16 + 4 * Frame - 16) * 255.0 / 219; };
  const double g = c[0].G;
  EXPECT_NEAR(g, 116, 3);
  // The tolerance of 3 above reaches slightly past the midpoints to the neighbours, so these two
  // checks make sure the picture is closer to frame 25 than to either of them.
  EXPECT_LT(std::fabs(g - grey(25)), std::fabs(g - grey(24)));
  EXPECT_LT(std::fabs(g - grey(25)), std::fabs(g - grey(26)));
  EXPECT_NEAR(c[0].R, c[0].G, 3);
  EXPECT_NEAR(c[0].B, c[0].G, 3);
  grabbed = nullptr;
}

namespace {

// A flat clip of W x H square pixels at 25 fps whose frame n has luma
// Luma(n), lossless.
showwriter::Bytes FlatClip(int W, int H, int Frames, std::function<int(int)> Luma) {
  showwriter::VideoClip c;
  c.width = W;
  c.height = H;
  c.frames = Frames;
  c.lossless = true;
  c.luma = std::move(Luma);
  return showwriter::EncodeVideo(c);
}

// One video of the file on a slide of the screen's size, drawn by the
// drawer of an offscreen screen.
struct VideoScreen {
  // A plain pointer that this struct does not free. The members below it are destroyed in reverse
  // order, so the scene and the slide are gone before the drawer their resources were made with.
  T3DScreen* Screen;
  Ref<T3DDrawer> Drawer;
  std::unique_ptr<VideoSlide> Slide;
  Ref<showtest::TSlideScene> Scene = New<showtest::TSlideScene>();

  VideoScreen(T3DScreen* S, const showwriter::Bytes& Clip, int64_t DurationMs, TFloatPoint Size)
      : Screen(S), Drawer(New<T3DDrawer>(S)) {
    Drawer->CreateShaders();
    Drawer->NoPresent = true;
    Screen->BeginDraw();
    Screen->EndDraw(false);
    ShowBuilder b;
    b.AddKeyPoint(b.AddVideo(*b.AddSlide(5000).root, "V", "clip.mp4", DurationMs), "K", 0);
    Slide = std::make_unique<VideoSlide>(b, std::map<std::string, Bytes>{{"clip.mp4", Clip}}, 1, 0, 5000, Size);
    Slide->Slide->SetTime(0, true);
    // Made after the slide was evaluated at 0, so that a test can go straight on to RenderAt.
    Slide->Slide->CreateDeviceResources(Drawer.Get());
    Scene->Slide = Slide->Slide.Get();
  }
  TGlmVideo* Video() const { return Slide->Video(); }
  // Renders the slide at T (ms).
  void RenderAt(double T) {
    // The video holds its frame after this. Deactivate the slide before rendering another time, or
    // the old frame stays on show.
    Slide->Slide->SetTime(T, true);
    Drawer->RenderItem(Scene.Get());
  }
};

// The box of the pixels brighter than the threshold (right and bottom
// exclusive); empty when none.
TRect LitBox(const std::vector<uint32_t>& Px, int W, int H, int Threshold) {
  // The box starts inside out, so the first lit pixel sets all four sides: a single one at 3, 2
  // gives 3, 2, 4, 3. With none lit the width stays negative, which a caller can test with Right -
  // Left > 0. Brightness is read from bits 8 to 15, the green channel.
  TRect r{W, H, 0, 0};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (int((Px[size_t(y) * W + x] >> 8) & 0xFF) > Threshold)
        r = TRect{std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
  return r;
}

}  // namespace

TEST_F(VideoGL, ClipsAreDrawnAtTheirDisplayAspect) {
  struct Case {
    int Width, Height;
    double Aspect;
  };
  // Square pixels: the frame's own shape is its display aspect.
  for (const Case& c : {Case{64, 36, 16.0 / 9}, Case{64, 48, 4.0 / 3}}) {
    SCOPED_TRACE(c.Width * 1000 + c.Height);
    const int w = 160, h = 90;  // a 16:9 slide
    // Luma 200 comes out at about grey 214, well over the 100 that LitBox is given. With each
    // frame alike, it does not matter which one is decoded.
    VideoScreen v(MakeScreen(w, h), FlatClip(c.Width, c.Height, 10, [](int) { return 200; }), 400,
                  TFloatPoint{float(w), float(h)});
    v.Drawer->WaitForFrames = 1;
    ASSERT_EQ(v.Video()->Wrapper->Kind, vk_Opened) << "FFmpeg decodes the clip";
    EXPECT_EQ(v.Video()->Wrapper->Source->Params.AspectKind, c.Aspect > 1.5 ? 2 : 1);
    v.RenderAt(100);
    const std::vector<uint32_t> px = ReadBack(v.Screen, w, h);
    v.Slide->Slide->Deactivate();
    const TRect lit = LitBox(px, w, h, 100);
    ASSERT_GT(lit.Right - lit.Left, 0) << "the frame is drawn";
    // The ratio of the lit box is compared, not its size: a 4:3 clip in the 16:9 slide has to
    // leave part of the area dark instead of being stretched over it.
    const double drawn = double(lit.Right - lit.Left) / (lit.Bottom - lit.Top);
    EXPECT_NEAR(drawn, c.Aspect, 0.05) << lit.Left << "," << lit.Top << " - " << lit.Right << "," << lit.Bottom;
  }
}

TEST_F(VideoGL, AClipPlayedToItsEndShowsItsLastFrame) {
  // 10 frames at 25 fps, frame n of luma 40 + 20n; the clock jumps from
  // frame 5 to the end, where it stands.
  const int w = 64, h = 48;
  VideoScreen v(MakeScreen(w, h), FlatClip(w, h, 10, [](int N) { return 40 + 20 * N; }), 400,
                TFloatPoint{float(w), float(h)});
  TGlmVideo* video = v.Video();
  ASSERT_EQ(video->Wrapper->Kind, vk_Opened) << "FFmpeg decodes the clip";
  video->DisplayRate = 60;
  // Plays frames 0 and 5, giving each back, so the decoder has older frames at hand when the clock
  // jumps.
  for (double t : {0.0, 200.0}) {
    v.RenderAt(t);
    v.Slide->Slide->Deactivate();
  }
  // While the last frame is missing the object asks to be drawn again.
  ASSERT_TRUE(testwait::Eventually([&] {
    // Cleared before each try, so the flag checked after Deactivate belongs to this draw.
    video->LayoutChanged() = false;
    // 400 ms would be frame 10, one past the file, so the last frame, 9, is the one wanted.
    v.RenderAt(400);
    const bool last = video->HeldDecoded == 9;
    if (last) return true;
    v.Slide->Slide->Deactivate();
    EXPECT_TRUE(video->LayoutChanged()) << "frame " << video->HeldDecoded << " shown at the end";
    return false;
  }));
  const std::vector<uint32_t> px = ReadBack(v.Screen, w, h);
  v.Slide->Slide->Deactivate();
  // Studio range: grey = (Y - 16) x 255 / 219.
  const int g = int((px[size_t(h / 2) * w + w / 2] >> 8) & 0xFF);
  // Frame 9 has luma 220, about 237.5 on screen, while frame 8 would give 214, far outside the
  // tolerance.
  EXPECT_NEAR(g, (40 + 20 * 9 - 16) * 255.0 / 219, 4);
}

// A slide prepared ahead draws its clip once off screen, into a layer:
// the device's first-use work for the clip is done before the slide shows
// (its first frame on screen would otherwise come late and lose the next
// ones), and the screen keeps what it had.
TEST_F(VideoGL, AWarmUpDrawsTheClipOnceOffScreen) {
  const int w = 64, h = 48;
  VideoScreen v(MakeScreen(w, h), FlatClip(w, h, 10, [](int N) { return 40 + 20 * N; }), 400,
                TFloatPoint{float(w), float(h)});
  TGlmSlide* slide = v.Slide->Slide.Get();
  TGlmVideo* video = v.Video();
  ASSERT_EQ(video->Wrapper->Kind, vk_Opened) << "FFmpeg decodes the clip";
  // Comes first because it seeks to the clip's first frame and waits for it, so the warm-up has a
  // frame to draw.
  slide->Prepare(v.Drawer.Get(), 0, 0);
  // Read before the warm-up, to compare the whole screen with it afterwards.
  const std::vector<uint32_t> before = ReadBack(v.Screen, w, h);
  ASSERT_TRUE(FirstVideoDrawDue(slide));
  EXPECT_TRUE(WarmUpVideos(v.Drawer.Get(), slide));
  EXPECT_FALSE(FirstVideoDrawDue(slide)) << "the clip's frame went through the device";
  EXPECT_EQ(video->Wrapper->HoldCount, 0) << "and back to the decoder";
  EXPECT_TRUE(ReadBack(v.Screen, w, h) == before) << "the screen keeps what it had";
  // The answer tells whether anything was drawn. A clip that already went through the device is
  // not due again, so a second call costs no drawing.
  EXPECT_FALSE(WarmUpVideos(v.Drawer.Get(), slide)) << "once";
  // The slide's first frame shows the clip's first.
  v.RenderAt(0);
  EXPECT_EQ(video->HeldDecoded, 0);
  v.Slide->Slide->Deactivate();
}

namespace {

// The slides of a repeating show as the slide producer makes them for the
// slide window, over memory files, drawn by an offscreen screen's drawer.
struct PassCopies {
  // The producer at the end of this chain reads from the source, which reads from the accessor
  // over these files and from the parsed project.
  Ref<showtest::TMemoryFileSource> Files = New<showtest::TMemoryFileSource>();
  Ref<TIniFile> Project;
  Ref<TFileAccessor> Accessor;
  Ref<TGlmSource> Src;
  Ref<TSlideProducer> Producer;
  Ref<TTiming> Clock = TTiming::Create(0);
  Ref<T3DDrawer> Drawer;
  Ref<showtest::TSlideScene> Scene = New<showtest::TSlideScene>();

  PassCopies(T3DScreen* Screen, const ShowBuilder& B, std::map<std::string, Bytes> Media)
      : Drawer(New<T3DDrawer>(Screen)) {
    Drawer->CreateShaders();
    Drawer->NoPresent = true;
    Screen->BeginDraw();
    Screen->EndDraw(false);
    Files->Files = std::move(Media);
    Project = showtest::ParseProject(B);
    Accessor = TFileAccessor::Create(Files.Get());
    Src = TGlmSource::Create(Accessor.Get(), Project.Get(), false);
    Producer = TSlideProducer::Create(Src.Get(), false, TEffectResourceProvider(), nullptr);
    // The clock stays a member so that it lives as long as the producer that refers to it.
    Producer->CurrentTiming = TTimingRef(static_cast<ITiming*>(Clock.Get()));
    Producer->SetScreenSize(TPoint{64, 48}, 100, 100, false);
  }
  ~PassCopies() {
    Scene = nullptr;
    // Released by hand because Drawer is declared after Producer and would otherwise be destroyed
    // before it, while the producer could still keep slides with resources made on that drawer.
    Producer = nullptr;
  }
  // Slide Index of the show's time line as the window takes it in while
  // the clock stands at Now: its device resources made, prepared for Now,
  // and warmed up when a clip on it was never drawn (as the engine does).
  Ref<TDrawContainer> Take(int32_t Index, double Now) {
    Ref<TDrawContainer> c = Producer->ProduceSlide(Index);
    EXPECT_TRUE(c->Slide);
    if (!c->Slide) return c;
    c->Slide->CreateDeviceResources(Drawer.Get());
    // Negative for a slide that has not begun: one starting at 1000 while the clock stands at 40
    // gives -960. Prepare then gets 0 as the time to show, so the first frame is made ready, along
    // with the true offset.
    const double offset = Now - c->SlideTiming.Start;
    c->Slide->Prepare(Drawer.Get(), std::max(offset, 0.0), offset);
    if (FirstVideoDrawDue(c->Slide.Get())) {
      // The warm-up draws the slide as it is evaluated, so it is set to its own start and puts the
      // clip's first frame through the device.
      c->SetTime(c->SlideTiming.Start);
      EXPECT_TRUE(WarmUpVideos(Drawer.Get(), c->Slide.Get()));
    }
    return c;
  }
  // Draws the slide at show time T; answers the frame its clip held.
  int32_t DrawAt(TDrawContainer* C, double T) {
    C->SetTime(T);
    Scene->Slide = C->Slide.Get();
    Drawer->RenderItem(Scene.Get());
    TGlmVideo* v = dynamic_cast<TGlmVideo*>(C->Slide->GetChild(0));
    // Read while the frame is still held, before Deactivate gives it back. A slide whose first
    // child is not a video answers kNoFrame.
    const int32_t held = v ? v->HeldDecoded : kNoFrame;
    C->Slide->Deactivate();
    return held;
  }
};

}  // namespace

// A show of one or two slides that repeats: its slide window holds the
// copy of a clip's slide for the next pass while the last pass's copy still
// plays the clip to its end. The next copy's first frame is the clip's
// first, as in the first pass, not a frame the last pass left behind.
TEST_F(VideoGL, EveryPassStartsItsClipAtTheFirstFrame) {
  // Copies are numbered along the time line across the passes, so slide s of the next pass is s
  // plus the number of slides: with two slides the second is copy 1 and then copy 3. In the last
  // case the slide between the two copies plays the same file.
  struct Case {
    const char* Name;
    int Slides;
    std::vector<int> WithClip;  // the slides (from 0) holding the clip
    int32_t Played, Next;       // the copies on the time line
  };
  const Case cases[] = {
      {"one slide", 1, {0}, 0, 1},
      {"the second of two", 2, {1}, 1, 3},
      {"two slides holding the same file", 2, {0, 1}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // 1 s slides; 10 frames at 25 fps from each clip slide's start, frame n
    // of luma 40 + 20n.
    ShowBuilder b;
    b.Main().Set("opt_repeat", "repeat");
    for (int i = 0; i < c.Slides; ++i) {
      // The times given run on along the show, 1000 and then 2000, which makes each slide 1 s
      // long.
      IniNode& root = *b.AddSlide(1000 * (i + 1)).root;
      if (std::count(c.WithClip.begin(), c.WithClip.end(), i))
        b.AddKeyPoint(b.AddVideo(root, "V", "clip.mp4", 400), "K", 0);
    }
    PassCopies s(MakeScreen(64, 48), b, {{"clip.mp4", FlatClip(64, 48, 10, [](int N) { return 40 + 20 * N; })}});
    // Kept in a variable for the whole case, so this copy is still alive and playing when the next
    // one is taken in.
    Ref<TDrawContainer> played = s.Take(c.Played, 0);
    const double start = played->SlideTiming.Start;
    EXPECT_EQ(s.DrawAt(played.Get(), start), 0);
    // The next pass's copy comes into the window while the clip plays.
    Ref<TDrawContainer> next = s.Take(c.Next, start + 40);
    // Waiting makes each draw of the played copy get its own frame, so its decoder really walks
    // through the clip to the last frame.
    s.Drawer->WaitForFrames = 1;
    for (double t = 40; t <= 400; t += 40) s.DrawAt(played.Get(), start + t);
    // 900 ms lies past the clip's 400 ms but before the slide's end at 1000, so the clip stands on
    // its last frame.
    ASSERT_EQ(s.DrawAt(played.Get(), start + 900), 9) << "the clip ends on its last frame";
    // The next copy starts without waiting for its decoder, as on screen.
    s.Drawer->WaitForFrames = 0;
    // Without waiting, frame 0 has to be on hand from the time the copy was taken in. A frame left
    // over from the played copy would show up here as a higher number, such as 9.
    EXPECT_EQ(s.DrawAt(next.Get(), next->SlideTiming.Start), 0);
  }
}
