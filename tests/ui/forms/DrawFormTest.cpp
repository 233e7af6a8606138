// The device draw surface on a recording drawer (frames, clipping, pictures
// and text) and the drawing form on a windowless controller (surface
// updates, closing, the end of the application, drawer kinds, the default
// font's colours).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/app/kvApplication.h"
#include "foundation/app/winApplication.h"
#include "tests/common/AppTestUtils.h"
#include "tests/ui/AssertionText.h"
#include "tests/ui/FakeFontService.h"
#include "tests/ui/TestFormController.h"
#include "ui/forms/kvDrawForm.h"
#include "ui/forms/kvImageTextElement.h"

using namespace drawtest;

namespace {

// Notes in call order what reaches the drawer, so a test can index the records. What arrives here
// has already been through the surface's offset and clipping.
class TRecordingDrawer : public TDevDrawer {
  KV_CLASS(TRecordingDrawer)
  struct TImageCall {
    TImage* Image;
    TRect Clip;
    TFloatPoint Offset;
    float Opacity;
  };
  uint8_t DrawerKind = 0;
  int32_t Frames = 0;
  std::vector<TFill> Fills;
  std::vector<TImageCall> Images;
  std::vector<TRect> Presented;
  std::vector<os::HWND> PresentTargets;

  uint8_t Kind() override { return DrawerKind; }
  void BeginFrame() override { ++Frames; }
  void FillRect(const TRect& R, TFColorA Color) override { Fills.push_back({R, Color}); }
  void DrawImage(TImage* Image, const TRect& Clip, TImageDrawParams& P) override {
    // Offset and opacity are copied out at once, because P may be the caller's record: DrawImageEx
    // moves its offset for this call and moves it back afterwards.
    Images.push_back({Image, Clip, P.Offset, P.Opacity});
  }
  bool Present(TRefreshParams* P) override {
    Presented.push_back(P->Rect);
    PresentTargets.push_back(P->Target);
    return true;
  }
};

// Runs a script as a surface's painter.
struct TPainter {
  std::function<void(TDevDrawSurface*)> Script;
  int32_t Runs = 0;
  void Paint(TDevDrawSurface* S) {
    ++Runs;
    if (Script) Script(S);
  }
};

// The callback is bound to the address of the Painter inside this kit, so a kit must stay where it
// was constructed. Assigning Painter.Script later is enough to change what is painted.
struct TSurfaceKit {
  Ref<TRecordingDrawer> Drawer = New<TRecordingDrawer>();
  Ref<TDevDrawSurface> Surface;
  TPainter Painter;
  explicit TSurfaceKit(TRect Client = Rect(0, 0, 100, 80)) {
    Surface = TDevDrawSurface::Create(Drawer);
    Surface->PaintCallback = TSurfacePaintCallback::Of<&TPainter::Paint>(&Painter);
    // The handle is an arbitrary number for comparison only: the recording drawer stores it and
    // does not use it as a window.
    Surface->SetTarget(reinterpret_cast<os::HWND>(uintptr_t(0x1234)), Client);
  }
};

// A text element that is not drawn as pictures.
class TPlainTextElement : public TTextElement {
  KV_CLASS(TPlainTextElement)
  TPlainTextElement() : TTextElement(TFontParams{}, 0) {}
  void GetFontMetrics(TFontMetrics& M) override { M = {}; }
  TCaretPos GetCaretPos(int32_t) override { return {}; }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 0; }
  int32_t GetUnderlinePosition() override { return 0; }
  int32_t MeasureRange(int32_t, int32_t) override { return 0; }
  void GetExtent(TTextExtent& E) override { E = {}; }
  Ref<TTextElement> CopyRange(int32_t, int32_t) override { return nullptr; }
};

}  // namespace

TEST(DevDrawSurface, EmptyRefreshRunsThePainterButDrawsAndPresentsNothing) {
  TFakeFontScope Fonts;
  TSurfaceKit K;
  Ref<TImage> Picture = MakeImage(Point(10, 10));
  Ref<TTextElement> Text = K.Surface->CreateTextElement(u"abc", 1, 3, K.Surface->DefaultFont, 0);
  ASSERT_NE(nullptr, Text);
  std::vector<bool> Clipped;
  K.Painter.Script = [&](TDevDrawSurface* S) {
    Clipped.push_back(S->ClipRect(Rect(0, 0, 100, 80)));
    S->FillRect(Rect(0, 0, 100, 80), TFColorA{1, 2, 3, 255});
    S->FillRectF(TFloatRect{0.5f, 0.5f, 50.5f, 50.5f}, TFColorA{1, 2, 3, 255});
    S->DrawImage(Picture.Get(), Rect(0, 0, 100, 80), 5, 5);
    S->TileImage(Rect(0, 0, 100, 80), Picture.Get(), Point(0, 0));
    S->DrawTextElement(Text.Get(), Point(20, 20), Rect(0, 0, 100, 80));
  };
  // Three ways to an empty update: no width, all zero, and a real rectangle wholly beyond the 100
  // × 80 buffer, which becomes empty once limited to it.
  for (const TRect& Empty : {Rect(5, 5, 5, 50), Rect(0, 0, 0, 0), Rect(200, 200, 300, 300)}) {
    K.Surface->Refresh(Empty);
    EXPECT_EQ(TRect(), K.Surface->Clip);
  }
  EXPECT_EQ(3, K.Painter.Runs);
  EXPECT_EQ(3, K.Drawer->Frames);
  // One false per refresh: ClipRect tells the painter that nothing of the rectangle needs drawing,
  // even though it spans the whole buffer.
  EXPECT_EQ(std::vector<bool>(3, false), Clipped);
  EXPECT_TRUE(K.Drawer->Fills.empty());
  EXPECT_TRUE(K.Drawer->Images.empty());
  EXPECT_TRUE(K.Drawer->Presented.empty());
  // The text picture is rendered when it is first drawn, not when the element is created, so a
  // dropped draw also spares the rendering.
  EXPECT_EQ(0, Fonts->Renders);
}

TEST(DevDrawSurface, RefreshClipsToTheUpdateWithinTheBufferAndPresentsIt) {
  TSurfaceKit K;
  K.Painter.Script = [&](TDevDrawSurface* S) {
    // Clip starts as the whole buffer. The update rectangle (10, 10, 20, 20) is kept apart from it
    // and limits drawing as well.
    EXPECT_EQ(Rect(0, 0, 100, 80), S->Clip);
    EXPECT_TRUE(S->ClipRect(Rect(15, 15, 16, 16)));
    // Rectangles exclude their right and bottom edges, so one ending at 10 does not meet an update
    // starting at 10.
    EXPECT_FALSE(S->ClipRect(Rect(0, 0, 10, 10)));
    S->FillRect(Rect(0, 0, 100, 80), TFColorA{9, 9, 9, 255});
    // The offset moves what a control passes; the clip is in device pixels.
    S->Offset = Point(5, 5);
    S->FillRect(Rect(0, 0, 10, 10), TFColorA{8, 8, 8, 255});
    // ClipRect applies the offset too: 0..6 becomes 5..11 and reaches the update, while unmoved it
    // would miss it.
    EXPECT_TRUE(S->ClipRect(Rect(0, 0, 6, 6)));
    // The next fill lands on 5..15; the update cuts it to 10..15 and this clip to 10..12. The one
    // after lands on 25..35, outside both, and leaves no record, hence three fills in all.
    S->Clip = Rect(0, 0, 12, 12);
    S->FillRect(Rect(0, 0, 10, 10), TFColorA{7, 7, 7, 255});
    S->FillRect(Rect(20, 20, 30, 30), TFColorA{6, 6, 6, 255});
  };
  K.Surface->Refresh(Rect(10, 10, 20, 20));
  ASSERT_EQ(3u, K.Drawer->Fills.size());
  EXPECT_EQ(Rect(10, 10, 20, 20), K.Drawer->Fills[0].R);
  EXPECT_EQ(Rect(10, 10, 15, 15), K.Drawer->Fills[1].R);
  EXPECT_EQ(Rect(10, 10, 12, 12), K.Drawer->Fills[2].R);
  ASSERT_EQ(1u, K.Drawer->Presented.size());
  EXPECT_EQ(Rect(10, 10, 20, 20), K.Drawer->Presented[0]);
  EXPECT_EQ(reinterpret_cast<os::HWND>(uintptr_t(0x1234)), K.Drawer->PresentTargets[0]);
  // The frame is over: nothing is left to update and nothing to draw into.
  EXPECT_EQ(Rect(0, 0, 0, 0), K.Drawer->UpdateRect);

  // Each frame starts without the last one's offset; an update larger than
  // the buffer is limited to it.
  K.Painter.Script = [](TDevDrawSurface* S) { EXPECT_EQ(TPoint(), S->Offset); };
  K.Surface->Refresh(Rect(-50, -50, 500, 500));
  EXPECT_EQ(Rect(0, 0, 100, 80), K.Drawer->Presented.back());
}

TEST(DevDrawSurface, PicturesInsideTheClipAreLimitedByTheUpdateOtherwiseByTheClipToo) {
  TSurfaceKit K;
  Ref<TImage> Picture = MakeImage(Point(10, 10));
  TImageDrawParams Scaled;
  ResetImageDrawParams(Scaled);
  Scaled.Offset = TFloatPoint{40, 40};
  SetImageDrawAxes(Scaled, TFloatPoint{-2, 0}, TFloatPoint{0, 1});  // covers x 20..40
  K.Painter.Script = [&](TDevDrawSurface* S) {
    S->DrawImage(nullptr, Rect(0, 0, 100, 80), 0, 0);
    S->DrawImage(Picture.Get(), Rect(0, 0, 100, 80), 20, 20);  // inside the clip
    S->DrawImage(Picture.Get(), Rect(0, 0, 25, 25), 20, 20);   // cut by the clip
    S->DrawImage(Picture.Get(), Rect(0, 0, 10, 10), 20, 20);   // wholly outside it
    S->Offset = Point(3, 4);
    S->DrawImageEx(Picture.Get(), Rect(0, 0, 100, 80), Scaled);
  };
  // The update ends at x 28, so the picture at 20..30 is recorded as 20..28. The clip ending at 25
  // narrows the second one to 20..25, and the null picture and the wholly hidden one leave no
  // record.
  K.Surface->Refresh(Rect(0, 0, 28, 60));
  ASSERT_EQ(3u, K.Drawer->Images.size());
  EXPECT_EQ(Rect(20, 20, 28, 30), K.Drawer->Images[0].Clip);
  EXPECT_FLOAT_EQ(20.0f, K.Drawer->Images[0].Offset.X);
  EXPECT_EQ(Rect(20, 20, 25, 25), K.Drawer->Images[1].Clip);
  // Moved by the offset for the drawer, and back afterwards.
  EXPECT_EQ(Rect(23, 44, 28, 54), K.Drawer->Images[2].Clip);
  // The offset is 40 + 3 = 43 and the doubled, mirrored x axis reaches 20 to the left of it, so
  // the picture spans 23..43 and the update cuts it at 28.
  EXPECT_FLOAT_EQ(43.0f, K.Drawer->Images[2].Offset.X);
  EXPECT_FLOAT_EQ(44.0f, K.Drawer->Images[2].Offset.Y);
  // The caller's record must come back unchanged, or drawing with it repeatedly would drift by the
  // surface's offset.
  EXPECT_FLOAT_EQ(40.0f, Scaled.Offset.X);
  EXPECT_FLOAT_EQ(40.0f, Scaled.Offset.Y);
}

TEST(DevDrawSurface, TextIsDrawnAsItsPictureAndOtherElementsAreRefused) {
  TFakeFontScope Fonts;
  TSurfaceKit K;
  K.Surface->ImageParams.Opacity = 0.5f;
  Ref<TTextElement> Text = K.Surface->CreateTextElement(u"abcd", 2, 2, K.Surface->DefaultFont, 0);
  ASSERT_NE(nullptr, dynamic_cast<TImageTextElement*>(Text.Get()));
  Ref<TTextElement> Empty = K.Surface->CreateTextElement(u"", 1, 0, K.Surface->DefaultFont, 0);
  Ref<TPlainTextElement> Plain = New<TPlainTextElement>();
  String Refusal;
  K.Painter.Script = [&](TDevDrawSurface* S) {
    S->Offset = Point(2, 1);
    // The picture (14 × 13, top-left at (-1, -10) from the origin) lies
    // inside the clip: only the update limits it.
    S->DrawTextElement(Text.Get(), Point(10, 20), Rect(0, 0, 100, 80));
    // Here the clip cuts it.
    S->DrawTextElement(Text.Get(), Point(10, 20), Rect(0, 0, 15, 80));
    // Wholly outside the clip: nothing.
    S->DrawTextElement(Text.Get(), Point(10, 20), Rect(50, 0, 60, 80));
    S->DrawTextElement(Empty.Get(), Point(10, 20), Rect(0, 0, 100, 80));
    S->DrawTextElement(nullptr, Point(10, 20), Rect(0, 0, 100, 80));
    // The assertion is caught inside the script, so the frame can finish and the draws recorded
    // before it can still be checked.
    Refusal = AssertionMessage([&] { S->DrawTextElement(Plain.Get(), Point(0, 0), Rect(0, 0, 100, 80)); });
  };
  K.Surface->Refresh(Rect(0, 0, 100, 80));
  EXPECT_EQ(u"Wrong TextElement type: TPlainTextElement", Refusal);
  ASSERT_EQ(2u, K.Drawer->Images.size());
  // With the picture inside the clip the drawer gets the whole update rectangle here, not the
  // picture's own bounds as with DrawImage.
  EXPECT_EQ(Rect(0, 0, 100, 80), K.Drawer->Images[0].Clip);
  // x is 10 + 2 − 1 and y is 20 + 1 − 10: the text origin, the surface's offset and the picture's
  // own corner added up.
  EXPECT_FLOAT_EQ(11.0f, K.Drawer->Images[0].Offset.X);
  EXPECT_FLOAT_EQ(11.0f, K.Drawer->Images[0].Offset.Y);
  EXPECT_FLOAT_EQ(0.5f, K.Drawer->Images[0].Opacity);
  // The clip 0..15 by 0..80 moves by (2, 1) to 2..17 by 1..81, and the update ends it at 80.
  EXPECT_EQ(Rect(2, 1, 17, 80), K.Drawer->Images[1].Clip);
  EXPECT_EQ(K.Drawer->Images[0].Image, K.Drawer->Images[1].Image);
  EXPECT_EQ(1, Fonts->Renders);
  // The surface's record keeps no drawer tag from text drawing.
  EXPECT_EQ(nullptr, K.Surface->ImageParams.Tag);

  TFontMetrics M;
  K.Surface->GetFontMetrics(M, K.Surface->DefaultFont);
  EXPECT_EQ(Fonts->Metrics.Height, M.Height);
}

TEST(DevDrawSurface, DarkDefaultTextOnADarkFormTakesTheBackgroundColour) {
  // The default form colour outlives a surface, so it is saved here and put back after the inner
  // block, when the fake fonts are gone too.
  const TFormUnitState Saved = SaveFormUnitState();
  {
    TFakeFontScope Fonts;  // black text on white
    Ref<TDevDrawSurface> Light = TDevDrawSurface::Create(New<TRecordingDrawer>());
    EXPECT_EQ(1, Light->DefaultFont.BkTransparent);
    EXPECT_EQ(0, Light->DefaultFont.Color.R);
    // The mean of 40, 30 and 20 is 30, which counts as dark. The colour has to be set before
    // Create, which picks the default font: text and background then trade black and white, and
    // the background stays transparent.
    SetDefaultFormColor(TFColor{40, 30, 20});
    Ref<TDevDrawSurface> Dark = TDevDrawSurface::Create(New<TRecordingDrawer>());
    EXPECT_EQ(255, Dark->DefaultFont.Color.R);
    EXPECT_EQ(0, Dark->DefaultFont.BkColor.R);
    EXPECT_EQ(1, Dark->DefaultFont.BkTransparent);
  }
  RestoreFormUnitState(Saved);
  // The mean of red, green and blue below 128.
  EXPECT_TRUE(IsDarkColor(TFColor{127, 128, 128}));
  // 127 + 128 + 128 is 383, a mean just under 128 that rounding would lift to it; 384 gives
  // exactly 128 and is no longer dark.
  EXPECT_FALSE(IsDarkColor(TFColor{128, 128, 128}));
  EXPECT_TRUE(IsDarkColor(TFColor{0, 0, 255}));
  EXPECT_FALSE(IsDarkColor(TFColor{255, 255, 0}));
}

// ---------------------------------------------------------------------------
// The drawing form

namespace {

class TTestDrawForm : public TDrawForm {
  KV_CLASS(TTestDrawForm)
  std::function<void(TDevDrawSurface*)> Painter;
  int32_t Paints = 0;
  int32_t Moves = 0;
  void PaintContent(TDevDrawSurface* S) override {
    ++Paints;
    if (Painter) Painter(S);
  }
  void PositionChanged() override { ++Moves; }
};

// The hook is a plain function without state of its own, so the kinds it was asked for go into a
// global that SetUp clears.
std::vector<uint8_t> gHookKinds;

// Gives the form a surface on a recording drawer, so no graphics device is needed. The kind is set
// before the surface reaches the form, which can then already ask for it.
bool RecordingHook(TDrawForm* Form, uint8_t Kind) {
  gHookKinds.push_back(Kind);
  Ref<TRecordingDrawer> D = New<TRecordingDrawer>();
  D->DrawerKind = Kind;
  Form->SetSurface(TDevDrawSurface::Create(D));
  return true;
}

// The cast is valid only while the form has a surface on a TRecordingDrawer. The pointer is
// borrowed: SetDrawerKind can replace the surface, so fetch the drawer again afterwards.
TRecordingDrawer* DrawerOf(TDrawForm* F) { return static_cast<TRecordingDrawer*>(F->Surface->Drawer.Get()); }

class DrawForm : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved = SaveFormUnitState();
    SavedHook = CreateDrawSurfaceHook;
    CreateDrawSurfaceHook = &RecordingHook;
    gHookKinds.clear();
  }
  void TearDown() override {
    apptest::FreeApplication();
    // Messages left in the queue could otherwise reach the next test, so they are removed once the
    // application is freed.
    os::MSG M;
    while (os::PeekMessage(&M, nullptr, 0, 0, os::PM_REMOVE)) {
    }
    CreateDrawSurfaceHook = SavedHook;
    RestoreFormUnitState(Saved);
  }
  static Ref<TTestDrawForm> Make(uint8_t Kind = 0) {
    return TDrawForm::Create<TTestDrawForm>(Kind, &TTestFormController::Factory);
  }
  TFormUnitState Saved;
  TCreateDrawSurfaceHook SavedHook = nullptr;
};

}  // namespace

TEST_F(DrawForm, ChangesRepointTheSurfaceAndRefreshItWholeWhenVisible) {
  Ref<TTestDrawForm> F = Make(1);
  EXPECT_EQ(std::vector<uint8_t>{1}, gHookKinds);
  ASSERT_NE(nullptr, F->Surface);
  EXPECT_EQ(1, F->GetDrawerKind());
  TRecordingDrawer* D = DrawerOf(F.Get());
  EXPECT_EQ(TPoint(), D->Size);  // not pointed anywhere yet

  F->SetBounds(Rect(15, 25, 215, 125));  // size, then position
  EXPECT_EQ(Point(200, 100), D->Size);
  EXPECT_EQ(0, F->Paints);
  EXPECT_EQ(1, F->Moves);

  F->SetVisible(true);
  EXPECT_EQ(1, F->Paints);
  ASSERT_EQ(1u, D->Presented.size());
  EXPECT_EQ(Rect(0, 0, 200, 100), D->Presented[0]);

  F->SetWindowState(wsMaximized);
  EXPECT_EQ(2, F->Paints);
  TFormUpdate U;
  U.Kind = fuSize;
  U.Width = 300;
  U.Height = 150;
  F->DoUpdate(&U, 1);
  EXPECT_EQ(Point(300, 150), D->Size);
  EXPECT_EQ(3, F->Paints);
  EXPECT_EQ(Rect(0, 0, 300, 150), D->Presented.back());
  EXPECT_EQ(1, F->Moves);
  // A pure move counts a position change but no paint, the reverse of the size update above.
  U.Kind = fuPosition;
  U.Left = 5;
  F->DoUpdate(&U, 1);
  EXPECT_EQ(2, F->Moves);
  EXPECT_EQ(3, F->Paints);

  // Paint refreshes the whole form whatever it is given.
  F->Paint(Rect(1, 1, 2, 2));
  EXPECT_EQ(4, F->Paints);
  EXPECT_EQ(Rect(0, 0, 300, 150), D->Presented.back());
}

TEST_F(DrawForm, ClosingHidesAndFrees) {
  Ref<TTestDrawForm> F = Make();
  F->SetVisible(true);
  int32_t Action = caNone;
  // CloseQuery hides the form itself but only answers caFree; F still holds the form, so Visible
  // can be read afterwards.
  F->CloseQuery(Action);
  EXPECT_EQ(caFree, Action);
  EXPECT_FALSE(F->Visible);
}

TEST_F(DrawForm, DisposingTheLastDrawingFormTerminatesTheApplication) {
  // Without an application there is nothing to end.
  Make();
  // The unnamed form is released at the end of its own statement, so the count is back to 0 before
  // the application exists.
  ASSERT_EQ(0, FormCount());
  ApplicationFactory();
  ASSERT_NE(nullptr, Application);
  Ref<TTestDrawForm> A = Make();
  Ref<TTestDrawForm> B = Make();
  A = nullptr;
  EXPECT_FALSE(Application->TerminateRequested());
  B = nullptr;
  EXPECT_TRUE(Application->TerminateRequested());
}

TEST_F(DrawForm, SetDrawerKindRemakesTheSurfaceOnlyForAnotherKind) {
  Ref<TTestDrawForm> F = Make(0);
  F->SetBounds(Rect(0, 0, 40, 30));
  F->SetVisible(true);
  TDevDrawSurface* First = F->Surface.Get();
  F->SetDrawerKind(0);
  EXPECT_EQ(First, F->Surface.Get());
  EXPECT_EQ(std::vector<uint8_t>{0}, gHookKinds);

  const int32_t Paints = F->Paints;
  F->SetDrawerKind(1);
  EXPECT_EQ((std::vector<uint8_t>{0, 1}), gHookKinds);
  EXPECT_EQ(1, F->GetDrawerKind());
  // The new surface covers the client area and was refreshed whole.
  EXPECT_EQ(Point(40, 30), DrawerOf(F.Get())->Size);
  EXPECT_EQ(Paints + 1, F->Paints);
  EXPECT_EQ(Rect(0, 0, 40, 30), DrawerOf(F.Get())->Presented.back());

  // Without a surface nothing happens.
  F->SetSurface(nullptr);
  EXPECT_EQ(0, F->GetDrawerKind());
  F->SetDrawerKind(0);
  EXPECT_EQ(nullptr, F->Surface);
  EXPECT_EQ(2u, gHookKinds.size());
}

TEST_F(DrawForm, ASurfaceLeavingTheFormForgetsItsPainter) {
  Ref<TTestDrawForm> F = Make();
  Ref<TDevDrawSurface> Old = F->Surface;
  EXPECT_TRUE(Old->PaintCallback);
  F->SetSurface(TDevDrawSurface::Create(New<TRecordingDrawer>()));
  EXPECT_FALSE(Old->PaintCallback);
  // A refresh runs the painter even when there is nothing to update, so Paints staying 0 shows
  // that the callback is gone.
  Old->Refresh(Rect(0, 0, 10, 10));
  EXPECT_EQ(0, F->Paints);
  F->Surface->SetTarget(nullptr, Rect(0, 0, 10, 10));
  F->Surface->Refresh(Rect(0, 0, 10, 10));
  EXPECT_EQ(1, F->Paints);
}
