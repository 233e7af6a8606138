#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/app/winApplication.h"
#include "player/engine/kvGlmSlideLoader2.h"
#include "playerbase/kvPictureJobs.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/SysImage.h"
#include "tests/common/WaitHelpers.h"
#include "tests/show/RecordingDrawer.h"
#include "tests/show/ShowObjectsTestUtils.h"
#include "tests/ui/AssertionText.h"
#include "tests/common/AppTestUtils.h"

namespace {

Ref<TDrawContainer> Container(const TSlideTiming& T, int32_t Index = 0) {
  Ref<TDrawContainer> c = New<TDrawContainer>();
  c->SlideTiming = T;
  c->Index = Index;
  return c;
}

// ---------------------------------------------------------------------------
// TSlidesCache

TEST(TSlidesCache, Covers) {
  // A fully in 0..3000, A→B 3000..3500, B fully in 3500..6000.
  const Ref<TDrawContainer> a = Container(TSlideTiming{0, 3000, 0, 500}, 0);
  const Ref<TDrawContainer> b = Container(TSlideTiming{3000, 6000, 500, 0}, 1);
  struct TCase {
    const char* Name;
    std::vector<TDrawContainer*> Set;
    double Time;
    bool Covers;
  };
  const TCase cases[] = {
      {"A fully in", {a.Get(), b.Get()}, 1000, true},
      {"A to B", {a.Get(), b.Get()}, 3200, true},
      {"A to B, later", {a.Get(), b.Get()}, 3400, true},
      {"B fully in", {a.Get(), b.Get()}, 4000, true},
      {"only B's incoming effect", {b.Get()}, 3200, false},
      {"past every span", {a.Get(), b.Get()}, 7000, false},
      {"empty set", {}, 1000, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TSlidesCache> s = TSlidesCache::Create(nullptr);
    s->AddSlides(c.Set.data(), int32_t(c.Set.size()) - 1, int32_t(c.Set.size()), true);
    EXPECT_EQ(s->Covers(c.Time), c.Covers);
  }
  const TSlidesCache* none = nullptr;
  EXPECT_EQ(GetCount(none), 0);
}

TEST(TSlidesCache, AddSlidesAssignAndDetach) {
  const Ref<TDrawContainer> a = Container({}), b = Container({}), c = Container({}), d = Container({});
  Ref<TSlidesCache> s = TSlidesCache::Create(nullptr);
  TDrawContainer* slides[] = {a.Get(), nullptr, b.Get(), c.Get()};
  s->AddSlides(slides, 2, 4, true);  // High bounds the count; nil skipped
  ASSERT_EQ(s->Count, 2);
  EXPECT_EQ(s->Get(0), a.Get());
  EXPECT_EQ(s->Get(1), b.Get());
  EXPECT_EQ(s->Get(2), nullptr);
  EXPECT_EQ(s->Get(-1), nullptr);
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_EQ(c->RefCount(), 1);

  // Without AddRef the set borrows; Assign(nil) empties without releasing.
  Ref<TSlidesCache> borrowed = TSlidesCache::Create(nullptr);
  borrowed->Assign(s.Get(), false);
  EXPECT_EQ(borrowed->Count, 2);
  EXPECT_EQ(a->RefCount(), 2);
  borrowed->Assign(nullptr, false);
  EXPECT_EQ(borrowed->Count, 0);
  EXPECT_EQ(a->RefCount(), 2);

  // A fourth slide is an assertion.
  Ref<TSlidesCache> full = TSlidesCache::Create(nullptr);
  TDrawContainer* three[] = {a.Get(), b.Get(), c.Get()};
  full->AddSlides(three, 2, 3, true);
  TDrawContainer* one[] = {d.Get()};
  EXPECT_EQ(AssertionMessage([&] { full->AddSlides(one, 0, 1, true); }), u"");
  EXPECT_EQ(d->RefCount(), 1);

  full->Clear();
  s = nullptr;
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(b->RefCount(), 1);
  EXPECT_EQ(c->RefCount(), 1);
}

// ---------------------------------------------------------------------------
// The loader over a show

// Three slides of 2000 ms each.
showwriter::ShowBuilder ThreeSlides() {
  showwriter::ShowBuilder b;
  for (int i = 1; i <= 3; ++i) b.AddSlide(2000 * i, "quick");
  return b;
}

class SlideLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    ASSERT_NE(Application, nullptr);
    InitAppPostman();
    Project = showtest::ParseProject(ThreeSlides());
    Accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
    Controller = New<TGlmDrawController>(nullptr);
  }
  void TearDown() override {
    if (Loader) Stop();
    Loader = nullptr;
    Received.clear();
    Controller = nullptr;
    apptest::FreeApplication();
  }
  void Start() {
    // The loader takes over this reference.
    TGlmSource* src = TGlmSource::Create(Accessor.Get(), Project.Get(), false).Detach();
    Loader = TGlmSlideLoader::Create(src, true, Controller.Get(),
                                     TSlideProducedEvent::Of<&SlideLoader::Prepare>(this),
                                     TSlidesReadyEvent::Of<&SlideLoader::Ready>(this), 0, 3);
  }
  void Stop() {
    Loader->Terminate();
    Loader->WaitFor();
  }
  template <class Cond>
  bool PumpUntil(Cond Done) {
    return testwait::Eventually([&] {
      Application->ProcessMessages();
      return Done();
    });
  }

  // On the worker.
  void Prepare(TSlideCache*, TDrawContainer* C) {
    std::lock_guard<std::mutex> g(PrepareLock);
    Prepared.push_back(C);
    PrepareOnUi = PrepareOnUi || std::this_thread::get_id() == UiThread;
  }
  // On the UI thread.
  void Ready(TSlidesCache* S) {
    EXPECT_EQ(std::this_thread::get_id(), UiThread);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->Loader, Loader.Get());
    EXPECT_LE(S->Count, 3);
    std::vector<Ref<TDrawContainer>> set;
    std::lock_guard<std::mutex> g(PrepareLock);
    for (int32_t i = 0; i < S->Count; ++i) {
      set.emplace_back(S->Get(i));
      bool prepared = false;
      for (TDrawContainer* p : Prepared) prepared = prepared || p == S->Get(i);
      EXPECT_TRUE(prepared) << "slide " << S->Get(i)->Index << " reached the set before its preparation";
    }
    Received.push_back(set);
  }

  Ref<TIniFile> Project;
  Ref<TFileAccessor> Accessor;
  Ref<TGlmDrawController> Controller;
  Ref<TGlmSlideLoader> Loader;
  std::thread::id UiThread = std::this_thread::get_id();
  std::mutex PrepareLock;
  std::vector<TDrawContainer*> Prepared;
  bool PrepareOnUi = false;
  std::vector<std::vector<Ref<TDrawContainer>>> Received;
};

TEST_F(SlideLoader, SnapshotsReachTheUiThreadThroughThePostman) {
  Start();
  EXPECT_EQ(Loader->WantedCount, 3);
  // Nothing arrives without the UI thread's queue.
  ASSERT_TRUE(testwait::Eventually([&] {
    std::lock_guard<std::mutex> g(PrepareLock);
    return !Prepared.empty();
  }));
  EXPECT_TRUE(Received.empty());
  ASSERT_TRUE(PumpUntil([&] { return !Received.empty() && Received.back().size() >= 2; }));
  Loader->Timing->SetTime(4500);  // the third slide
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& set : Received)
      for (const Ref<TDrawContainer>& c : set)
        if (c->Index == 2) return true;
    return false;
  }));
  Stop();
  EXPECT_FALSE(PrepareOnUi);
  // The snapshots' slides stay valid after the worker's cache let go.
  Loader = nullptr;
  for (const auto& set : Received)
    for (const Ref<TDrawContainer>& c : set) EXPECT_GE(c->RefCount(), 1);
}

TEST_F(SlideLoader, OutputSizeReachesTheProducerOnlyWhenItChanges) {
  Controller->SetViewRect(TRect{0, 0, 0, 0});
  Start();
  Stop();  // the worker is gone; the calls below are the test's own
  TSlideProducer* p = Loader->Producer;
  EXPECT_EQ(p->OutputWidth, 10);
  EXPECT_EQ(p->OutputHeight, 10);
  EXPECT_EQ(p->ZoomX, 100);

  p->ZoomX = 50;  // a marker that SetScreenSize would overwrite
  Loader->UpdateOutputSize();
  EXPECT_EQ(p->ZoomX, 50);

  Loader->Cover = true;
  Loader->UpdateOutputSize();
  EXPECT_EQ(p->ZoomX, 100);
  EXPECT_TRUE(p->IsCoverMode());

  p->ZoomX = 50;
  Controller->SetViewRect(TRect{0, 0, 800, 600});
  Loader->UpdateOutputSize();
  EXPECT_EQ(p->ZoomX, 100);
  EXPECT_EQ(p->OutputWidth, 800);
  EXPECT_EQ(p->OutputHeight, 600);
}

TEST_F(SlideLoader, UnknownPostIdIsAnAssertion) {
  Start();
  TObject* data = nullptr;
  EXPECT_EQ(AssertionMessage([&] { Loader->PostCallback(2, data); }), u"TGlmSlideLoader.PostCallback: Unknown EventID");
}

TEST_F(SlideLoader, SnapshotsAfterTerminateAreDroppedWithTheirSlides) {
  Start();
  const Ref<TDrawContainer> queued = Container({}), late = Container({});
  const Ref<TDrawContainer> one[] = {queued}, two[] = {late};
  const int32_t base = queued->RefCount();
  Loader->SlidesBuilt(nullptr, one, 1);  // queued, not yet delivered
  EXPECT_EQ(queued->RefCount(), base + 1);
  Stop();
  Loader->SlidesBuilt(nullptr, two, 1);  // refused by the closed box
  EXPECT_EQ(late->RefCount(), base);
  ASSERT_TRUE(PumpUntil([&] { return queued->RefCount() == base; }));
  for (const auto& set : Received)
    for (const Ref<TDrawContainer>& c : set) EXPECT_NE(c.Get(), queued.Get());
}

// ---------------------------------------------------------------------------
// The picture level the loader's slides ask for

// A picture of a given size that decodes nothing: every level it is asked
// for is a pixel.
class TSizedStore : public TSysBitmapStore {
  KV_CLASS(TSizedStore)
  static Ref<TSizedStore> Create(const TPoint& Size) {
    Ref<TSizedStore> s = New<TSizedStore>();
    s->Setup(u"photo.jpg", Size, pfR8G8B8, {});
    return s;
  }
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override {
    Entry = TLevelRec{CreateSysBitmap(1, 1, pfR8G8B8).Detach(), true, Level};
  }
};

// One full-screen 16:9 photo slide (4096 x 2304, PlaceInto the slide),
// with a key frame or without.
showwriter::ShowBuilder PhotoSlide(bool KeyFrame) {
  showwriter::ShowBuilder b;
  showwriter::ShowBuilder::Slide& slide = b.AddSlide(2000, "quick");
  showwriter::IniNode& picture = b.AddImage(*slide.root, "Photo", "photo.jpg");
  if (KeyFrame) b.AddKeyPoint(picture, "K0", 0);
  return b;
}

// The slides' device resources made as the engine makes them, on a
// recording drawer: the picture level of each upload, with the cover mode
// the producer had.
struct TLevelRecorder {
  Ref<showtest::TRecordingDrawer> Drawer = New<showtest::TRecordingDrawer>(TFloatPoint{1920, 1080});
  TGlmSlideLoader* Loader = nullptr;  // set under Lock
  std::mutex Lock;
  std::vector<std::pair<bool, int32_t>> Uploads;  // (cover, level)

  void Prepare(TSlideCache*, TDrawContainer* C) {
    if (!C || !C->Slide) return;
    std::lock_guard<std::mutex> g(Lock);
    const size_t before = Drawer->Calls.size();
    C->Slide->CreateDeviceResources(Drawer.Get());
    for (size_t i = before; i < Drawer->Calls.size(); ++i)
      if (Drawer->Calls[i].Op == "UpdateCachedTexture")
        // Before the test knows the loader, the producer still has the
        // constructor's fitted mode.
        Uploads.emplace_back(Loader && Loader->Producer->IsCoverMode(), Drawer->Calls[i].ImageParams.Level);
  }
  void Ready(TSlidesCache*) {}
};

TEST_F(SlideLoader, SlidesAskForThePictureLevelTheScreenNeeds) {
  // Level 0 is 4096 x 2304; the level is the smallest one still larger than
  // the picture on screen times the hosts' pixel scale (4/3).
  struct TCase {
    const char* Name;
    TRect View;
    bool Cover;
    bool KeyFrame;
    int32_t Level;
  };
  const TCase cases[] = {
      {"full HD", {0, 0, 1920, 1080}, false, false, 0},
      {"half", {0, 0, 960, 540}, false, false, 1},
      {"quarter", {0, 0, 480, 270}, false, false, 2},
      {"half, with a key frame", {0, 0, 960, 540}, false, true, 1},
      {"4:3 screen, fitted", {0, 0, 1440, 1080}, false, false, 1},
      {"4:3 screen, covered", {0, 0, 1440, 1080}, true, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Project = showtest::ParseProject(PhotoSlide(c.KeyFrame));
    Accessor = TFileAccessor::Create(New<showtest::TMemoryFileSource>().Get());
    const Ref<TSizedStore> picture = TSizedStore::Create(TPoint{4096, 2304});
    struct TProvider : TObject {
      TBitmapStore* Store = nullptr;
      Ref<TBitmapStore> Answer(TFileSource*, const String& Name) {
        return Name.ends_with(u"photo.jpg") ? Ref<TBitmapStore>(Store) : nullptr;
      }
    } provider;
    provider.Store = picture.Get();
    const Ref<TCallbackHandle> handle =
        RegisterImageProvider(Accessor->Source.Get(), TImageProviderProc::Of<&TProvider::Answer>(&provider));
    Controller->SetViewRect(c.View);
    TLevelRecorder recorder;
    TGlmSource* src = TGlmSource::Create(Accessor.Get(), Project.Get(), false).Detach();
    Loader = TGlmSlideLoader::Create(src, true, Controller.Get(),
                                     TSlideProducedEvent::Of<&TLevelRecorder::Prepare>(&recorder),
                                     TSlidesReadyEvent::Of<&TLevelRecorder::Ready>(&recorder), 0, 3);
    {
      std::lock_guard<std::mutex> g(recorder.Lock);
      recorder.Loader = Loader.Get();
    }
    Loader->Cover = c.Cover;
    std::vector<int32_t> levels;
    EXPECT_TRUE(testwait::Eventually([&] {
      std::lock_guard<std::mutex> g(recorder.Lock);
      levels.clear();
      for (const auto& [cover, level] : recorder.Uploads)
        if (cover == c.Cover) levels.push_back(level);
      return !levels.empty();
    }));
    Stop();
    Loader = nullptr;
    for (int32_t level : levels) EXPECT_EQ(level, c.Level);
  }
}

// A slide of many pictures, then two light slides. While the loader makes
// the first slide's textures the show is moved to the second: the first is
// left at its next picture (what the slide makes ahead on its workers
// aside), so the slide asked for is not held back until all were made.
TEST_F(SlideLoader, ASlideMovedAwayFromWhileItIsMadeIsLeft) {
  constexpr int kPictures = 48;
  showwriter::ShowBuilder b;
  showwriter::ShowBuilder::Slide& heavy = b.AddSlide(2000, "quick");
  for (int i = 0; i < kPictures; ++i)
    b.AddImage(*heavy.root, "Photo" + std::to_string(i), "photo" + std::to_string(i) + ".jpg");
  b.AddSlide(4000, "quick");
  b.AddSlide(6000, "quick");
  Project = showtest::ParseProject(b);
  Accessor = TFileAccessor::Create(New<showtest::TMemoryFileSource>().Get());
  struct TProvider : TObject {
    TPoint Size;
    Ref<TBitmapStore> Answer(TFileSource*, const String& Name) {
      if (Name.find(u"photo") == String::npos) return nullptr;
      return TSizedStore::Create(Size);  // a picture of its own for each name
    }
  } provider;
  provider.Size = TPoint{64, 48};
  const Ref<TCallbackHandle> handle =
      RegisterImageProvider(Accessor->Source.Get(), TImageProviderProc::Of<&TProvider::Answer>(&provider));
  Controller->SetViewRect(TRect{0, 0, 640, 480});

  // Counts the first slide's uploads, and moves the loader's clock to the
  // second slide at the first of them, as a key pressed then would.
  class TMovingDrawer : public showtest::TRecordingDrawer {
   public:
    TMovingDrawer() : TRecordingDrawer(TFloatPoint{640, 480}) {}
    void UpdateCachedTexture(TImage*, const TImageDrawParams&) override {
      std::lock_guard<std::mutex> g(Lock);
      ++Uploads;
      if (Loader && !Moved) {
        Moved = true;
        Loader->Timing->SetTime(3000);
        Loader->ClockMoved->SetEvent();
      }
    }
    std::mutex Lock;
    TGlmSlideLoader* Loader = nullptr;
    bool Moved = false;
    int Uploads = 0;
  };
  struct TMaker {
    Ref<TMovingDrawer> Drawer = New<TMovingDrawer>();
    std::mutex Lock;
    std::vector<int32_t> Made;  // the slides whose resources were made, in order
    void Prepare(TSlideCache*, TDrawContainer* C) {
      if (!C || !C->Slide) return;
      C->Slide->CreateDeviceResources(Drawer.Get());
      std::lock_guard<std::mutex> g(Lock);
      Made.push_back(C->Index);
    }
    void Ready(TSlidesCache*) {}
  } maker;
  {
    std::lock_guard<std::mutex> g(maker.Drawer->Lock);
    TGlmSource* src = TGlmSource::Create(Accessor.Get(), Project.Get(), false).Detach();
    Loader = TGlmSlideLoader::Create(src, true, Controller.Get(), TSlideProducedEvent::Of<&TMaker::Prepare>(&maker),
                                     TSlidesReadyEvent::Of<&TMaker::Ready>(&maker), 0, 2);
    maker.Drawer->Loader = Loader.Get();
  }
  EXPECT_TRUE(testwait::Eventually([&] {
    std::lock_guard<std::mutex> g(maker.Lock);
    return std::find(maker.Made.begin(), maker.Made.end(), 1) != maker.Made.end();
  }));
  Stop();
  Loader = nullptr;
  std::lock_guard<std::mutex> g(maker.Drawer->Lock);
  EXPECT_TRUE(maker.Drawer->Moved);
  // The first picture, and at most one started ahead on each worker.
  EXPECT_LE(maker.Drawer->Uploads, 1 + int(std::thread::hardware_concurrency()));
  EXPECT_LT(maker.Drawer->Uploads, kPictures);
}

// Makes each slide the loader produces as the engine would: opens its
// pictures (before the screen is ready) or makes its resources, and notes
// the slides made, in order.
struct TPicturesOpener {
  Ref<showtest::TRecordingDrawer> Drawer = New<showtest::TRecordingDrawer>(TFloatPoint{640, 480});
  bool Resources = false;  // the slide's resources made, else its pictures opened
  std::mutex Lock;
  std::vector<int32_t> Made;
  void Prepare(TSlideCache*, TDrawContainer* C) {
    if (!C || !C->Slide) return;
    if (Resources)
      C->Slide->CreateDeviceResources(Drawer.Get());
    else
      C->Slide->OpenPictures();
    std::lock_guard<std::mutex> g(Lock);
    Made.push_back(C->Index);
  }
  void Ready(TSlidesCache*) {}
  bool HasMade(int32_t Index) {
    std::lock_guard<std::mutex> g(Lock);
    return std::find(Made.begin(), Made.end(), Index) != Made.end();
  }
};

// The same slide moved away from while the loader opens its pictures, each
// one a decode of its own: as the engine opens them before the screen is
// ready, and as the slide's resources open them first. The slide is left
// at its next picture, not after all of them were opened.
TEST_F(SlideLoader, ASlideMovedAwayFromWhileItsPicturesAreOpenedIsLeft) {
  constexpr int kPictures = 48;
  struct TCase {
    const char* Name;
    bool Resources;  // the slide's resources made, else its pictures opened
  };
  const TCase cases[] = {{"opened before the screen is ready", false}, {"opened by its resources", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    showwriter::ShowBuilder b;
    showwriter::ShowBuilder::Slide& heavy = b.AddSlide(2000, "quick");
    for (int i = 0; i < kPictures; ++i)
      b.AddImage(*heavy.root, "Photo" + std::to_string(i), "photo" + std::to_string(i) + ".jpg");
    b.AddSlide(4000, "quick");
    b.AddSlide(6000, "quick");
    Project = showtest::ParseProject(b);
    Accessor = TFileAccessor::Create(New<showtest::TMemoryFileSource>().Get());
    // Counts the first slide's pictures opened, and moves the loader's
    // clock to the second slide at the first of them, as a key pressed then
    // would.
    struct TProvider : TObject {
      std::mutex Lock;
      TGlmSlideLoader* Loader = nullptr;
      bool Moved = false;
      int Opened = 0;
      Ref<TBitmapStore> Answer(TFileSource*, const String& Name) {
        if (Name.find(u"photo") == String::npos) return nullptr;
        std::lock_guard<std::mutex> g(Lock);
        ++Opened;
        if (Loader && !Moved) {
          Moved = true;
          Loader->Timing->SetTime(3000);
          Loader->ClockMoved->SetEvent();
        }
        return TSizedStore::Create(TPoint{64, 48});
      }
    } provider;
    const Ref<TCallbackHandle> handle =
        RegisterImageProvider(Accessor->Source.Get(), TImageProviderProc::Of<&TProvider::Answer>(&provider));
    Controller->SetViewRect(TRect{0, 0, 640, 480});
    TPicturesOpener maker;
    maker.Resources = c.Resources;
    {
      std::lock_guard<std::mutex> g(provider.Lock);
      TGlmSource* src = TGlmSource::Create(Accessor.Get(), Project.Get(), false).Detach();
      Loader = TGlmSlideLoader::Create(src, true, Controller.Get(), TSlideProducedEvent::Of<&TPicturesOpener::Prepare>(&maker),
                                       TSlidesReadyEvent::Of<&TPicturesOpener::Ready>(&maker), 0, 2);
      provider.Loader = Loader.Get();
    }
    EXPECT_TRUE(testwait::Eventually([&] { return maker.HasMade(1); }));
    Stop();
    Loader = nullptr;
    std::lock_guard<std::mutex> g(provider.Lock);
    EXPECT_TRUE(provider.Moved);
    EXPECT_EQ(provider.Opened, 1) << "pictures of the slide left were opened";
  }
}

// A picture whose opening cannot be stopped (a giant one, here held until
// the test lets it go) is being opened for a slide when the show is moved
// to the next: the loader stops waiting for it and makes the slide asked
// for while the picture is still being opened.
TEST_F(SlideLoader, ALoaderOpeningAPictureOfASlideLeftMakesTheNextAtOnce) {
  struct TCase {
    const char* Name;
    bool Resources;
  };
  const TCase cases[] = {{"opened before the screen is ready", false}, {"opened by its resources", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    showwriter::ShowBuilder b;
    showwriter::ShowBuilder::Slide& heavy = b.AddSlide(2000, "quick");
    b.AddImage(*heavy.root, "Giant", "giant.jpg");
    b.AddSlide(4000, "quick");
    b.AddSlide(6000, "quick");
    Project = showtest::ParseProject(b);
    Accessor = TFileAccessor::Create(New<showtest::TMemoryFileSource>().Get());
    struct TProvider : TObject {
      std::mutex Lock;
      std::condition_variable Changed;
      bool Entered = false;
      bool LetGo = false;
      bool Left = false;  // the opening ended
      Ref<TBitmapStore> Answer(TFileSource*, const String& Name) {
        if (Name.find(u"giant") == String::npos) return nullptr;
        std::unique_lock<std::mutex> g(Lock);
        Entered = true;
        Changed.notify_all();
        Changed.wait(g, [&] { return LetGo; });
        Left = true;
        return TSizedStore::Create(TPoint{64, 48});
      }
    } provider;
    const Ref<TCallbackHandle> handle =
        RegisterImageProvider(Accessor->Source.Get(), TImageProviderProc::Of<&TProvider::Answer>(&provider));
    Controller->SetViewRect(TRect{0, 0, 640, 480});
    TPicturesOpener maker;
    maker.Resources = c.Resources;
    TGlmSource* src = TGlmSource::Create(Accessor.Get(), Project.Get(), false).Detach();
    Loader = TGlmSlideLoader::Create(src, true, Controller.Get(), TSlideProducedEvent::Of<&TPicturesOpener::Prepare>(&maker),
                                     TSlidesReadyEvent::Of<&TPicturesOpener::Ready>(&maker), 0, 2);
    {
      std::unique_lock<std::mutex> g(provider.Lock);
      provider.Changed.wait(g, [&] { return provider.Entered; });
    }
    // Next, as a key pressed now would.
    Loader->Timing->SetTime(3000);
    Loader->ClockMoved->SetEvent();
    const bool nextMade = testwait::Eventually([&] { return maker.HasMade(1); });
    bool stillOpening = false;
    {
      std::lock_guard<std::mutex> g(provider.Lock);
      stillOpening = !provider.Left;
      provider.LetGo = true;
      provider.Changed.notify_all();
    }
    EXPECT_TRUE(nextMade) << "the next slide waited for the picture of the one left";
    EXPECT_TRUE(stillOpening);
    Stop();
    Loader = nullptr;
    TPictureJobs::WaitForAllWorkers();
  }
}

}  // namespace
