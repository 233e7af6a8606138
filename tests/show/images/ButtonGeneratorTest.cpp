// Button pictures composed from style folders, preset masks, and the slide
// host's answers to their resource names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/SysImage.h"
#include "playerbase/HslColors.h"
#include "show/images/ButtonGenerator2.h"
#include "show/images/MaskGenerator.h"
#include "show/objects/kvGlmObjects4.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "tests/show/ButtonStyleUtils.h"
#include "tests/show/ShowObjectsTestUtils.h"

using showtest::U;
using showtest::W;
using showwriter::Bytes;

namespace {

TPoint SlideSize() { return TPoint{800, 600}; }
TIniSection* NoSection(const String&) { return nullptr; }

// A slide host over memory files with its button styles below "/Buttons/".
struct StyleHost {
  TImageFromBitmapHook SavedImage = ImageFromBitmapHook;
  Ref<showtest::TMemoryFileSource> Source = New<showtest::TMemoryFileSource>();
  Ref<TGlmSlideHost> Host;

  explicit StyleHost(std::map<std::string, Bytes> Files) {
    ImageFromBitmapHook = ImageFromBitmap;
    Source->Files = std::move(Files);
    Host = TGlmSlideHost::Create(TFileAccessor::Create(Source.Get()).Detach(), true, u"/Buttons/",
                                 TSlideSizeCallBack::Of<&SlideSize>(), TFindSectionCallBack::Of<&NoSection>());
  }
  ~StyleHost() {
    Host = nullptr;
    ImageFromBitmapHook = SavedImage;
  }
  // The producer of Style with its "btn.ini" loaded (when there is one).
  TButtonProducer* Load(const std::string& Style) {
    TButtonProducer* p = Host->GetButtonProducer(W(Style));
    Ref<TStream> s = Host->Accessor->OpenFile(W("/Buttons/" + Style + "/btn.ini"));
    if (s) p->LoadFromStream(s.Get(), W(Style));
    return p;
  }
  int Asked(const std::string& Name) const {
    return int(std::count(Source->Asked.begin(), Source->Asked.end(), Name));
  }
};

// Style files under a name no other case uses: the piece cache is shared by
// the whole process.
std::map<std::string, Bytes> Style(const std::string& Name, const std::map<std::string, std::string>& Text = {}) {
  std::map<std::string, Bytes> files;
  showtest::AddButtonStyle(files, "/Buttons/" + Name, Text);
  return files;
}

TSysBitmap* Level0(TImage* Image) {
  if (!Image || !Image->Store) return nullptr;
  return dynamic_cast<TSysBitmap*>(Image->Store->GetLevelBitmap(0, pfA8R8G8B8, TSysBitmap::Class()));
}

// The source column of button column X for a coded style of width Width.
int SourceColumn(int X, int Width) {
  const int cx1 = Width - 12;
  if (X >= cx1) return 88 + X - cx1;
  return X < 12 ? X : 12;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and style files

TEST(ButtonStyle, NamesRoundTripAndParseLeniently) {
  for (const char* style : {"Aqua", "", "Blue Glass", "a\\b", "x.y,z"}) {
    String s;
    uint8_t state = 9;
    int32_t w = 1, h = 1, sat = 1, l = 1;
    ParseButtonName(BuildButtonName(W(style), 2, 300, -40, 15, -7), s, state, w, h, sat, l);
    EXPECT_EQ(U(s), style);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, -40);
    EXPECT_EQ(sat, 15);
    EXPECT_EQ(l, -7);
  }
  EXPECT_EQ(U(BuildButtonName(u"Aqua", 1, 300, 0, 0, 0)), "Button: Aqua:1:300:0:0:0");
  String s;
  uint8_t state = 9;
  int32_t w = 1, h = 1, sat = 1, l = 1;
  ParseButtonName(u"Button: Aqua:x:258:q", s, state, w, h, sat, l);
  EXPECT_EQ(U(s), "Aqua");
  EXPECT_EQ(state, 0);  // not a number
  EXPECT_EQ(w, 258);
  EXPECT_EQ(h, 0);
  state = 7;
  ParseButtonName(u"Button: Aqua:258", s, state, w, h, sat, l);
  EXPECT_EQ(state, 2);  // the low byte of 258
  EXPECT_EQ(w, 0);

  const TBtnIniString full = ParseBtnIniString(u"n.png,88,10,100,30,7");
  EXPECT_EQ(U(full.FileName), "n.png");
  EXPECT_EQ(full.Left, 88);
  EXPECT_EQ(full.Top, 10);
  EXPECT_EQ(full.Right, 100);
  EXPECT_EQ(full.Bottom, 30);
  const TBtnIniString part = ParseBtnIniString(u"n.png,5,q");
  EXPECT_EQ(part.Left, 5);
  EXPECT_EQ(part.Top, 0);
  EXPECT_EQ(part.Right, 0);
  EXPECT_EQ(part.Bottom, 0);
}

TEST(ButtonStyle, LoadStyleReadsPiecesSizeAndTextParams) {
  StyleHost h(Style("LoadA", {{"Filtering", "bilinear"}, {"Color", "#FF8000"}, {"BtnMinWidth", "300"}}));
  TButtonProducer* p = h.Load("LoadA");
  ASSERT_TRUE(p->Loaded);
  EXPECT_EQ(p->Style.NominalWidth, 100);
  EXPECT_EQ(p->Style.NominalHeight, 40);
  EXPECT_EQ(U(p->Style.HoverState.Center.FileName), "h.png");
  EXPECT_EQ(p->Style.ClickState.RightBottom.Left, 88);
  EXPECT_EQ(p->Style.Filtering, bf_Bilinear);
  EXPECT_FLOAT_EQ(p->Style.BtnMinWidth, 300);
  EXPECT_EQ(p->Style.TextColor.R, 0xFF);
  EXPECT_EQ(p->Style.TextColor.G, 0x80);
  EXPECT_EQ(p->Style.TextColor.B, 0x00);

  // No TextParams: black, 0, 0, Default.
  StyleHost plain(Style("LoadB"));
  TButtonProducer* q = plain.Load("LoadB");
  EXPECT_EQ(q->Style.TextColor.R + q->Style.TextColor.G + q->Style.TextColor.B, 0);
  EXPECT_EQ(q->Style.BtnOffset, 0);
  EXPECT_EQ(q->Style.BtnMinWidth, 0);
  EXPECT_EQ(q->Style.Filtering, bf_Default);
}

TEST(ButtonStyle, ProducersMatchExactlyAndUnloadedOnesGiveNoPicture) {
  StyleHost h(Style("Exact"));
  TButtonProducer* a = h.Host->GetButtonProducer(u"Exact");
  EXPECT_EQ(h.Host->GetButtonProducer(u"Exact"), a);
  EXPECT_NE(h.Host->GetButtonProducer(u"exact"), a);
  EXPECT_FALSE(a->Loaded);
  // Never loaded: the host answers nil and the accessor finds no such file.
  EXPECT_FALSE(h.Host->ResolveResource(u"Button: Exact:0:300:0:0:0"));
  h.Load("Exact");
  EXPECT_TRUE(h.Host->ResolveResource(u"Button: Exact:0:300:0:0:0"));
}

// ---------------------------------------------------------------------------
// Composition

TEST(ButtonCompose, PiecesLandWhereTheStyleSays) {
  StyleHost h(Style("Compose"));
  TButtonProducer* p = h.Load("Compose");
  for (int width : {100, 300, 30}) {
    for (uint8_t state : {0, 1, 2}) {
      Ref<TImage> img = p->MakeImage(state, width, 0, 0, 0);
      TSysBitmap* b = Level0(img.Get());
      ASSERT_NE(b, nullptr) << width;
      ASSERT_EQ(b->Width, width);
      ASSERT_EQ(b->Height, 40);
      EXPECT_EQ(U(img->Params.Name), U(BuildButtonName(u"Compose", state, width, 0, 0, 0)));
      int wrong = 0;
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < width; ++x) {
          const TFColorA c = b->Rows32[size_t(y)][x];
          if (c.R != SourceColumn(x, width) || c.G != y || c.B != showtest::kStateMark[state] || c.A != 255)
            ++wrong;
        }
      EXPECT_EQ(wrong, 0) << "width " << width << " state " << int(state);
    }
  }
}

TEST(ButtonCompose, NarrowButtonSkipsWhatLiesOutside) {
  StyleHost h(Style("Narrow"));
  TButtonProducer* p = h.Load("Narrow");

  // cx1 = -2: the right pieces start left of the picture and overwrite the
  // left ones; nothing outside either bitmap is touched.
  Ref<TImage> img = p->MakeImage(0, 10, 0, 0, 0);
  TSysBitmap* b = Level0(img.Get());
  ASSERT_NE(b, nullptr);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(b->Rows32[20][x].R, 90 + x) << x;
}

TEST(ButtonCompose, ColourShift) {
  StyleHost h(Style("Shift"));
  TButtonProducer* p = h.Load("Shift");
  Ref<TImage> plain = p->MakeImage(0, 100, 0, 0, 0);
  Ref<TImage> turned = p->MakeImage(0, 100, 180, 0, 0);
  TSysBitmap* a = Level0(plain.Get());
  TSysBitmap* b = Level0(turned.Get());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Rows32[20][60].R, 12);  // no shift: the picture as composed
  for (int x : {30, 60, 95}) {
    const TFColorA ca = a->Rows32[30][x], cb = b->Rows32[30][x];
    int32_t h1 = ca.R, s1 = ca.G, l1 = ca.B, h2 = cb.R, s2 = cb.G, l2 = cb.B;
    RgbToHsl(h1, s1, l1);
    RgbToHsl(h2, s2, l2);
    const int d = ((h2 - h1) % 256 + 256) % 256;
    EXPECT_NEAR(d, 128, 2) << x;
  }
}

TEST(ButtonCompose, BadPiecesGiveTheErrorPicture) {
  std::map<std::string, Bytes> files = Style("Bad");
  files["/Buttons/Bad/h.png"] = showwriter::MakePng(showtest::CodedStatePicture(20, 90, 40));
  files.erase("/Buttons/Bad/c.png");
  StyleHost h(files);
  TButtonProducer* p = h.Load("Bad");
  auto isError = [&](uint8_t State) {
    Ref<TImage> img = p->MakeImage(State, 300, 0, 0, 0);
    TSysBitmap* b = Level0(img.Get());
    if (!b) return std::string("no picture");
    // Yellow letters on blue.
    bool yellow = false;
    for (int y = 0; y < b->Height; ++y)
      for (int x = 0; x < b->Width; ++x) {
        const TFColorA c = b->Rows32[size_t(y)][x];
        if (c.R > 200 && c.G > 200 && c.B < 50) yellow = true;
      }
    const TFColorA corner = b->Rows32[0][0];
    return std::string(corner.B == 255 && corner.R == 0 && corner.G == 0 && yellow ? "error" : "button");
  };
  EXPECT_EQ(isError(0), "button");
  EXPECT_EQ(isError(1), "error");  // another size
  EXPECT_EQ(isError(2), "error");  // missing
  EXPECT_EQ(isError(3), "error");  // no section: empty names
  // The missing picture was asked for once, whatever was composed since.
  const int asked = h.Asked("/Buttons/Bad/c.png");
  EXPECT_GE(asked, 1);
  p->MakeImage(2, 120, 0, 0, 0);
  EXPECT_EQ(h.Asked("/Buttons/Bad/c.png"), asked);
}

TEST(ButtonCompose, AStyleMissingAPieceThatSizesItGivesTheErrorPicture) {
  // The normal state's right piece gives the style's width, its bottom
  // piece the height: without one of them every state names a piece.
  for (const std::string piece : {"Right", "Bottom"}) {
    const std::string style = "NoSize" + piece;
    std::map<std::string, Bytes> files = Style(style);
    std::string ini = showtest::ButtonStyleIni();
    const size_t at = ini.find("\n" + piece + "=n.png");
    ASSERT_NE(at, std::string::npos) << piece;
    ini.erase(at + 1, ini.find('\n', at + 1) - at);
    files["/Buttons/" + style + "/btn.ini"] = Bytes(ini.begin(), ini.end());
    StyleHost h(files);
    TButtonProducer* p = h.Load(style);
    for (uint8_t state = 0; state < 3; ++state) {
      Ref<TImage> img = p->MakeImage(state, 300, 0, 0, 0);
      TSysBitmap* b = Level0(img.Get());
      ASSERT_NE(b, nullptr) << piece << " " << int(state);
      // The error picture: blue around yellow letters, not a button.
      EXPECT_EQ(b->Rows32[0][0].B, 255) << piece << " " << int(state);
      EXPECT_EQ(b->Rows32[0][0].R, 0) << piece << " " << int(state);
      EXPECT_NE(b->Height, showtest::kStyleH) << piece << " " << int(state);
    }
  }
}

TEST(ButtonCompose, SizesFromNamesAreChecked) {
  StyleHost h(Style("Sizes"));
  h.Load("Sizes");
  for (const char16_t* name : {u"Button: Sizes:0:0:0:0:0", u"Button: Sizes:0:-5:0:0:0",
                               u"Button: Sizes:0:2000000000:0:0:0"})
    EXPECT_FALSE(h.Host->ResolveResource(name)) << U(name);
  // Through the accessor the button shows a picture of its own name.
  Ref<TGlmAccessorImage> img = GetAccessorImage(h.Host->Accessor, u"Button: Sizes:1:300:0:0:0");
  TSysBitmap* b = Level0(img.Get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width, 300);
  EXPECT_EQ(b->Rows32[5][5].B, 20);
}

TEST(ButtonCompose, WithoutTheCacheTheErrorPicture) {
  StyleHost h(Style("NoCache"));
  TButtonProducer* p = h.Load("NoCache");
  THashBitmaps* saved = ButtonBitmapCache;
  ButtonBitmapCache = nullptr;
  Ref<TImage> img = p->MakeImage(0, 100, 0, 0, 0);
  ButtonBitmapCache = saved;
  TSysBitmap* b = Level0(img.Get());
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->Height, 40);  // the text's picture, not a button
  EXPECT_EQ(b->Rows32[0][0].B, 255);
}

TEST(ButtonCompose, CacheKeepsFirstEntryAndFailedLoads) {
  Ref<THashBitmaps> cache = New<THashBitmaps>(7);
  Ref<TSysBitmap> bmp = CreateSysBitmap(2, 2, pfA8R8G8B8);
  TImageFromBitmapHook saved = ImageFromBitmapHook;
  ImageFromBitmapHook = ImageFromBitmap;
  Ref<TImage> a = ImageFromBitmap(bmp.Get(), false, u"a");
  ImageFromBitmapHook = saved;
  cache->AddBitmap(u"k", a.Get());
  cache->AddBitmap(u"k", nullptr);
  EXPECT_EQ(cache->GetBitmap(u"k").Get(), a.Get());
  EXPECT_FALSE(cache->GetBitmap(u"none"));  // no owner: nothing, remembered
  TKeyItem* item = nullptr;
  EXPECT_TRUE(cache->Find(u"none", item));
}

// ---------------------------------------------------------------------------
// Preset masks

TEST(PresetMask, NamesParseAndBuild) {
  TPresetMaskParams p;
  p.Width = 400;
  p.Height = 200;
  p.Kind = pm_Ellipse;
  p.Softness = 12.5f;
  p.Rounding = 10;
  EXPECT_EQ(U(BuildPresetMaskName(p)), "PresetedMask:400:200:1:12.5:10");
  struct Case {
    const char16_t* Name;
    int W, H, Kind;
    float Soft, Round;
  };
  const Case cases[] = {
      {u"PresetedMask:400:200:1:12.5:10", 400, 200, 1, 12.5f, 10},
      {u"PresetedMask: 400: 200:1:12.5:10", 400, 200, 1, 12.5f, 10},
      {u"PresetedMask:x:200:5:q:3:junk", 512, 200, 0, 0, 3},
      {u"xxxxxxxxxxxxx7:8", 7, 8, 0, 0, 0},  // the prefix is not compared
  };
  for (const Case& c : cases) {
    TPresetMaskParams r;
    ParsePresetMaskName(r, c.Name);
    EXPECT_EQ(r.Width, c.W) << U(c.Name);
    EXPECT_EQ(r.Height, c.H) << U(c.Name);
    EXPECT_EQ(r.Kind, c.Kind) << U(c.Name);
    EXPECT_FLOAT_EQ(r.Softness, c.Soft) << U(c.Name);
    EXPECT_FLOAT_EQ(r.Rounding, c.Round) << U(c.Name);
  }
}

TEST(PresetMask, EdgeColour) {
  EXPECT_EQ(MaskEdgeColor(80, 100, 20).R, 255);
  EXPECT_EQ(MaskEdgeColor(100, 100, 20).R, 0);
  EXPECT_EQ(MaskEdgeColor(90, 100, 20).R, 127);
  EXPECT_EQ(MaskEdgeColor(79, 100, 20).G, 255);
  EXPECT_EQ(MaskEdgeColor(101, 100, 20).B, 0);
  EXPECT_EQ(MaskEdgeColor(100, 100, 0).R, 255);  // no feather: a hard edge
  EXPECT_EQ(MaskEdgeColor(100.5f, 100, 0).R, 0);
  EXPECT_FLOAT_EQ(EaseInOutQuad(0.25f), 0.125f);
  EXPECT_FLOAT_EQ(EaseInOutQuad(0.75f), 0.875f);
}

namespace {

Ref<TImage> Mask(int W, int H, uint8_t Kind, float Soft, float Round) {
  TImageFromBitmapHook saved = ImageFromBitmapHook;
  ImageFromBitmapHook = ImageFromBitmap;
  Ref<TMaskGenerator> g = New<TMaskGenerator>();
  TPresetMaskParams p;
  p.Width = W;
  p.Height = H;
  p.Kind = Kind;
  p.Softness = Soft;
  p.Rounding = Round;
  Ref<TImage> img = g->Generate(p);
  ImageFromBitmapHook = saved;
  return img;
}

uint8_t Grey(TImage* Img, int X, int Y) {
  auto* b = dynamic_cast<TSysBitmap*>(Img->Store->GetLevelBitmap(0, pfR8G8B8, TSysBitmap::Class()));
  return b->Rows24[size_t(Y)][X].R;
}

}  // namespace

TEST(PresetMask, RoundedRectangle) {
  // 512 x 512, Rounding 20, Softness 50: R = 51, b = 26.5.
  Ref<TImage> m = Mask(512, 512, pm_RoundRect, 50, 20);
  ASSERT_TRUE(m);
  EXPECT_EQ(U(m->Params.Name), "PresetedMask:512:512:0:50:20");
  EXPECT_EQ(Grey(m.Get(), 256, 256), 255);
  // Corner centre (51, 51): the corner pixel lies beyond R, black.
  EXPECT_EQ(Grey(m.Get(), 0, 0), 0);
  // Along the corner's diagonal at distance exactly R - b / 2 = 37.75 the
  // value would be 127; test the same rule on whole pixels of the corner.
  for (int x : {0, 10, 20, 30, 40, 50}) {
    const double d = std::sqrt(double((51 - x) * (51 - x) + (51 - 5) * (51 - 5)));
    EXPECT_EQ(Grey(m.Get(), x, 5), MaskEdgeColor(float(d), 51, 26.5f).R) << x;
  }
  // Straight edges fade from the centre lines: row 5, column 256.
  EXPECT_EQ(Grey(m.Get(), 256, 5), MaskEdgeColor(std::abs(5 - 255.5f), 255.5f, 26.5f).R);
  EXPECT_EQ(Grey(m.Get(), 3, 256), MaskEdgeColor(std::abs(3 - 255.5f), 255.5f, 26.5f).R);
  EXPECT_EQ(Grey(m.Get(), 508, 256), Grey(m.Get(), 3, 256));
  EXPECT_EQ(Grey(m.Get(), 256, 508), Grey(m.Get(), 256, 3));

  // Rounding 0: all white.
  Ref<TImage> white = Mask(64, 32, pm_RoundRect, 50, 0);
  for (int y = 0; y < 32; y += 7)
    for (int x = 0; x < 64; x += 9) EXPECT_EQ(Grey(white.Get(), x, y), 255);
}

TEST(PresetMask, Ellipse) {
  // 400 x 200: m = 100, a = 199.5, aspect 2; Softness 10: b = 10.
  Ref<TImage> m = Mask(400, 200, pm_Ellipse, 10, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(Grey(m.Get(), 200, 100), 255);
  EXPECT_EQ(Grey(m.Get(), 0, 0), 0);
  for (auto [x, y] : {std::pair{0, 100}, std::pair{195, 2}, std::pair{10, 99}, std::pair{300, 180}}) {
    const double dy = (y - 99.5) * 2, dx = x - 199.5;
    EXPECT_EQ(Grey(m.Get(), x, y), MaskEdgeColor(float(std::sqrt(dy * dy + dx * dx)), 199.5f, 10).R)
        << x << "," << y;
  }
}

TEST(PresetMask, HostAnswersAndChecksSizes) {
  StyleHost h({});
  Ref<TImage> ok = h.Host->ResolveResource(u"PresetedMask:64:32:1:10:0");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Params.Size.X, 64);
  for (const char16_t* name : {u"PresetedMask:0:32:0:0:0", u"PresetedMask:-4:32:0:0:0",
                               u"PresetedMask:100000000:100000:0:0:0"})
    EXPECT_FALSE(h.Host->ResolveResource(name)) << U(name);
}

// ---------------------------------------------------------------------------
// Two composers at once

namespace {

// A piece loader that records which style's loader served each key; its
// first load starts Other composing on a second thread and returns once
// that thread is about to compose.
class TRaceLoader : public TRefObject {
  KV_CLASS(TRaceLoader)
  std::string Style;
  std::mutex* Lock = nullptr;
  std::vector<std::pair<std::string, std::string>>* Served = nullptr;  // key, loader
  std::function<void()> OnFirst;

  Ref<TImage> Load(const String& Key) {
    {
      std::lock_guard<std::mutex> g(*Lock);
      Served->emplace_back(U(Key), Style);
    }
    if (OnFirst) std::exchange(OnFirst, nullptr)();
    Ref<TSysBitmap> bmp = CreateSysBitmap(showtest::kStyleW, showtest::kStyleH, pfA8R8G8B8);
    return ImageFromBitmap(bmp.Detach(), true, Key);
  }
};

Ref<TButtonProducer> RaceProducer(const std::string& Style, TRaceLoader* Loader) {
  Ref<TButtonProducer> p = New<TButtonProducer>();
  Ref<TMemoryStream> m = New<TMemoryStream>();
  // Every hover piece in a file of its own: nine misses per composition.
  showwriter::IniText t;
  showwriter::IniNode& hover = t.Section("HoverState");
  const char* pieces[] = {"LeftTop", "Top", "RightTop", "Right", "RightBottom", "Bottom", "LeftBottom", "Left", "Center"};
  for (int i = 0; i < 9; ++i) hover.Add(pieces[i], "p" + std::to_string(i) + ".png,0,0,10,10");
  t.Section("NormalState").Add("Right", "n.png,88,10,100,30").Add("Bottom", "n.png,12,30,88,40");
  const std::string ini = t.ToText(false);
  m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(ini.data()), ini.size()), int32_t(ini.size()));
  m->SetPosition(0);
  p->LoadFromStream(m.Get(), W(Style));
  p->OnLoadImage = TLoadImageEvent::Of<&TRaceLoader::Load>(Loader);
  return p;
}

}  // namespace

TEST(ButtonCompose, ConcurrentCompositionsKeepTheirOwnLoaders) {
  TImageFromBitmapHook saved = ImageFromBitmapHook;
  ImageFromBitmapHook = ImageFromBitmap;
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> served;
  Ref<TRaceLoader> la = New<TRaceLoader>(), lb = New<TRaceLoader>();
  la->Style = "RaceA";
  lb->Style = "RaceB";
  for (TRaceLoader* l : {la.Get(), lb.Get()}) {
    l->Lock = &lock;
    l->Served = &served;
  }
  Ref<TButtonProducer> a = RaceProducer("RaceA", la.Get());
  Ref<TButtonProducer> b = RaceProducer("RaceB", lb.Get());
  std::thread other;
  Ref<TImage> fromB;
  la->OnFirst = [&] {
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    other = std::thread([&] {
      started.set_value();
      fromB = b->MakeImage(1, 150, 0, 0, 0);
    });
    ready.wait();
  };
  Ref<TImage> fromA = a->MakeImage(1, 150, 0, 0, 0);
  other.join();
  ImageFromBitmapHook = saved;
  EXPECT_TRUE(fromA && fromB);
  EXPECT_FALSE(served.empty());
  for (const auto& [key, loader] : served) EXPECT_EQ(key.substr(0, key.find('\\')), loader) << key;
}

// ---------------------------------------------------------------------------
// Resources made side by side (picture jobs run several at once)

namespace {

// Runs Body(Thread) on Threads threads started together; returns once all
// ended.
void SideBySide(int Threads, const std::function<void(int)>& Body) {
  std::mutex lock;
  std::condition_variable go;
  int ready = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> guard(lock);
        ++ready;
        go.notify_all();
        go.wait(guard, [&] { return ready == Threads; });
      }
      Body(t);
    });
  for (std::thread& t : threads) t.join();
}

// The pixels of a picture's first level, or nothing.
std::vector<uint32_t> PixelsOf(TImage* Image) {
  std::vector<uint32_t> pixels;
  TSysBitmap* b = Level0(Image);
  if (!b) return pixels;
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) {
      const TFColorA c = b->Rows32[size_t(y)][x];
      pixels.push_back(uint32_t(c.B) | uint32_t(c.G) << 8 | uint32_t(c.R) << 16 | uint32_t(c.A) << 24);
    }
  return pixels;
}

}  // namespace

// Producers asked for from several threads at once: each style gets one,
// the same for every thread.
TEST(ButtonStyle, ProducersAskedForSideBySideAreMadeOnce) {
  constexpr int kThreads = 6, kStyles = 200;
  StyleHost h({});
  std::vector<std::vector<TButtonProducer*>> got(kThreads, std::vector<TButtonProducer*>(kStyles));
  SideBySide(kThreads, [&](int t) {
    for (int i = 0; i < kStyles; ++i) {
      const int style = t % 2 ? kStyles - 1 - i : i;
      got[size_t(t)][size_t(style)] = h.Host->GetButtonProducer(W("Side" + std::to_string(style)));
    }
  });
  for (int i = 0; i < kStyles; ++i) {
    TButtonProducer* first = h.Host->GetButtonProducer(W("Side" + std::to_string(i)));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[size_t(t)][size_t(i)], first) << "style " << i << ", thread " << t;
  }
}

// Error pictures of one style, and sized texts of one host, drawn from
// several threads at once come out as each does alone.
TEST(ButtonStyle, TextPicturesDrawnSideBySideMatchThoseDrawnAlone) {
  constexpr int kThreads = 4, kRounds = 8;
  StyleHost h(Style("SideText"));
  TButtonProducer* p = h.Load("SideText");
  const String sized = u"TextWithSize:240:120:Side by side";
  THashBitmaps* saved = ButtonBitmapCache;
  ButtonBitmapCache = nullptr;  // the style's pictures come out as error texts
  const std::vector<uint32_t> error = PixelsOf(p->MakeImage(0, 100, 0, 0, 0).Get());
  const std::vector<uint32_t> text = PixelsOf(h.Host->ResolveResource(sized).Get());
  ASSERT_FALSE(error.empty());
  ASSERT_FALSE(text.empty());
  std::vector<int> errorsDiffering(kThreads), textsDiffering(kThreads);
  SideBySide(kThreads, [&](int t) {
    for (int r = 0; r < kRounds; ++r) {
      if (PixelsOf(p->MakeImage(0, 100, 0, 0, 0).Get()) != error) ++errorsDiffering[size_t(t)];
      if (PixelsOf(h.Host->ResolveResource(sized).Get()) != text) ++textsDiffering[size_t(t)];
    }
  });
  ButtonBitmapCache = saved;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errorsDiffering[size_t(t)], 0) << "thread " << t;
    EXPECT_EQ(textsDiffering[size_t(t)], 0) << "thread " << t;
  }
}
