// The path data reader (commands, repeats, reflection, relative and chained
// coordinates, the number reader) and vector icons (loading, fitting,
// quarter turns, colours, dropped layers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/text/kvRasterizerTypes.h"
#include "ui/kvSvgUtils.h"
#include "ui/styles/kvVectorIcons.h"

namespace {

struct TItem {
  float X, Y;
  uint32_t Flag;
  friend bool operator==(const TItem&, const TItem&) = default;
};

std::vector<TItem> ItemsOf(const TPath& P) {
  std::vector<TItem> R;
  for (int32_t I = 0; I < P.Count; ++I) R.push_back({P.Items[size_t(I)].X, P.Items[size_t(I)].Y, P.Items[size_t(I)].Flag});
  return R;
}

std::ostream& operator<<(std::ostream& S, const TItem& I) { return S << "(" << I.X << "," << I.Y << " f" << I.Flag << ")"; }

}  // namespace

TEST(SvgPath, CommandsAndCoordinates) {
  struct Case {
    const char16_t* Text;
    bool Chained;
    std::vector<TItem> Items;
  };
  const Case Cases[] = {
      {u"m 1,1 l 2,0 l 0,2", false, {{1, 1, 0}, {3, 1, 1}, {3, 3, 1}}},
      {u"M 0,0 c 1,0 1,0 1,0", true, {{0, 0, 0}, {1, 0, 3}, {2, 0, 2}, {3, 0, 1}}},
      {u"M 0,0 c 1,0 1,0 1,0", false, {{0, 0, 0}, {1, 0, 3}, {1, 0, 2}, {1, 0, 1}}},
      {u"M 0,0 L 10,0 S 20,10 30,0", false, {{0, 0, 0}, {10, 0, 1}, {20, 0, 3}, {20, 10, 2}, {30, 0, 1}}},
      {u"M 0 0 10 0 10 10", false, {{0, 0, 0}, {10, 0, 1}, {10, 10, 1}}},
      {u"m 0,0 5,5", false, {{0, 0, 0}, {5, 5, 1}}},
      {u"M 0,0 H 5 6", false, {{0, 0, 0}, {5, 0, 1}, {6, 0, 1}}},
      {u"M 0,0 L 1 , 2", false, {{0, 0, 0}, {1, 2, 1}}},
      {u"M 1,2 V 5 h 2", false, {{1, 2, 0}, {1, 5, 1}, {3, 5, 1}}},
      {u"M 0,0 Q 1,2 3,4 T 9,9", false, {{0, 0, 0}, {1, 2, 2}, {3, 4, 1}, {5, 6, 2}, {9, 9, 1}}},
      // After a cubic, two smooth cubics, each reflecting the control point
      // before it.
      {u"M 0,0 C 0,1 1,1 1,0 S 1,1 2,2 3,3 4,4",
       false,
       {{0, 0, 0}, {0, 1, 3}, {1, 1, 2}, {1, 0, 1}, {1, -1, 3}, {1, 1, 2}, {2, 2, 1}, {3, 3, 3}, {3, 3, 2}, {4, 4, 1}}},
      // Closing leaves the current point: the relative move starts there.
      {u"M 1,1 L 4,1 Z m 1,1 l 1,0", false, {{1, 1, 0}, {4, 1, 1}, {5, 2, 0}, {6, 2, 1}}},
      {u"M .5,-1.5e1 L +2,1.", false, {{0.5f, -15, 0}, {2, 1, 1}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text)));
    TPath P;
    const int32_t Stop = ParseSvgPath(C.Text, P, C.Chained);
    EXPECT_EQ(0, Stop);
    EXPECT_EQ(C.Items, ItemsOf(P));
  }
}

TEST(SvgPath, ErrorsAnswerWhereReadingStopped) {
  struct Case {
    const char16_t* Text;
    int32_t Stop;
  };
  const Case Cases[] = {
      {u"", 0},
      {u"   ", 0},
      {u"S 1,1 2,2", 2},              // a smooth curve needs a curve or a line before
      {u"M 0,0 S 1,1 2,2", 8},        // not right after a move
      {u"M 0,0 L 1,1 Z S 1,1 2,2", 16},  // nor after a close
      {u"M 0,0 L 1-2,3", 10},         // at the "-"
      {u"M 0,0 L 1,,2", 11},          // at the second ","
      {u"M 0,0 A 1,1", 7},            // arcs are not read
      {u"L 1,1", 2},                  // a path starts with a move
      {u"1,1", 1},
      {u"M 0,0 Z 1,1", 9},            // after a close only a move
      {u"M 0,0 x", 7},
      {u"M 0,0 L 1", 10},             // the end comes too early
      {u"M 0,0 L 1e,2", 11},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text)));
    TPath P;
    EXPECT_EQ(C.Stop, ParseSvgPath(C.Text, P, true));
  }
  TPath Empty;
  EXPECT_EQ(0, ParseSvgPath(u"", Empty, false));
  EXPECT_EQ(0, Empty.Count);
}

// ---------------------------------------------------------------------------
// Icons

namespace {

Ref<TIniFile> Doc(const char* Text) {
  Ref<TIniFile> F = TIniFile::Create();
  Ref<TStringStream> S = TStringStream::Create(TByteString(std::string_view(Text)));
  F->LoadFromStream(S.Get());
  return F;
}

TIniObject* IconOf(TIniFile* F, const char16_t* Name) { return FindObject(F->FindSection(u"icons"), Name); }

TFColorA PixelAt(TImage* I, int32_t X, int32_t Y) {
  TFColorA C;
  I->GetBitmap()->GetPixels32(std::span<TFColorA>(&C, 1), 0, X, Y, 1);
  return C;
}

uint8_t AlphaAt(TImage* I, int32_t X, int32_t Y) { return PixelAt(I, X, Y).A; }

const char* kIcons =
    "[icons]\r\n"
    "object Arrow:vi\r\n"
    "  size=5,9\r\n"
    "  object layer1:vl\r\n"
    "    path=m 0,0 l 5,4.5 l -5,4.5 l 0,-9\r\n"
    "  end\r\n"
    "end\r\n"
    "object Tinted:vi\r\n"
    "  size=4,4\r\n"
    "  color=#00FF00\r\n"
    "  object a:vl\r\n"
    "    path=M 0,0 L 2,0 L 2,4 L 0,4\r\n"
    "    color=#0000FF\r\n"
    "  end\r\n"
    "  object b:vl\r\n"
    "    path=M 2,0 L 4,0 L 4,4 L 2,4\r\n"
    "  end\r\n"
    "end\r\n"
    "object Broken:vi\r\n"
    "  size=4,4\r\n"
    "  object a:vl\r\n"
    "    path=M 0,0 A 1,1\r\n"
    "  end\r\n"
    "  object b:VL\r\n"
    "    path=M 0,0 L 4,0 L 4,4\r\n"
    "  end\r\n"
    "end\r\n"
    "object HalfBroken:vi\r\n"
    "  size=4,4\r\n"
    "  object a:vl\r\n"
    "    path=M 0,0 A 1,1\r\n"
    "  end\r\n"
    "  object b:vl\r\n"
    "    path=M 0,0 L 4,0 L 4,4 L 0,4\r\n"
    "    pos=1\r\n"
    "    scale=,0.5\r\n"
    "  end\r\n"
    "end\r\n"
    "object Flat:vi\r\n"
    "  size=0,5\r\n"
    "  object a:vl\r\n"
    "    path=M 0,0 L 4,0 L 4,4\r\n"
    "  end\r\n"
    "end\r\n";

}  // namespace

TEST(VectorIcon, ArrowFitsAndTurnsByQuarters) {
  Ref<TIniFile> F = Doc(kIcons);
  Ref<TVectorIcon> Icon = TVectorIcon::Create();
  ASSERT_TRUE(Icon->Load(IconOf(F.Get(), u"Arrow")));
  TFColorA Black{0, 0, 0, 255};
  Ref<TImage> Plain = Icon->Render(10, 10, Black, 0);
  EXPECT_EQ(Point(6, 10), Plain->Params.Size);  // S = 10/9
  // Pointing right: the tip at the middle of the right side.
  EXPECT_GT(AlphaAt(Plain.Get(), 0, 5), 200);
  EXPECT_EQ(0, AlphaAt(Plain.Get(), 5, 0));

  Ref<TImage> Down = Icon->Render(10, 10, Black, 90);
  EXPECT_EQ(Point(10, 6), Down->Params.Size);
  // Pointing down: the base along the top row, nothing at the bottom
  // corners.
  EXPECT_GT(AlphaAt(Down.Get(), 5, 0), 200);
  EXPECT_EQ(0, AlphaAt(Down.Get(), 0, 5));
  EXPECT_EQ(0, AlphaAt(Down.Get(), 9, 5));

  // -90 is three quarter turns (tip up), 450 one (tip down).
  Ref<TImage> Up = Icon->Render(10, 10, Black, -90);
  EXPECT_EQ(Point(10, 6), Up->Params.Size);
  EXPECT_GT(AlphaAt(Up.Get(), 5, 5), 200);
  EXPECT_EQ(0, AlphaAt(Up.Get(), 0, 0));
  Ref<TImage> Again = Icon->Render(10, 10, Black, 450);
  for (int32_t Y = 0; Y < 6; ++Y)
    for (int32_t X = 0; X < 10; ++X) ASSERT_EQ(AlphaAt(Down.Get(), X, Y), AlphaAt(Again.Get(), X, Y));
  Ref<TImage> Left = Icon->Render(10, 10, Black, 180);
  EXPECT_GT(AlphaAt(Left.Get(), 5, 5), 200);
  EXPECT_EQ(0, AlphaAt(Left.Get(), 0, 0));
}

TEST(VectorIcon, LayerColoursFallBackToTheCallersColour) {
  Ref<TIniFile> F = Doc(kIcons);
  Ref<TVectorIcon> Icon = TVectorIcon::Create();
  ASSERT_TRUE(Icon->Load(IconOf(F.Get(), u"Tinted")));
  EXPECT_EQ(2, Icon->LayerCount);
  TFColorA Red{0, 0, 255, 255};
  Ref<TImage> I = Icon->Render(4, 4, Red, 0);
  const TFColorA L = PixelAt(I.Get(), 0, 1), R = PixelAt(I.Get(), 3, 1);
  EXPECT_EQ(255, L.R == 0 && L.G == 0 && L.B == 255 ? 255 : 0) << "layer colour";
  EXPECT_EQ(255, R.R == 255 && R.G == 0 && R.B == 0 ? 255 : 0) << "the caller's colour, not the icon's";

  // A resolver stands in for the colour texts.
  std::vector<String> Asked;
  struct TResolver {
    std::vector<String>* Asked;
    TFColorA Resolve(const String& Name, TFColorA& Default) {
      Asked->push_back(Name);
      return Name.empty() ? Default : TFColorA{1, 2, 3, 255};
    }
  } Res{&Asked};
  Icon->Resolver = TIconColorResolver::Of<&TResolver::Resolve>(&Res);
  Icon->Render(4, 4, Red, 0);
  EXPECT_EQ((std::vector<String>{u"#00FF00", u"#0000FF", u""}), Asked);
}

TEST(VectorIcon, MalformedLayersAreDroppedAndFlatIconsLoadNothing) {
  Ref<TIniFile> F = Doc(kIcons);
  Ref<TVectorIcon> Icon = TVectorIcon::Create();
  // The only "vl" layer is malformed; "VL" is not a layer.
  EXPECT_FALSE(Icon->Load(IconOf(F.Get(), u"Broken")));
  ASSERT_TRUE(Icon->Load(IconOf(F.Get(), u"HalfBroken")));
  EXPECT_EQ(1, Icon->LayerCount);
  TIconLayer* L = Icon->Layers[0].Get();
  EXPECT_FLOAT_EQ(1.0f, L->Pos.X);
  EXPECT_FLOAT_EQ(0.0f, L->Pos.Y);
  EXPECT_FLOAT_EQ(1.0f, L->Scale.X);
  EXPECT_FLOAT_EQ(0.5f, L->Scale.Y);
  TFColorA Black{0, 0, 0, 255};
  Ref<TImage> I = Icon->Render(4, 4, Black, 0);
  EXPECT_EQ(0, AlphaAt(I.Get(), 0, 0));   // moved right by one
  EXPECT_EQ(255, AlphaAt(I.Get(), 1, 1));
  EXPECT_EQ(0, AlphaAt(I.Get(), 1, 3));   // halved in height
  EXPECT_FALSE(Icon->Load(IconOf(F.Get(), u"Flat")));
  EXPECT_EQ(0, Icon->LayerCount);
  // The layer objects stay for the next load: a dropped layer's object is
  // taken by the next one.
  ASSERT_EQ(1u, Icon->Layers.size());
  TIconLayer* First = Icon->Layers[0].Get();
  ASSERT_TRUE(Icon->Load(IconOf(F.Get(), u"Tinted")));
  ASSERT_EQ(2u, Icon->Layers.size());
  EXPECT_EQ(First, Icon->Layers[0].Get());
  EXPECT_EQ(1, Icon->Layers[1]->Index);
  EXPECT_FALSE(Icon->Load(nullptr));
}
