// Fixtures of the styled-control tests: a frame device whose text elements
// come from the installed font services, a root control with styles of a
// chosen scale, a surface recording every drawing call, and a styles text
// whose states are told apart by their fill.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeFontService.h"
#include "TextFrameDevice.h"
#include "foundation/streams/kvStream.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/text/kvTextElement.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/forms/kvImageTextElement.h"
#include "ui/frames/kvFrameControls.h"
#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvFrameControlStyles.h"
#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledButton.h"
#include "ui/styles/styled/kvStyledCheckBox.h"

namespace styledtest {

using TTextDevice = uitest::TTextFrameDevice;

class TStyledRoot : public TFrameControl {
  KV_CLASS(TStyledRoot)
  Ref<TControlStyles> Styles;
  TControlStyles* GetControlStyles() override { return Styles.Get(); }
};

// Two hundred pixels square, lit by one state per name.
inline const char* kStylesText =
    "[lightcolors]\r\nmin=#F0F0F0\r\nmax=#101010\r\n3DShadow=#102030\r\n"
    "[default]\r\nobject def\r\n  fone=0\r\n  color=1\r\n  frame=0\r\n  round=0\r\nend\r\n"
    "[thumb]\r\n"
    "object def\r\n  fone=#000001\r\n  frame=0\r\n  round=0\r\nend\r\n"
    "object hot\r\n  fone=#000002\r\n  frame=0\r\n  round=0\r\nend\r\n"
    "object press\r\n  fone=#000003\r\n  frame=0\r\n  round=0\r\nend\r\n"
    "object down\r\n  fone=#000004\r\n  frame=0\r\n  round=0\r\nend\r\n"
    "object disabled\r\n  fone=#000005\r\n  frame=0\r\n  round=0\r\nend\r\n"
    "object hittest\r\n  fone=#000006\r\n  frame=0\r\n  round=0\r\nend\r\n"
    "[other]\r\n";

inline Ref<TStylesStore> TestStore() {
  Ref<TStringStream> S = TStringStream::Create(TByteString(std::string_view(kStylesText)));
  return TStylesStore::Create(S.Get(), u"lightcolors");
}

// The built-in styles text's store of the light or dark palette.
inline Ref<TStylesStore> BuiltInStore(bool Dark = false) {
  Ref<TStringStream> S = TStringStream::Create(BuiltInStylesText());
  return TStylesStore::Create(S.Get(), Dark ? u"darkcolors" : u"lightcolors");
}

// A root control on a new root frame of Device, with styles of Store at
// Scale (1 = 96 DPI).
inline Ref<TStyledRoot> MakeRoot(TFrameDevice* Device, TStylesStore* Store, double Scale = 1) {
  Ref<TStyledRoot> R = New<TStyledRoot>();
  R->Styles = TControlStyles::Create(Store, 96 * Scale, 96 * Scale);
  R->Init(Device->CreateRootFrame());
  R->SetSize(200, 200);
  return R;
}

// The light buttons' sections and the standard-control hooks, put back
// afterwards.
struct TControlHooks {
  TStyleSectionHook Section = StyleSectionHook;
  TFocusHelperFactoryHook Focus = FocusHelperFactoryHook;
  TCaptionTextFilter Filter = CaptionTextFilter;
  TControlFactoryHook Button = ButtonFactoryHook;
  TControlFactoryHook Check = CheckBoxFactoryHook;
  TControlHooks() {
    InitControlStyles();
    FocusHelperFactoryHook = &GetFocusHelper;
    CaptionTextFilter = &StripAmpersands;
    ButtonFactoryHook = &NewStyledButton;
    CheckBoxFactoryHook = &NewStyledCheckBox;
  }
  ~TControlHooks() {
    StyleSectionHook = Section;
    FocusHelperFactoryHook = Focus;
    CaptionTextFilter = Filter;
    ButtonFactoryHook = Button;
    CheckBoxFactoryHook = Check;
  }
};

struct TCall {
  std::string Kind;  // "fill", "tile", "text", "image", "imageex"
  TRect R;
  TPoint At;
  TFColorA Color;
  TObject* Object = nullptr;
  String Text{};
  TImageDrawParams Params{};
};

class TRecordSurface : public TDrawSurface {
  KV_CLASS(TRecordSurface)
  std::vector<TCall> Calls;
  void FillRect(const TRect& R, TFColorA Color) override { Calls.push_back({"fill", R, {}, Color}); }
  void TileImage(const TRect& R, TImage* Image, TPoint Origin) override {
    Calls.push_back({"tile", R, Origin, {}, Image});
  }
  void DrawTextElement(TTextElement* Element, TPoint Position, const TRect& Clip) override {
    TCall C{"text", Clip, Position, {}, Element};
    if (auto* E = dynamic_cast<TImageTextElement*>(Element)) C.Text = E->Text;
    Calls.push_back(C);
  }
  void DrawImage(TImage* Image, const TRect& Clip, int32_t X, int32_t Y) override {
    Calls.push_back({"image", Clip, {X, Y}, {}, Image});
  }
  void DrawImageEx(TImage* Image, const TRect& Clip, TImageDrawParams& Params) override {
    TCall C{"imageex", Clip, {}, {}, Image};
    C.Params = Params;
    C.Params.Tag = nullptr;
    Calls.push_back(C);
  }
};

// The ids a control's sender raises, in order.
class TIdLog : public TEventHandler {
  KV_CLASS(TIdLog)
  std::vector<int32_t> Ids;
  void HandleEvent(TObject*, int32_t Tag, void*) override { Ids.push_back(Tag); }
  void Watch(TFrameControl* C, std::initializer_list<int32_t> Which) {
    for (int32_t Id : Which) C->GetEvents()->AddHandler(Id, this);
  }
};

// Counts the font notifications it hears.
class TFontProbe : public TFrameControl {
  KV_CLASS(TFontProbe)
  int32_t FontCalls = 0;
  void FontChanged(bool& Recurse) override {
    ++FontCalls;
    TFrameControl::FontChanged(Recurse);
  }
};

// The fake font service (CharWidth pixels a character, line height 16,
// ascent 12), a text device, the test styles at scale 1 and a recording
// surface.
template <int32_t CharWidth>
class TStyledFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Font->Metrics = TFontMetrics{12, 4, 16};
    Font->CharWidth = CharWidth;
    BeginFrameDispatch();
    Device = New<TTextDevice>();
    Store = TestStore();
    Root = MakeRoot(Device.Get(), Store.Get());
    Surface = New<TRecordSurface>();
  }
  void TearDown() override {
    Root = nullptr;
    EndFrameDispatch();
    Device = nullptr;
  }
  // The built-in styles of the light palette in place of the test styles.
  void UseBuiltInStyles() {
    Ref<TStringStream> S = TStringStream::Create(BuiltInStylesText());
    Store = TStylesStore::Create(S.Get(), u"lightcolors");
    Root = MakeRoot(Device.Get(), Store.Get());
  }
  // What C paints.
  std::vector<TCall> Painted(TFrameHandler* C) {
    Surface->Calls.clear();
    C->Paint(Surface.Get());
    return Surface->Calls;
  }

  drawtest::TFakeFontScope Font;
  Ref<TTextDevice> Device;
  Ref<TStylesStore> Store;
  Ref<TStyledRoot> Root;
  Ref<TRecordSurface> Surface;
};

}  // namespace styledtest
