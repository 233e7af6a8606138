// The 3D drawer: its decisions watched through a recording screen port
// (fills, views, pictures, the retained back buffer), the 3D link of the
// surface chain on the fake window back end, and, under a display, real
// frames of a form drawn through OpenGL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/app/kxScreen.h"
#include "foundation/app/winApplication.h"
#include "platform/d3d/osD3D9.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osSdlEvents.h"
#include "platform/window/osWindowBackend.h"
#include "render3d/screen/kvImageTex.h"
#include "tests/common/AppTestUtils.h"
#include "tests/common/DisplayCheck.h"
#include "tests/ui/AssertionText.h"
#include "tests/ui/DrawTestUtils.h"
#include "tests/ui/FakeWindowApp.h"
#include "tests/ui/SurfaceChainHooks.h"
#include "tests/ui/TestFormController.h"
#include "ui/forms/kvDev3DDrawer.h"
#include "ui/forms/winDrawForm.h"

namespace {

// Log entries are compared as whole strings, so this left, top, right, bottom order is part of
// each expected value.
std::string RectText(const TRect& R) {
  return std::to_string(R.Left) + "," + std::to_string(R.Top) + "," + std::to_string(R.Right) + "," +
         std::to_string(R.Bottom);
}

// A stream prints 3.5 as "3.5", where std::to_string would give "3.500000"; the expected strings
// rely on the short form.
std::string PointText(const TFloatPoint& P) {
  std::ostringstream S;
  S << P.X << "," << P.Y;
  return S.str();
}

// The texture's settings are copied at the time of the call. Two draws of one picture share a
// texture object, so reading it through the pointer afterwards would show the last draw's settings
// for both. The fields stand in the order in which DrawAffine fills them.
struct TAffineCall {
  TMultiTexture6* Texture = nullptr;
  int32_t Opacity = 0;
  bool PointSampling = false;
  bool Mipmaps = false;
  bool SmoothEdges = true;
  bool Tinted = true;
  TFloatPoint Origin, Anchor, AxisX, AxisY;
  T3DPoint Camera;
};

// Records what the drawer asks of its screen.
class TRecordingPort : public TDev3DScreenPort {
  KV_CLASS(TRecordingPort)
  using TDev3DScreenPort::TDev3DScreenPort;

  // One entry per call, in call order. BeginFrame writes here too, so tests clear the log before
  // the step they check.
  std::vector<std::string> Log;
  std::vector<TAffineCall> Affines;
  // What IsRetained answers; a test turns it off to play a buffer that loses its contents.
  bool Retaining = true;

  void BeginDraw() override { Log.push_back("begin"); }
  void EndDraw() override { Log.push_back("end"); }
  bool IsRetained() override { return Retaining; }
  // The colour is logged as a decimal number: 0xFFFF0000 appears as 4294901760.
  void Clear(uint32_t Colour, const TRect& R) override {
    Log.push_back("clear " + RectText(R) + " " + std::to_string(Colour));
  }
  void DrawQuad(const T3DPoint& P0, const T3DPoint& P1, const T3DPoint& P2, const T3DPoint& P3,
                uint32_t Colour) override {
    // The corners must come as top left, top right, bottom left, bottom right, flat at Z 0. That
    // makes P0 and P3 opposite corners, enough to log the whole rectangle.
    EXPECT_TRUE(P0.Z == 0 && P1.Z == 0 && P2.Z == 0 && P3.Z == 0);
    EXPECT_TRUE(P0.Y == P1.Y && P2.Y == P3.Y && P0.X == P2.X && P1.X == P3.X);
    Log.push_back("quad " + RectText(TRect{int32_t(P0.X), int32_t(P0.Y), int32_t(P3.X), int32_t(P3.Y)}) + " " +
                  std::to_string(Colour));
  }
  void SetViewParams(const TViewParams& P) override {
    // The view must be as large as its viewport, so that one drawing unit stays one pixel.
    EXPECT_EQ(P.ViewSize.X, float(P.Viewport.Right - P.Viewport.Left));
    EXPECT_EQ(P.ViewSize.Y, float(P.Viewport.Bottom - P.Viewport.Top));
    Log.push_back("view " + RectText(P.Viewport));
  }
  void DrawAffine(TMultiTexture6* Texture, const TFloatPoint& Origin, const TFloatPoint& Anchor,
                  const T3DPoint& Camera, const TFloatPoint& AxisX, const TFloatPoint& AxisY) override {
    Log.push_back("affine");
    // Positional initialisation: a field added to or moved within TAffineCall has to be matched
    // here.
    Affines.push_back(TAffineCall{Texture, Texture->Opacity, Texture->PointSampling, Texture->Mipmaps,
                                  Texture->SmoothEdges, Texture->Tinted, Origin, Anchor, AxisX, AxisY, Camera});
  }
  bool Present(const TRect& R) override {
    Log.push_back("present " + RectText(R));
    return true;
  }
};

// A 200 × 100 drawer on a windowless form, its screen port recording.
class Dev3DDrawerTest : public ::testing::Test {
 protected:
  // The recording port wraps the drawer's own screen and is put in place before BeginDraw, so that
  // later calls reach the log. BeginDraw itself logs nothing, which the Present test relies on.
  void SetUp() override {
    Form = TKvForm::Create(&TTestFormController::Factory);
    Drawer = TDev3DDrawer::Create(TDrawDevice2::Create(Form.Get()));
    Port = New<TRecordingPort>(Drawer->Screen.Get());
    Drawer->Port = Port;
    Drawer->BeginDraw(nullptr, TRect{0, 0, 200, 100});
  }
  // The drawer is let go before the form, because its device points at that form.
  void TearDown() override {
    Drawer = nullptr;
    Form = nullptr;
  }
  // Runs a frame with Draw between begin and end; answers the update.
  TRect Frame(const std::function<void()>& Draw = {}) {
    // An empty Draw gives a frame without drawing, which shows what the drawer carries over from
    // earlier frames by itself.
    Drawer->BeginFrame();
    if (Draw) Draw();
    TRect R;
    Drawer->EndFrame(R);
    return R;
  }

  Ref<TKvForm> Form;
  Ref<TDev3DDrawer> Drawer;
  Ref<TRecordingPort> Port;
};

// The empty rectangle, used both for "nothing to update" and for an empty view.
const TRect NoUpdate{0, 0, 0, 0};

}  // namespace

TEST_F(Dev3DDrawerTest, CreationBindsAScreenToTheFormsDevice) {
  EXPECT_EQ(1, Drawer->Kind());
  ASSERT_NE(nullptr, Drawer->Device);
  EXPECT_EQ(Form.Get(), Drawer->Device->Form);
  EXPECT_EQ(Drawer->Device.Get(), Drawer->Screen->DrawDevice);
  // BeginDraw gave the device the client rectangle, its origin on screen.
  EXPECT_EQ((TRect{0, 0, 200, 100}), Drawer->Device->Bounds);
  EXPECT_EQ((TPoint{10, 20}), Drawer->Device->Origin);
  EXPECT_FALSE(Drawer->Device->Exclusive);
  // The texture manager is made on first request and then kept: the field is null before, and two
  // requests give the same object.
  EXPECT_EQ(nullptr, Drawer->TextureManager);
  TTextureManager6* M = Drawer->GetTextureManager();
  ASSERT_NE(nullptr, M);
  EXPECT_EQ(M, Drawer->GetTextureManager());
}

TEST(Dev3DDrawer, CreationWithoutADeviceIsAnAssertion) {
  // The text in quotes stands for a call that raised no assertion, so any assertion passes,
  // whatever its wording.
  EXPECT_NE(u"(no assertion)", AssertionMessage([] { TDev3DDrawer::Create(nullptr); }));
}

// An opaque fill that covers the whole area becomes a clear, and its rectangle is passed on uncut
// even where it reaches outside. An opaque fill of a part, or a half transparent one of any size,
// becomes a quad. Alpha 0 draws nothing.
TEST_F(Dev3DDrawerTest, FillsAreClearsQuadsOrNothing) {
  struct Case {
    TRect R;
    TFColorA C;
    std::vector<std::string> Expected;
  };
  // TFColorA lists blue, green, red, alpha, so {0, 0, 255, 128} is the ARGB value 0x80FF0000.
  const TFColorA Red{0, 0, 255, 255}, HalfRed{0, 0, 255, 128}, Clear{0, 0, 255, 0};
  const std::string RedArgb = std::to_string(0xFFFF0000u), HalfArgb = std::to_string(0x80FF0000u);
  const Case Cases[] = {
      {TRect{0, 0, 200, 100}, Red, {"clear 0,0,200,100 " + RedArgb}},
      {TRect{-5, -5, 300, 300}, Red, {"clear -5,-5,300,300 " + RedArgb}},
      {TRect{0, 0, 100, 100}, Red, {"quad 0,0,100,100 " + RedArgb}},
      {TRect{0, 0, 200, 100}, HalfRed, {"quad 0,0,200,100 " + HalfArgb}},
      {TRect{0, 0, 200, 100}, Clear, {}},
      {TRect{-5, -5, 300, 300}, Clear, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(RectText(C.R) + " alpha " + std::to_string(C.C.A));
    Drawer->BeginFrame();
    // Drops the "begin" and "view" entries that BeginFrame has just written.
    Port->Log.clear();
    Drawer->FillRect(C.R, C.C);
    EXPECT_EQ(C.Expected, Port->Log);
    TRect R;
    Drawer->EndFrame(R);
  }
}

TEST_F(Dev3DDrawerTest, TheViewChangesOnlyForANewClip) {
  Ref<TImage> Image = drawtest::MakeImage(TPoint{20, 10});
  TImageDrawParams P;
  Drawer->BeginFrame();
  EXPECT_EQ((std::vector<std::string>{"begin", "view 0,0,200,100"}), Port->Log);
  Port->Log.clear();
  // A fill inside the full view changes nothing.
  Drawer->FillRect(TRect{10, 10, 20, 20}, TFColorA{0, 0, 0, 255});
  // The single entry is the fill itself; a changed view would have added a second one.
  EXPECT_EQ(1u, Port->Log.size());
  Port->Log.clear();
  // Both pictures have the same clip, so the view is set once, before the first.
  Drawer->DrawImage(Image.Get(), TRect{10, 10, 50, 40}, P);
  Drawer->DrawImage(Image.Get(), TRect{10, 10, 50, 40}, P);
  EXPECT_EQ((std::vector<std::string>{"view 10,10,50,40", "affine", "affine"}), Port->Log);
  // A fill within the picture's view keeps it; one beyond it widens it.
  Port->Log.clear();
  Drawer->FillRect(TRect{20, 20, 30, 30}, TFColorA{0, 0, 0, 255});
  EXPECT_EQ(1u, Port->Log.size());
  // The right edge, 60, lies beyond the view's 50, so the full view returns before this fill. The
  // log then holds the first fill, the view and the second fill, hence index 1 below.
  Drawer->FillRect(TRect{20, 20, 60, 30}, TFColorA{0, 0, 0, 255});
  ASSERT_EQ(3u, Port->Log.size());
  EXPECT_EQ("view 0,0,200,100", Port->Log[1]);
  // A clip outside the area leaves the empty view and sets nothing.
  Port->Log.clear();
  // Left edge 250 is past the area's width of 200, so nothing of the clip remains. The picture is
  // still handed to the port, but ViewRect becomes the empty rectangle without a "view" entry.
  Drawer->DrawImage(Image.Get(), TRect{250, 10, 300, 40}, P);
  EXPECT_EQ((std::vector<std::string>{"affine"}), Port->Log);
  EXPECT_EQ(NoUpdate, Drawer->ViewRect);
  Port->Log.clear();
  Drawer->DrawImage(Image.Get(), TRect{-50, 200, -10, 240}, P);
  EXPECT_EQ((std::vector<std::string>{"affine"}), Port->Log);
  TRect R;
  Drawer->EndFrame(R);
}

TEST_F(Dev3DDrawerTest, APictureIsDrawnThroughItsTextureAndTheAffineTransform) {
  Ref<TImage> Image = drawtest::MakeImage(TPoint{20, 10});
  TImageDrawParams P;
  P.Opacity = 0.5f;
  // The low byte of 0x301 is 1, point sampling; that of 0x100 below is 0, filtering. The higher
  // bits are set in both to show that they don't matter.
  P.Flags = 0x301;  // only the low byte is the filter
  P.Offset = TFloatPoint{3.5f, 4.25f};
  P.XAxis = TFloatPoint{2, 0.5f};
  P.YAxis = TFloatPoint{-0.5f, 3};
  Drawer->BeginFrame();
  Drawer->DrawImage(Image.Get(), TRect{10, 20, 110, 70}, P);
  P.Opacity = 1;
  P.Flags = 0x100;
  Drawer->DrawImage(Image.Get(), TRect{10, 20, 110, 70}, P);
  TRect R;
  Drawer->EndFrame(R);

  ASSERT_EQ(2u, Port->Affines.size());
  const TAffineCall& A = Port->Affines[0];
  TImageTexStore* Store = GetImageTexStore(Image.Get());
  EXPECT_EQ(Store->FindTexture(Drawer->TextureManager.Get()), A.Texture);
  EXPECT_EQ(Drawer->TextureManager.Get(), A.Texture->Manager);
  // Half opacity arrives as 128 on the texture's scale, where full opacity is 255.
  EXPECT_EQ(128, A.Opacity);
  EXPECT_TRUE(A.PointSampling);
  EXPECT_TRUE(A.Mipmaps);
  EXPECT_FALSE(A.SmoothEdges);
  EXPECT_FALSE(A.Tinted);
  EXPECT_EQ("3.5,4.25", PointText(A.Origin));
  EXPECT_EQ("0,0", PointText(A.Anchor));
  // The camera is placed relative to the clip, not the area: the clip is 100 by 50, so X is 100 /
  // 2 and Y is 50 / 2. Z is minus half the width.
  EXPECT_EQ(50.0f, A.Camera.X);
  EXPECT_EQ(25.0f, A.Camera.Y);
  EXPECT_EQ(-50.0f, A.Camera.Z);
  EXPECT_EQ("2,0.5", PointText(A.AxisX));
  EXPECT_EQ("-0.5,3", PointText(A.AxisY));
  // The same texture again, opaque and filtered.
  EXPECT_EQ(A.Texture, Port->Affines[1].Texture);
  EXPECT_EQ(255, Port->Affines[1].Opacity);
  EXPECT_FALSE(Port->Affines[1].PointSampling);
}

TEST_F(Dev3DDrawerTest, ARetainedBufferUpdatesAreasAgainInTheNextFrame) {
  // The repeats left by BeginDraw must be used up before Other is tried; joined with the whole
  // area, Other would vanish in it and the result would be All.
  const TRect All{0, 0, 200, 100}, Small{5, 5, 10, 10}, Other{50, 60, 70, 80};
  // After BeginDraw the whole area joins the two frames after the first.
  EXPECT_EQ(Small, Frame([&] { Drawer->AddUpdateRect(Small); }));
  EXPECT_EQ(All, Frame());
  EXPECT_EQ(All, Frame());
  EXPECT_EQ(NoUpdate, Frame());
  // A rectangle of a later frame comes back in the next frame only.
  EXPECT_EQ(Other, Frame([&] { Drawer->AddUpdateRect(Other); }));
  EXPECT_EQ(Other, Frame());
  EXPECT_EQ(NoUpdate, Frame());
  // A frame with nothing to update still begins, sets the full view and ends.
  EXPECT_EQ((std::vector<std::string>{"begin", "view 0,0,200,100", "end"}),
            std::vector<std::string>(Port->Log.end() - 3, Port->Log.end()));
}

TEST_F(Dev3DDrawerTest, AVolatileBufferRepeatsNothing) {
  // Set after SetUp has already called BeginDraw, yet it also stops the two whole-area repeats
  // that a retained buffer gets from that call.
  Port->Retaining = false;
  const TRect Small{5, 5, 10, 10};
  EXPECT_EQ(Small, Frame([&] { Drawer->AddUpdateRect(Small); }));
  EXPECT_EQ(NoUpdate, Frame());
  EXPECT_EQ(NoUpdate, Frame());
}

TEST_F(Dev3DDrawerTest, PresentHandsTheRectangleToTheScreen) {
  Ref<TRefreshParams> P = New<TRefreshParams>();
  P->Rect = TRect{1, 2, 30, 40};
  // Presenting needs no open frame here, and the port's true comes back as the drawer's answer.
  EXPECT_TRUE(Drawer->Present(P.Get()));
  EXPECT_EQ((std::vector<std::string>{"present 1,2,30,40"}), Port->Log);
}

// ---------------------------------------------------------------------------
// The 3D link

namespace {

// The hook is a function without arguments, so the tests pass their answer through this global. It
// must be set before a form is made, since the surface is chosen then.
bool gHardware = false;
bool FakeHardwareCheck() { return gHardware; }

// Paints nothing, because the link tests look just at which surface and drawer the form received.
class TKindForm : public TDrawForm {
  KV_CLASS(TKindForm)
  void PaintContent(TDevDrawSurface*) override {}
};

class Dev3DLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks are global, so they are saved before being changed. The chain built here asks the
    // 3D link first, then the window link, and ends there.
    Hooks.Save();
    CreateDrawSurfaceHook = &CreateDev3DDrawSurface;
    PrevDev3DDrawSurfaceHook = &CreateWinDrawSurface;
    PrevCreateDrawSurfaceHook = nullptr;
    Check3DHardwareHook = &FakeHardwareCheck;
    gHardware = false;
    App.Start();
  }
  void TearDown() override {
    // The forms go while the application still runs, and the hooks are put back last.
    Forms.clear();
    App.Stop();
    Hooks.Restore();
  }
  // Forms owns the result; the plain pointer is valid until TearDown clears the list.
  TKindForm* Make(uint8_t Kind, TFormControllerFactory Factory = &TWinFormController::Factory) {
    Forms.push_back(TDrawForm::Create<TKindForm>(Kind, Factory));
    return Forms.back().Get();
  }

  TSurfaceChainHooks Hooks;
  TFakeWindowApp App;
  std::vector<Ref<TKindForm>> Forms;
};

}  // namespace

TEST_F(Dev3DLinkTest, KindOneWithHardwareGetsTheDrawerInTheWindowSurface) {
  gHardware = true;
  TKindForm* F = Make(1);
  // The 3D link leaves the surface to the window link and supplies the drawer inside it, so both
  // types are checked.
  auto* S = dynamic_cast<TWinDrawSurface*>(F->Surface.Get());
  ASSERT_NE(nullptr, S);
  auto* D = dynamic_cast<TDev3DDrawer*>(S->Drawer.Get());
  ASSERT_NE(nullptr, D);
  EXPECT_EQ(1, F->GetDrawerKind());
  EXPECT_EQ(F, D->Device->Form);
  EXPECT_EQ(F->Controller->GetHandle(), D->Device->Handle);
  // Without this, two null handles would pass the comparison above.
  EXPECT_NE(nullptr, D->Device->Handle);
}

TEST_F(Dev3DLinkTest, WithoutHardwareOrForKindZeroTheFormGetsTheGdiDrawer) {
  struct Case {
    uint8_t Kind;
    bool Hardware;
  };
  // Kind 1 and hardware are needed together: each alone, or neither, ends in the GDI drawer. The
  // form then reports kind 0, even where 1 was asked for.
  for (const Case C : {Case{1, false}, Case{0, true}, Case{0, false}}) {
    SCOPED_TRACE(testing::Message() << int(C.Kind) << " " << C.Hardware);
    gHardware = C.Hardware;
    TKindForm* F = Make(C.Kind);
    auto* S = dynamic_cast<TWinDrawSurface*>(F->Surface.Get());
    ASSERT_NE(nullptr, S);
    EXPECT_NE(nullptr, dynamic_cast<TWinDevDrawer*>(S->Drawer.Get()));
    EXPECT_EQ(0, F->GetDrawerKind());
  }
}

TEST_F(Dev3DLinkTest, KindZeroNobodyServesIsTriedAsKindOne) {
  gHardware = true;
  // The window link does not serve a form with this controller, so the surface found is the 3D
  // link's own and the form's kind changes from 0 to 1.
  TKindForm* F = Make(0, &TTestFormController::Factory);
  ASSERT_NE(nullptr, F->Surface);
  EXPECT_NE(nullptr, dynamic_cast<TDev3DDrawer*>(F->Surface->Drawer.Get()));
  EXPECT_EQ(nullptr, dynamic_cast<TWinDrawSurface*>(F->Surface.Get()));
  EXPECT_EQ(1, F->GetDrawerKind());
  // Without hardware nothing serves it at all.
  gHardware = false;
  // The link is also called directly, to show that it answers null itself; the form made for the
  // call is the one checked next.
  EXPECT_FALSE(CreateDev3DDrawSurface(Make(0, &TTestFormController::Factory), 0));
  EXPECT_EQ(nullptr, Forms.back()->Surface);
}

// ---------------------------------------------------------------------------
// Real frames under a display

namespace {

class TRedForm : public TDrawForm {
  KV_CLASS(TRedForm)
  void PaintContent(TDevDrawSurface* S) override {
    const TPoint Size = S->DrawerSize();
    // Blue comes first, so this is opaque red and reads back as 0xFF0000.
    S->FillRect(TRect{0, 0, Size.X, Size.Y}, TFColorA{0, 0, 255, 255});
  }
};

class Dev3DDrawerGL : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY: the OpenGL context needs one";
    ASSERT_TRUE(os::InstallSdlEventSource()) << "SDL video cannot use DISPLAY";
    // Set as soon as there is something to undo. TearDown also runs after a skip or a failed
    // assertion, and this tells it whether to clean up.
    Installed = true;
    Hooks.Save();
    CreateDrawSurfaceHook = &CreateDev3DDrawSurface;
    PrevDev3DDrawSurfaceHook = &CreateWinDrawSurface;
    PrevCreateDrawSurfaceHook = nullptr;
    ApplicationFactory();
    // Unlike the link tests, this uses the hardware check found in place after ApplicationFactory,
    // not a fake one.
    ASSERT_TRUE(Check3DHardwareHook && Check3DHardwareHook())
        << "no OpenGL 3.3 core context with a 2048 x 2048 texture on DISPLAY=" << std::getenv("DISPLAY");
  }
  void TearDown() override {
    if (!Installed) return;
    Forms.clear();
    EndFormApplication();
    Hooks.Restore();
    os::RemoveSdlEventSource();
  }
  TRedForm* Shown(int32_t X) {
    Forms.push_back(TDrawForm::Create<TRedForm>(1, &TWinFormController::Factory));
    TRedForm* F = Forms.back().Get();
    // Each window is 200 by 150. The tests use X 60 and 300, so the first ends at 260 and the two
    // do not overlap.
    F->SetBounds(TRect{X, 60, X + 200, 210});
    F->SetVisible(true);
    return F;
  }
  // The window's presented pixel, 0xRRGGBB.
  uint32_t Front(TKvForm* F, int32_t X, int32_t Y) {
    std::vector<uint32_t> Pixels;
    int W = 0, H = 0;
    // A failed read or a point outside the window gives 1, a colour that no test expects, so the
    // comparison fails instead of passing by chance.
    if (!os::d3d::test::ReadWindowFront(F->Controller->GetHandle(), Pixels, W, H) || X >= W || Y >= H) return 1;
    return Pixels[size_t(Y) * size_t(W) + size_t(X)] & 0xFFFFFFu;
  }

  bool Installed = false;
  TSurfaceChainHooks Hooks;
  std::vector<Ref<TRedForm>> Forms;
};

}  // namespace

TEST_F(Dev3DDrawerGL, AKindOneFormPresentsItsFillThroughItsOwnScreen) {
  TRedForm* F = Shown(60);
  ASSERT_EQ(1, F->GetDrawerKind());
  // The pixels are read straight after this call, so it has to paint and present before it
  // returns. The points cover the first pixel, the middle and the last pixel of the 200 by 150
  // area.
  F->Surface->Refresh(TRect{0, 0, 200, 150});
  for (TPoint P : {TPoint{0, 0}, TPoint{100, 75}, TPoint{199, 149}}) EXPECT_EQ(0xFF0000u, Front(F, P.X, P.Y));

  // A second kind-1 form has a screen of its own.
  TRedForm* G = Shown(300);
  ASSERT_EQ(1, G->GetDrawerKind());
  auto* A = dynamic_cast<TDev3DDrawer*>(F->Surface->Drawer.Get());
  auto* B = dynamic_cast<TDev3DDrawer*>(G->Surface->Drawer.Get());
  ASSERT_TRUE(A && B);
  EXPECT_NE(A->Screen.Get(), B->Screen.Get());
  EXPECT_NE(A->Device.Get(), B->Device.Get());

  // Kind 0 replaces the surface with a GDI one on the same window.
  F->SetDrawerKind(0);
  EXPECT_EQ(0, F->GetDrawerKind());
  EXPECT_NE(nullptr, dynamic_cast<TWinDevDrawer*>(F->Surface->Drawer.Get()));
}
