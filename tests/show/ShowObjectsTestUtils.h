// Helpers of the show-object tests: project texts made with the show writer
// read into a tree, the slide roots found in it, property records loaded
// from them, slides built over a host, object kinds of the tests' own, and a
// compositor without a screen that records what the objects ask it to draw.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/streams/kvStream.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/screen/Dev3DApp2.h"
#include "show/objects/kvGlmObjectProps.h"
#include "show/objects/kvGlmObjects4.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmUtils.h"
#include "tests/show/RecordingDrawer.h"
#include "tests/showdata/ShowTestUtils.h"

namespace showtest {

// Files of fixed bytes by exact name; remembers the names asked for.
class TMemoryFileSource : public TFileSource {
  KV_CLASS(TMemoryFileSource)
  std::map<std::string, showwriter::Bytes> Files;
  std::vector<std::string> Asked;
  Ref<TStream> DoOpenStream(const String& Name) override {
    Asked.push_back(U(Name));
    auto it = Files.find(U(Name));
    if (it == Files.end()) return nullptr;
    Ref<TMemoryStream> m = New<TMemoryStream>();
    m->WriteData(TReadBuffer(it->second), int32_t(it->second.size()));
    m->SetPosition(0);
    return m;
  }
};

inline Ref<TIniFile> ParseProject(const std::string& text) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size()), int32_t(text.size()));
  m->SetPosition(0);
  Ref<TIniFile> ini = TIniFile::Create();
  EXPECT_TRUE(ini->LoadFromStream(m.Get()));
  return ini;
}

inline Ref<TIniFile> ParseProject(const showwriter::ShowBuilder& b) { return ParseProject(b.Project().ToText(false)); }

// The "Root" container of slide N (from 1).
inline TIniList* SlideRoot(TIniFile* Project, int N = 1) {
  return FindRootContainer(Project->FindSection(W("Slide" + std::to_string(N))));
}

inline TKeyFrameTimeBase TimeBase(int32_t Length, int32_t In = 0, int32_t Out = 0) {
  TKeyFrameTimeBase t;
  t.SlideLength = Length;
  t.InEffectDuration = In;
  t.OutEffectDuration = Out;
  return t;
}

// The record of a slide's root, loaded with a time base.
inline Ref<TGlmObjectProps> LoadRoot(TIniFile* Project, const TKeyFrameTimeBase& Base, int N = 1) {
  Ref<TGlmObjectProps> p = New<TGlmObjectProps>();
  p->Load(SlideRoot(Project, N), Base);
  return p;
}

// ---------------------------------------------------------------------------
// Slides and test kinds

inline TPoint TestSlideSize() { return TPoint{800, 600}; }
inline TIniSection* NoSection(const String&) { return nullptr; }

// A host without an accessor, answering an 800 x 600 slide.
inline Ref<TGlmSlideHost> MakeTestHost() {
  return TGlmSlideHost::Create(nullptr, false, String(), TSlideSizeCallBack::Of<&TestSlideSize>(),
                               TFindSectionCallBack::Of<&NoSection>());
}

// A slide of Size built from slide N of a project: timing set directly
// (Start, NextEffectBegin, effect lengths), props loaded, children made.
struct TestSlide {
  Ref<TIniFile> Project;
  Ref<TGlmSlideHost> Host;
  Ref<TGlmSlide> Slide;

  TestSlide(const showwriter::ShowBuilder& B, TFloatPoint Size, double Start, double NextEffectBegin,
            double In = 0, double Out = 0, int N = 1) {
    Project = ParseProject(B);
    Host = MakeTestHost();
    Slide = TGlmSlide::Create(Host.Get(), N - 1, nullptr);
    Slide->Start = Start;
    Slide->NextEffectBegin = NextEffectBegin;
    Slide->InEffectDuration = In;
    Slide->OutEffectDuration = Out;
    Slide->SetSize(Size);
    TKeyFrameTimeBase tb;
    tb.SlideLength = int32_t(std::nearbyint(NextEffectBegin - Start) + std::nearbyint(Out));
    tb.InEffectDuration = int32_t(std::nearbyint(In));
    tb.OutEffectDuration = int32_t(std::nearbyint(Out));
    Slide->Props->Load(SlideRoot(Project.Get(), N), tb);
    Slide->CreateChildren();
  }
  TGlmObject* Child(int I) const { return Slide->GetChild(I); }
};

// While it lives the test's thread hands picture work off, as the UI thread
// of a playing show does; the jobs wait until Run runs them on a thread of
// their own.
class THeldPictureJobs {
 public:
  size_t Count() const { return Jobs.size(); }
  void Run() {
    std::vector<TPictureJob> run;
    run.swap(Jobs);
    std::thread([&run] {
      for (TPictureJob& job : run) job();
    }).join();
  }

 private:
  std::vector<TPictureJob> Jobs;
  TPictureHandOff HandOff{[this](TPictureJob Job) { Jobs.push_back(std::move(Job)); }};
};

// The outermost item of a frame on a real screen: clears it to black and
// draws the slide under the screen's view.
class TSlideScene : public TDrawItem {
  KV_CLASS(TSlideScene)
  TGlmSlide* Slide = nullptr;
  void Draw(T3DDrawer* D) override {
    D->SetViewOffset(TFloatPoint{0, 0});
    D->Screen->Clear(0xFF000000u, false);
    D->DrawItem(Slide);
  }
};

// An object kind of the tests: records DrawContent into its drawer's calls,
// counts evaluations, can throw while drawing and can keep its own clock.
class TTestObject : public TGlmObject {
  KV_CLASS(TTestObject)
  int32_t Evaluations = 0;
  bool ThrowInDraw = false;
  bool OwnClock = false;  // changes on its own, like an animated picture

  bool ChangesByItself() override { return OwnClock; }

  void DrawContent(T3DDrawer* Drawer) override {
    if (auto* r = dynamic_cast<TRecordingDrawer*>(Drawer)) {
      TDrawCall c{"DrawContent"};
      c.Item = this;
      r->Calls.push_back(c);
    }
    if (ThrowInDraw) throw std::runtime_error("drawing failed");
  }
  void Evaluate(double T, bool WithChildren) override {
    ++Evaluations;
    TGlmObject::Evaluate(T, WithChildren);
  }
  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override {
    TGlmObject::ReadProperties(AProps, Reload);
    const TByteString size = GetBytes(FindItem(AProps->Node, u"Size"));
    TCommaList l;
    l.Init(size, ',');
    if (l.Count() == 2) SetSize(TFloatPoint{float(l.GetFloat(0, 0)), float(l.GetFloat(1, 0))});
  }
};

// Makes test objects for every kind but 0 while it lives.
struct TestKinds {
  TCreateGlmObjectHook Previous;
  TestKinds() : Previous(CreateGlmObjectHook) { CreateGlmObjectHook = &Make; }
  ~TestKinds() { CreateGlmObjectHook = Previous; }
  TestKinds(const TestKinds&) = delete;
  TestKinds& operator=(const TestKinds&) = delete;
  static TGlmObject* Make(uint8_t Kind, TGlmObject* Parent, TGlmObjectProps* Props) {
    if (Kind == pot_Unknown) return nullptr;
    return TGlmObject::Create<TTestObject>(Parent, Props);
  }
};

}  // namespace showtest
