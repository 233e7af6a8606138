// Control styles: the built-in text's palettes and colour texts, state
// lookup and the state cache, box images and their view cache, the
// translucent fills, icons through the store, the shared control styles,
// and hand-written broken styles texts.
#include <gtest/gtest.h>

#include <string>

#include "foundation/ini/kvIni.h"
#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "tests/ui/AssertionText.h"
#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvControlStylesUtils.h"
#include "ui/styles/kvFrameControlStyles.h"

namespace {

// Builds style stores from texts and follows a style through its stages: palette colours, the
// section and state object found for a name, the state cached for an object and scale, and the
// views whose images are read back pixel by pixel. States are used as raw pointers while a Ref
// holds their store. Small texts written in the tests isolate one rule at a time, and the built-in
// text checks the same lookups on real sections. Fills, icons and the shared style sets built on a
// store are tested towards the end.
Ref<TStylesStore> StoreOf(const TByteString& Text, bool Dark = false) {
  Ref<TStringStream> S = TStringStream::Create(Text);
  return TStylesStore::Create(S.Get(), Dark ? u"darkcolors" : u"lightcolors");
}
Ref<TStylesStore> BuiltIn(bool Dark = false) { return StoreOf(BuiltInStylesText(), Dark); }
Ref<TStylesStore> StoreOf(const char* Text) { return StoreOf(TByteString(std::string_view(Text))); }

TByteString B(const char* S) { return TByteString(std::string_view(S)); }

// Packs a colour as red, green, blue, alpha from the high byte down, so "#102030" compares as
// 0x102030FF and failures print readably.
uint32_t Rgba(TFColorA C) { return (uint32_t(C.R) << 24) | (uint32_t(C.G) << 16) | (uint32_t(C.B) << 8) | C.A; }
constexpr uint32_t Grey(uint8_t V) { return (uint32_t(V) << 24) | (uint32_t(V) << 16) | (uint32_t(V) << 8) | 255; }

TFColorA PixelAt(TImage* I, int32_t X, int32_t Y) {
  TBitmap* Bm = I->GetBitmap();
  // A 24-bit bitmap has no alpha and is reported as opaque, so the tests can compare both formats
  // the same way. TFColorA is filled blue first.
  if (Bm->PixelFormat->BytesPerPixel == 3) {
    TFColor C;
    Bm->GetPixels24(std::span<TFColor>(&C, 1), 0, X, Y, 1);
    return TFColorA{C.B, C.G, C.R, 255};
  }
  TFColorA C;
  Bm->GetPixels32(std::span<TFColorA>(&C, 1), 0, X, Y, 1);
  return C;
}

// A null item becomes a name of its own, so a failed lookup shows as a mismatch instead of a
// crash.
String NameOf(TIniItem* Item) { return Item ? Item->GetName() : u"(nil)"; }

}  // namespace

TEST(ControlStyles, PalettesRampsAndColourTexts) {
  Ref<TStylesStore> Light = BuiltIn(false);
  Ref<TStylesStore> Dark = BuiltIn(true);
  EXPECT_FALSE(Light->IsDark);
  EXPECT_EQ(Grey(0xF0), Rgba(Light->MinColor));
  EXPECT_EQ(Grey(0xF0), Rgba(Light->Ramp[0]));
  // The ramp runs from the palette's min at index 0 to its max at index 255. In the light palette
  // it darkens from 0xF0 to 0x10; in the dark one it brightens from 0x38 to 0xF0.
  EXPECT_EQ(Grey(0x10), Rgba(Light->Ramp[255]));
  EXPECT_TRUE(Dark->IsDark);
  EXPECT_EQ(Grey(0x38), Rgba(Dark->MinColor));
  EXPECT_EQ(Grey(0xF0), Rgba(Dark->Ramp[255]));
  // The defaults come from "default"'s "def": factors 0 and 1.
  EXPECT_EQ(Grey(0xF0), Rgba(Light->DefFone));
  EXPECT_EQ(Grey(0x10), Rgba(Light->DefColor));

  // Four different channels make this colour unlike the other expected results, so getting it back
  // proves that the default was used.
  const TFColorA Def{1, 2, 3, 4};
  struct Case {
    const char* Text;
    uint32_t Want;
  };
  // A factor moves from min to max, here from 240 to 16: 0.2 gives 240 - 0.2 × 224 = 195.2, cut to
  // 195, and -0.05 goes beyond min to 251. Results outside a byte are clamped, so 3 ends at 0 and
  // -3 at 255.
  const Case Cases[] = {
      {"0.2", Grey(195)},
      {"-0.05", Grey(251)},
      {"3", Grey(0)},       // clamped
      {"-3", Grey(255)},
      {"0.2xyz", Grey(195)},  // what follows the number is ignored
      {"-", Grey(0xF0)},      // an unreadable factor is 0
      {"#102030", 0x102030FF},
      {"#102030,7", 0x10203007},
      {"selfone", 0x1080C0FF},
      {"SELFONE", 0x1080C0FF},
      {"3DShadow", Grey(0)},  // a factor of 3, read as colour text
      {"abc", Rgba(Def)},
      {"", Rgba(Def)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(C.Want, Rgba(Light->ParseColor(B(C.Text), Def)));
  }
  // A key the palette lacks is read as colour text itself.
  EXPECT_EQ(Rgba(Light->ColorByFactor(0.8f)), Rgba(Light->ReadColor(u"3DLight", Def)));
  // The palette has "3DLight" as a key with factor 0.8, but no "3DLightX". That name is therefore
  // read as colour text, where the leading 3 counts as a factor.
  EXPECT_EQ(Rgba(Light->ColorByFactor(3)), Rgba(Light->ReadColor(u"3DLightX", Def)));
  EXPECT_EQ(0x102030FFu, Rgba(Light->ReadColor(u"#102030", Def)));
  EXPECT_EQ(Rgba(Def), Rgba(Light->ReadColor(u"", Def)));

  // Palette keys naming palette keys are followed; a cycle gives the
  // default.
  Ref<TStylesStore> Chain = StoreOf(
      "[lightcolors]\r\nmin=#F0F0F0\r\nmax=#101010\r\nfirst=second\r\nsecond=#ABCDEF\r\na=b\r\nb=a\r\n");
  // The lookup goes from "first" to "second" and on to the hex colour. Between "a" and "b" it
  // would never end, so it must notice the circle and return the caller's default.
  EXPECT_EQ(0xABCDEFFFu, Rgba(Chain->ParseColor(B("first"), Def)));
  EXPECT_EQ(Rgba(Def), Rgba(Chain->ParseColor(B("a"), Def)));
  EXPECT_EQ(Rgba(Def), Rgba(Chain->ReadColor(u"a", Def)));
}

TEST(ControlStyles, SectionsAndStatesAreFoundWithTheirFallbacks) {
  Ref<TStylesStore> Light = BuiltIn(false);
  Ref<TStylesStore> Dark = BuiltIn(true);
  // The light store prefers the section with the "light_" prefix, while the dark one takes the
  // plain name. A name that neither form matches ends at "default".
  EXPECT_EQ(u"light_btn", NameOf(Light->GetStyleItem(u"btn")->Section));
  EXPECT_EQ(u"light_spdbtn", NameOf(Light->FindStyleSection(u"spdbtn")));
  EXPECT_EQ(u"btn", NameOf(Dark->GetStyleItem(u"btn")->Section));
  EXPECT_EQ(u"default", NameOf(Dark->FindStyleSection(u"nosuch")));
  EXPECT_EQ(u"btn", NameOf(Light->FindStyleSection(u"BTN")));  // the hook compares exactly
  // Items are found again without regard to case.
  EXPECT_EQ(Light->GetStyleItem(u"btn"), Light->GetStyleItem(u"Btn"));

  struct Case {
    const char16_t* Section;
    const char16_t* State;
    const char16_t* Object;
    const char16_t* Owner;
  };
  // A matching state name outweighs the nearer section: "checkbox" has a "def" of its own, yet
  // asking it for "hot" gives the "hot" of "default". A state name found nowhere ends at "def".
  // The owner shows which section supplied the object, as when "light_spdbtn" takes "hot" from
  // "light_btn".
  const Case Cases[] = {
      {u"radiobtn", u"press", u"hot", u"radiobtn"},
      {u"checkbox", u"hot", u"hot", u"default"},
      {u"checkbox", u"def", u"def", u"checkbox"},
      {u"scroll", u"nosuch", u"def", u"default"},
      {u"nosuch", u"nosuch", u"def", u"default"},
      {u"light_spdbtn", u"hot", u"hot", u"light_btn"},
  };
  for (const Case& C : Cases) {
    TStyleState* S = Light->GetState(C.Section, C.State, 1.0f);
    EXPECT_EQ(C.Object, NameOf(S->Obj));
    EXPECT_EQ(C.Owner, NameOf(S->Obj->Owner));
  }
  // In the dark palette "btn" has no states of its own.
  EXPECT_EQ(u"default", NameOf(Dark->GetStyleItem(u"btn")->GetState(u"hot", 1.0f)->Obj->Owner));
  EXPECT_EQ(u"light_btn", NameOf(Light->GetStyleItem(u"btn")->GetState(u"hot", 1.0f)->Obj->Owner));

  // A state's colours and font.
  TStyleState* Hot = Light->GetState(u"default", u"hot", 1.0f);
  // 195 is again factor 0.2 on the light ramp, so the state's background follows the palette.
  EXPECT_EQ(Grey(195), Rgba(Hot->Fone));
  EXPECT_EQ(0x1080C0FFu, Rgba(Hot->FrameColor));
  // The font takes "color" as its text colour and "fone" as background.
  EXPECT_EQ(0xC0, Hot->Font.Color.B);
  EXPECT_EQ(195, Hot->Font.BkColor.B);
  EXPECT_EQ(1, Hot->Font.BkTransparent);
}

TEST(ControlStyles, StatesAreMadeOncePerObjectAndScale) {
  Ref<TStylesStore> S = BuiltIn();
  TStyleState* A = S->GetState(u"default", u"def", 1.0f);
  // The same object and scale must give the very same pointer; another scale gives a second state
  // beside it.
  EXPECT_EQ(A, S->GetState(u"default", u"def", 1.0f));
  TStyleState* C = S->GetState(u"default", u"def", 1.5f);
  EXPECT_NE(A, C);
  EXPECT_FLOAT_EQ(1.5f, C->Scale);
  EXPECT_EQ(2u, S->States.size());

  // Made at scale 0: not built until a request with a scale adopts it.
  TStyleState* Z = S->GetState(u"default", u"hot", 0);
  // A state without a scale is only a placeholder with no generator, and building it directly
  // stops with an assertion.
  EXPECT_EQ(nullptr, Z->Generator);
  EXPECT_EQ(u"TStyleState.Scale=0", AssertionMessage([&] { Z->Build(); }));
  TStyleState* Adopted = S->GetState(u"default", u"hot", 2.0f);
  // The first request with a real scale fills in the placeholder instead of adding a state, so
  // pointers taken earlier stay valid and now see scale 2.
  EXPECT_EQ(Z, Adopted);
  EXPECT_FLOAT_EQ(2.0f, Z->Scale);
  EXPECT_NE(nullptr, Z->Generator);
  EXPECT_EQ(Z, S->GetState(u"default", u"hot", 2.0f));
  // Once adopted, the state belongs to scale 2, so a request for scale 1 must get another one.
  EXPECT_NE(Z, S->GetState(u"default", u"hot", 1.0f));
}

TEST(ControlStyles, BrokenTextsGivePlainDefaults) {
  const char* Texts[] = {
      "",
      "\x01\x02garbage\r\n[[[\r\nobject\r\nend\r\nend\r\n=x\r\n",
      // The document's own keys have no meaning for the state cache.
      "[default]\r\nobject def\r\n%idx=999\r\n%idx0=5\r\n%idx150=-3\r\nfone=#102030\r\nend\r\n",
  };
  for (const char* T : Texts) {
    Ref<TStylesStore> S = StoreOf(T);
    EXPECT_FALSE(S->IsDark);
    // Without palette entries min falls back to white and max to black, which counts as a light
    // palette.
    EXPECT_EQ(Grey(255), Rgba(S->MinColor));
    EXPECT_EQ(Grey(0), Rgba(S->MaxColor));
    for (float Scale : {1.0f, 1.5f, 0.0f}) {
      TStyleState* St = S->GetState(u"btn", u"hot", Scale);
      ASSERT_NE(nullptr, St);
      // Whatever the text holds, a usable "def" object comes back, so callers need no null check
      // on states.
      EXPECT_EQ(u"def", NameOf(St->Obj));
    }
    // Scales 1 and 1.5 each make a state. Scale 0 is asked last and adds none, because a state of
    // that object already exists.
    EXPECT_EQ(2u, S->States.size());
    Ref<TStageView> V = S->GetState(u"btn", u"def", 1.0f)->GetView(4, 4);
    EXPECT_NE(nullptr, V->GetImage());
    EXPECT_EQ(nullptr, S->DrawIcon(u"Arrow", 5, 5, TFColorA{0, 0, 0, 255}, 0));
  }
  // A "9patch" state is drawn as a box.
  Ref<TStylesStore> P = StoreOf("[default]\r\nobject def\r\ntyp=9PATCH\r\nfone=#FF0000\r\nend\r\n");
  // The section "x" is unknown here and resolves to "default". The upper-case "9PATCH" also shows
  // that the type is matched without regard to case.
  TStyleState* St = P->GetState(u"x", u"def", 1.0f);
  EXPECT_EQ(1, St->Kind);
  Ref<TStageView> V = St->GetView(3, 3);
  ASSERT_NE(nullptr, V->GetImage());
  EXPECT_EQ(0xFF0000FFu, Rgba(PixelAt(V->GetImage(), 1, 1)));
}

// ---------------------------------------------------------------------------
// Boxes and views

namespace {

// The text has a single section with a single state, so whatever names a test asks for lead to
// this box. Frame and round are passed as text to allow fractions, and a number after a colour's
// comma is its alpha.
Ref<TStylesStore> BoxStore(const char* Frame, const char* Round, const char* Fone = "#FFFFFF",
                           const char* Color = "#000000") {
  const std::string T = std::string("[default]\r\nobject def\r\nfone=") + Fone + "\r\ncolor=" + Color +
                        "\r\nframe=" + Frame + "\r\nround=" + Round + "\r\nend\r\n";
  return StoreOf(TByteString(std::string_view(T)));
}

}  // namespace

TEST(ControlStyles, BoxesAreFilledExactlyOrRasterised) {
  // frame 1 at 1.5: a 2-pixel frame by rectangle fills.
  Ref<TStylesStore> S = BoxStore("1", "0");
  Ref<TStageView> V = S->GetState(u"x", u"def", 1.5f)->GetView(6, 5);
  EXPECT_TRUE(V->Plain);
  TImage* I = V->GetImage();
  ASSERT_NE(nullptr, I);
  // An opaque box made of plain rectangles needs no alpha, so its bitmap has 24 bits.
  EXPECT_EQ(pfR8G8B8, I->GetBitmap()->PixelFormat);
  for (int32_t Y = 0; Y < 5; ++Y)
    for (int32_t X = 0; X < 6; ++X) {
      // Two frame pixels on each side of a 6 × 5 box leave only (2, 2) and (3, 2) for the white
      // fill.
      const bool Frame = X < 2 || X >= 4 || Y < 2 || Y >= 3;
      EXPECT_EQ(Frame ? Grey(0) : Grey(255), Rgba(PixelAt(I, X, Y))) << X << "," << Y;
    }

  // frame 1.5: rasterised, with partly covered edge pixels.
  Ref<TStylesStore> R = BoxStore("1.5", "0");
  // Both frames come to 1.5 pixels, but a written 1 is rounded to whole pixels after scaling,
  // while a written 1.5 keeps its fraction and needs the rasteriser.
  Ref<TStageView> W = R->GetState(u"x", u"def", 1.0f)->GetView(8, 8);
  TImage* J = W->GetImage();
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(pfA8R8G8B8, J->GetBitmap()->PixelFormat);
  bool Partial = false;
  for (int32_t Y = 0; Y < 8; ++Y)
    for (int32_t X = 0; X < 8; ++X) {
      const TFColorA C = PixelAt(J, X, Y);
      // A partly covered pixel shows either as a mixed colour or as a mixed alpha, so either one
      // counts.
      Partial = Partial || (C.R > 0 && C.R < 255) || (C.A > 0 && C.A < 255);
    }
  EXPECT_TRUE(Partial);

  // Nothing to draw: no image, and nothing is hit.
  Ref<TStylesStore> N = BoxStore("1", "2", "#000000,0", "#FFFFFF,0");
  Ref<TStageView> E = N->GetState(u"x", u"def", 1.0f)->GetView(5, 5);
  EXPECT_EQ(nullptr, E->GetImage());
  EXPECT_FALSE(E->Plain);
  EXPECT_FALSE(E->HitTest(2, 2));
}

TEST(ControlStyles, ViewsAreSharedPerSizeAndLeaveTheCacheWhenReleased) {
  Ref<TStylesStore> S = BoxStore("0", "3");  // rounded: hit-tested by pixel
  TStyleState* St = S->GetState(u"x", u"def", 1.0f);
  Ref<TStageView> A = St->GetView(20, 10);
  Ref<TStageView> B = St->GetView(20, 10);
  // One size has one live view, shared by whoever asks for it.
  EXPECT_EQ(A, B);
  Ref<TStageView> Other = St->GetView(10, 20);  // the same bucket
  EXPECT_NE(A, Other);
  TImage* First = A->GetImage();
  ASSERT_NE(nullptr, First);
  EXPECT_TRUE(A->HitTest(10, 5));
  EXPECT_FALSE(A->HitTest(0, 0));   // the rounded corner
  EXPECT_FALSE(A->HitTest(20, 5));  // beyond the image
  EXPECT_FALSE(A->HitTest(-1, 5));
  // A and B hold the same view, so both must let go before it leaves the cache.
  A = nullptr;
  B = nullptr;
  Ref<TStageView> C = St->GetView(20, 10);
  // Comparing addresses would prove little, as memory can be reused; the image still unmade shows
  // that this view is new.
  EXPECT_EQ(nullptr, C->Image);  // a new view, its image not made yet
  EXPECT_NE(nullptr, C->GetImage());
  EXPECT_EQ(C, St->GetView(20, 10));

  // UpdateView swaps only when the view changes.
  Ref<TStageView> Held;
  // The result tells the caller whether Held changed, and so whether there is anything to redraw.
  EXPECT_TRUE(TStyleState::UpdateView(St, Held, 20, 10));
  EXPECT_EQ(C, Held);
  EXPECT_FALSE(TStyleState::UpdateView(St, Held, 20, 10));
  // A null state means no view: Held is cleared and reported as a change once, and the same call
  // again reports none.
  EXPECT_TRUE(TStyleState::UpdateView(nullptr, Held, 20, 10));
  EXPECT_EQ(nullptr, Held);
  EXPECT_FALSE(TStyleState::UpdateView(nullptr, Held, 20, 10));

  // A plain view hit-tests by its rectangle alone.
  Ref<TStylesStore> P = BoxStore("0", "0", "#000000,0", "#000000,0");
  Ref<TStageView> V = P->GetState(u"x", u"def", 1.0f)->GetView(4, 4);
  // This box is fully transparent yet still hit, unlike the rounded transparent one, which has no
  // pixels to test.
  EXPECT_TRUE(V->HitTest(0, 0));
  EXPECT_TRUE(V->HitTest(3, 3));
  EXPECT_FALSE(V->HitTest(4, 3));
}

TEST(ControlStyles, TranslucentFills) {
  Ref<TDirectBitmap> Rgb = NewBoxBitmap(4, 3, false);
  Rgb->FillRect(TRect{0, 0, 4, 3}, TFColorA{255, 255, 255, 255});
  // The rectangle is clipped to the bitmap, so of its 6 × 6 pixels only (0, 0) is touched; the
  // neighbour must stay white.
  FillRectBlend(Rgb.Get(), TRect{-5, -5, 1, 1}, TFColorA{0, 0, 255, 128});
  const TFColor P = Rgb->Pixels24[0][0];
  // Alpha 128 puts 128 of red over what is left of the white, 255 × 127 >> 8 = 126. The shift
  // rounds down, so red ends at 254 and not 255.
  EXPECT_EQ(254, P.R);
  EXPECT_EQ(126, P.G);
  EXPECT_EQ(126, P.B);
  EXPECT_EQ(255, Rgb->Pixels24[0][1].G);

  Ref<TDirectBitmap> Pre = NewBoxBitmap(2, 1, true);
  // This format holds colours already multiplied by their alpha, so the blend treats the alpha as
  // one more channel.
  EXPECT_EQ(pfA8r8g8b8, Pre->PixelFormat);
  Pre->Pixels32[0][1] = TFColorA{0, 0, 100, 200};
  FillRectBlend(Pre.Get(), TRect{0, 0, 2, 1}, TFColorA{0, 0, 255, 128});
  const TFColorA Q = Pre->Pixels32[0][0];
  // Over an empty pixel only the source is left: red 255 at alpha 128 is stored as 128, with alpha
  // 128.
  EXPECT_EQ(0x80000080u, Rgba(Q));
  const TFColorA O = Pre->Pixels32[0][1];
  // The old pixel fades by 127 / 256 and the source is added: 128 + 49 = 177 for red and 128 + 99
  // = 227 for alpha.
  EXPECT_EQ(128 + (100 * 127 >> 8), O.R);
  EXPECT_EQ(128 + (200 * 127 >> 8), O.A);

  // A blend refuses this format with an assertion. Alpha 0 and alpha 255 need no blending and are
  // therefore accepted.
  Ref<TDirectBitmap> Other = TDirectBitmap::Create(2, 2, pfA8R8G8B8);
  EXPECT_EQ(u"Unsupported format",
            AssertionMessage([&] { FillRectBlend(Other.Get(), TRect{0, 0, 1, 1}, TFColorA{0, 0, 0, 9}); }));
  // Opaque fills and empty ones take any format.
  FillRectBlend(Other.Get(), TRect{0, 0, 1, 1}, TFColorA{0, 0, 0, 0});
  FillRectBlend(Other.Get(), TRect{0, 0, 1, 1}, TFColorA{1, 2, 3, 255});

  // The four bands of a frame and nothing else.
  Ref<TDirectBitmap> F = NewBoxBitmap(7, 6, false);
  FillFrameBlend(F.Get(), TRect{1, 1, 7, 6}, 2, 1, TFColorA{0, 0, 255, 255});
  for (int32_t Y = 0; Y < 6; ++Y)
    for (int32_t X = 0; X < 7; ++X) {
      const bool Inside = X >= 1 && Y >= 1;
      // The bands are 2 wide at the sides and 1 high at top and bottom. In the rectangle from (1,
      // 1) to (7, 6) that leaves X 3 to 4 and Y 2 to 4 untouched, and row 0 and column 0 lie
      // outside it.
      const bool Band = Inside && (Y == 1 || Y == 5 || X < 3 || X >= 5);
      EXPECT_EQ(Band ? 255 : 0, F->Pixels24[size_t(Y)][size_t(X)].R) << X << "," << Y;
    }
}

TEST(ControlStyles, IconsOfTheStore) {
  Ref<TStylesStore> S = BuiltIn();
  const TFColorA Black{0, 0, 0, 255};
  EXPECT_EQ(nullptr, S->DrawIcon(u"NoSuchIcon", 10, 10, Black, 0));
  Ref<TImage> Arrow = S->DrawIcon(u"Arrow", 10, 10, Black, 90);
  ASSERT_NE(nullptr, Arrow);
  // The image need not have the size asked for: a 10 × 10 request gives 10 × 6 here, so callers
  // must read Params.Size.
  EXPECT_EQ(Point(10, 6), Arrow->Params.Size);
  // "DropDownSep" takes the palette's factor 0.4, not the caller's colour.
  Ref<TImage> Sep = S->DrawIcon(u"DropDownSep", 16, 21, Black, 0);
  ASSERT_NE(nullptr, Sep);
  const TFColorA C = PixelAt(Sep.Get(), 0, 10);
  const TFColorA Want = S->ColorByFactor(0.4f);
  // Black was passed in, so a red equal to the ramp's value at 0.4 shows that the icon's own
  // colour won.
  EXPECT_EQ(Want.R, C.R);
  EXPECT_EQ(255, C.A);
  for (const char16_t* Name : {u"CheckBox", u"Check", u"CheckNet", u"CheckOpt", u"DropDown"})
    EXPECT_NE(nullptr, S->DrawIcon(Name, 13, 13, Black, 0)) << std::string(Name, Name + 3);

  // An icon whose only layer is malformed draws nothing; a valid second
  // layer still renders.
  Ref<TStylesStore> T = StoreOf(
      "[icons]\r\nobject Bad:vi\r\nsize=4,4\r\nobject a:vl\r\npath=M 0,0 A 1,1\r\nend\r\nend\r\n"
      "object Half:vi\r\nsize=4,4\r\nobject a:vl\r\npath=M 0,0 A 1,1\r\nend\r\n"
      "object b:vl\r\npath=M 0,0 L 4,0 L 4,4 L 0,4\r\nend\r\nend\r\n"
      "object Flat:vi\r\nsize=0,5\r\nobject b:vl\r\npath=M 0,0 L 4,0 L 4,4\r\nend\r\nend\r\n");
  // "Bad" fails because its arc has too few numbers. "Flat" has a usable path, but a width of 0
  // gives nothing to scale by.
  EXPECT_EQ(nullptr, T->DrawIcon(u"Bad", 4, 4, Black, 0));
  EXPECT_EQ(nullptr, T->DrawIcon(u"Flat", 4, 4, Black, 0));
  Ref<TImage> Half = T->DrawIcon(u"Half", 4, 4, Black, 0);
  ASSERT_NE(nullptr, Half);
  // The second layer covers the whole 4 × 4 icon, so its middle is opaque if the broken first
  // layer was merely skipped.
  EXPECT_EQ(255, PixelAt(Half.Get(), 2, 2).A);
}

TEST(ControlStyles, SharedStylesOfAScale) {
  Ref<TStylesStore> S = BuiltIn();
  Ref<TControlStyles> C = TControlStyles::Create(S.Get(), 144, 96);
  // The scales are the two resolutions over 96: 144 / 96 = 1.5 across and 96 / 96 = 1 down. The
  // states take the horizontal one.
  EXPECT_DOUBLE_EQ(1.5, C->ScaleX);
  EXPECT_DOUBLE_EQ(1.0, C->ScaleY);
  EXPECT_FALSE(C->IsDark());
  EXPECT_FLOAT_EQ(1.5f, C->DefState->Scale);
  EXPECT_EQ(u"sel", NameOf(C->SelState->Obj));
  EXPECT_EQ(u"info", NameOf(C->InfoState->Obj));
  EXPECT_EQ(0x1080C0FFu, Rgba(C->SelFone));
  // 251 is the ramp at factor -0.05, a little lighter than the default background of 240.
  EXPECT_EQ(Grey(251), Rgba(C->DlgFone));
  EXPECT_EQ(Rgba(S->ColorByFactor(0.8f)), Rgba(C->Light3D));
  EXPECT_EQ(Rgba(S->ColorByFactor(0.2f)), Rgba(C->FaceShade));
  EXPECT_EQ(Rgba(LerpFColorA(C->SelFone, C->DefFone, 96)), Rgba(C->SelShade));
  const TFColor Accent = C->AccentColor();
  EXPECT_EQ(Accent.R, C->AccentFont.Color.R);
  EXPECT_EQ(C->DlgFone.R, C->DlgAccentFont.BkColor.R);
  EXPECT_EQ(S->GetStyleItem(u"scroll"), C->GetStyleItem(u"scroll"));
  // The scale-0 states made first were adopted, not made again.
  const size_t States = S->States.size();
  // A second set at the same scale finds its states in the store's cache, so the count must not
  // grow.
  Ref<TColorStyles> Again = TColorStyles::Create(S.Get(), 1.5f);
  EXPECT_EQ(States, S->States.size());

  Ref<TStylesStore> D = BuiltIn(true);
  Ref<TColorStyles> Dark = TColorStyles::Create(D.Get(), 1.0f);
  // The dark palette follows other rules: the face shade uses -0.2 in place of 0.2, and the
  // selection shade is a ramp colour, not a mix of two backgrounds.
  EXPECT_EQ(Rgba(D->ColorByFactor(-0.2f)), Rgba(Dark->FaceShade));
  EXPECT_EQ(Rgba(D->ColorByFactor(0.5f)), Rgba(Dark->SelShade));
}

TEST(ControlStyles, TheProcessStoresAreBuiltInWithoutAStylesFile) {
  TStylesStore* Light = GetStylesStore(false);
  // Repeated calls return the same store, so pointers to it can be compared and shared across the
  // process.
  EXPECT_EQ(Light, GetStylesStore(false));
  EXPECT_FALSE(Light->IsDark);
  EXPECT_TRUE(GetStylesStore(true)->IsDark);
}
