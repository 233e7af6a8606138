#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/kvGlmShowViewer.h"
#include "ui/frames/kvFormServices.h"

namespace {

TEST(ScreenModePlacement, ScalesAndCentresInTheArea) {
  const struct {
    int32_t Mode;
    TPoint Size;
    TRect Area;
    TPoint Frame;
    TRect Expected;
  } Cases[] = {
      {smBordered, {1920, 1200}, {0, 0, 1920, 1080}, {0, 0}, {96, 0, 1824, 1080}},
      {smBordered, {1920, 1200}, {0, 0, 1920, 1080}, {8, 31}, {117, 0, 1803, 1080}},
      {smBorderless, {640, 360}, {0, 0, 1280, 720}, {0, 0}, {320, 180, 960, 540}},
      {smFullScreen, {640, 360}, {1280, 0, 3200, 1080}, {0, 0}, {1280, 0, 3200, 1080}},
      // Left of the primary: (-1921 + 0 - 640) / 2 = -1280.5 truncates to -1280.
      {smBorderless, {640, 480}, {-1921, 0, 0, 1080}, {0, 0}, {-1280, 300, -640, 780}},
      // 1000 x 0.5 = 500, 501 x 0.5 = 250.5 rounds to the even 250.
      {smBorderless, {1000, 501}, {0, 0, 500, 1000}, {0, 0}, {0, 375, 500, 625}},
  };
  for (const auto& C : Cases) {
    const TRect R = ScreenModePlacement(C.Mode, C.Size, C.Area, C.Frame);
    EXPECT_EQ(R.Left, C.Expected.Left) << C.Mode << " " << C.Size.X;
    EXPECT_EQ(R.Top, C.Expected.Top) << C.Mode << " " << C.Size.X;
    EXPECT_EQ(R.Right, C.Expected.Right) << C.Mode << " " << C.Size.X;
    EXPECT_EQ(R.Bottom, C.Expected.Bottom) << C.Mode << " " << C.Size.X;
  }
}

// Records full-screen, border and bounds changes as text.
class TRecordingServices : public TFormServices {
  KV_CLASS(TRecordingServices)
  TRecordingServices() : TFormServices(0) {}
  std::vector<std::string> Log;
  bool Full = false;
  TRect Bounds;
  TPoint Border;  // what a bordered window adds to the client size
  uint8_t Style = 0;
  String GetCaption() override { return String(); }
  void SetCaption(const String&) override {}
  bool GetOption(uint8_t O) override { return O == foFullScreen && Full; }
  void SetOption(uint8_t O, bool V) override {
    if (O != foFullScreen) return;
    Full = V;
    Log.push_back(V ? "full on" : "full off");
  }
  void GetBounds(TRect& R) override {
    R = Bounds;
    if (Style == 1) {
      R.Right += Border.X;
      R.Bottom += Border.Y;
    }
  }
  void SetBounds(const TRect& R) override {
    Bounds = R;
    Log.push_back("bounds " + std::to_string(R.Left) + "," + std::to_string(R.Top) + "," + std::to_string(R.Right) +
                  "," + std::to_string(R.Bottom));
  }
  void SetStyle(uint8_t S) {
    Style = S;
    Log.push_back("style " + std::to_string(S));
  }
  bool IsActive() override { return true; }
  uint8_t RunModal(TFormServices*) override { return 0; }
  void UpdateNow() override {}
  bool ShowPopup(TFormServices*) override { return false; }
  void Close(uint8_t) override {}
  void GetNormalBounds(TRect& R) override { R = Bounds; }
  bool IsKeyDown(uint16_t) override { return false; }
};

TEST(ApplyScreenMode, FullScreenMovesToTheTargetMonitorFirst) {
  Ref<TRecordingServices> S = New<TRecordingServices>();
  S->Bounds = TRect{100, 100, 740, 460};
  ApplyScreenMode(S.Get(), smFullScreen, TPoint{640, 360}, TRect{1920, 0, 3200, 1024},
                  TBorderStyleSetter::Of<&TRecordingServices::SetStyle>(S.Get()));
  const std::vector<std::string> Expected = {"bounds 2240,332,2880,692", "full on", "bounds 1920,0,3200,1024"};
  EXPECT_EQ(S->Log, Expected);

  S->Log.clear();  // on the target already: no move
  ApplyScreenMode(S.Get(), smFullScreen, TPoint{640, 360}, TRect{1920, 0, 3200, 1024},
                  TBorderStyleSetter::Of<&TRecordingServices::SetStyle>(S.Get()));
  EXPECT_EQ(S->Log, std::vector<std::string>{"bounds 1920,0,3200,1024"});
}

TEST(ApplyScreenMode, WindowsGetTheirBorderBeforeTheBounds) {
  Ref<TRecordingServices> S = New<TRecordingServices>();
  Ref<TFrameControl> Root = New<TFrameControl>();
  S->RootControl = Root.Get();
  S->Full = true;
  S->Bounds = TRect{0, 0, 1920, 1080};
  S->Border = TPoint{8, 31};
  Root->Width = 1920;
  Root->Height = 1080;
  ApplyScreenMode(S.Get(), smBordered, TPoint{1920, 1200}, TRect{0, 0, 1920, 1080},
                  TBorderStyleSetter::Of<&TRecordingServices::SetStyle>(S.Get()));
  // The frame is measured once the border is on: (8, 31).
  const std::vector<std::string> Bordered = {"full off", "style 1", "style 1", "bounds 117,0,1803,1080"};
  EXPECT_EQ(S->Log, Bordered);

  S->Log.clear();
  ApplyScreenMode(S.Get(), smBorderless, TPoint{640, 360}, TRect{0, 0, 1280, 720},
                  TBorderStyleSetter::Of<&TRecordingServices::SetStyle>(S.Get()));
  EXPECT_EQ(S->Log, (std::vector<std::string>{"style 0", "bounds 320,180,960,540"}));
  S->RootControl = nullptr;
}

}  // namespace
