// The text object: its keys and defaults, state colours, its size from the
// Scale parameters, the raster scale, hit testing and mouse states, the
// macros of its lines, and a text drawn on a GL screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/colour/kvColorProfile.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "show/images/ShadowGenerator2.h"
#include "show/objects/kvGlmObjects4.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/render3d/OffscreenGLFixture.h"
#include "tests/show/GlyphTestUtils.h"
#include "tests/show/ShowObjectsTestUtils.h"
#include "tools/showwriter/swMedia.h"

using namespace glyphtest;
using showtest::U;
using showwriter::Bytes;
using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

// Colours compared as read.
struct NoColorManagement {
  // The member initialiser runs before the constructor body, so the old flag is read before it is
  // overwritten. Scopes may therefore be nested, each putting back what it found.
  bool Saved = ColorManagementOff;
  NoColorManagement() { ColorManagementOff = true; }
  ~NoColorManagement() { ColorManagementOff = Saved; }
};

// Slide N of a show over memory files, set to time 0.
struct TextSlide {
  // Members are built in this order and destroyed in reverse, so Clean is there before the show
  // exists and goes after it. Moving it down would change what it surrounds.
  CleanFontCache Clean;
  TextShow Show;
  Ref<TGlmSlideHost> Host;
  Ref<TGlmSlide> Slide;
  // N and SlidesCount are separate: N picks the slide of B, while SlidesCount is only handed to
  // the host. A test of a three-slide show has to pass both.
  TextSlide(const ShowBuilder& B, std::map<std::string, Bytes> Files = {}, TFloatPoint Size = {800, 600},
            int N = 1, int32_t SlidesCount = 1)
      : Show(B, std::move(Files), Size) {
    Host = Show.NewHost();
    Host->SlidesCount = SlidesCount;
    Slide = Show.NewSlide(Host.Get(), N);
    Slide->SetTime(0, true);
  }
  // The slide goes before its host, and both before Show and Clean, which are destroyed after this
  // body.
  ~TextSlide() {
    Slide = nullptr;
    Host = nullptr;
  }
  TGlmText* Text(int I = 0) const { return dynamic_cast<TGlmText*>(Slide->GetChild(I)); }
};

// A text sized by one key frame.
IniNode& AddScaledText(ShowBuilder& B, IniNode& Root, const char* Name, const std::string& Text, int Scale = 10) {
  // The node returned lives inside B, so it can take more keys but must not be used after B is
  // gone.
  IniNode& t = B.AddText(Root, Name, Text, "DejaVu Sans", "255,255,255");
  B.AddKeyPoint(t, "K0", 0).Add("ScaleX", Scale).Add("ScaleY", Scale);
  return t;
}

// Keys are set on the text node after its key frame, so a test can give just the settings it is
// about. The slide is 5000 long and the text is its only child.
ShowBuilder OneText(const std::string& Text, std::vector<std::pair<std::string, std::string>> Keys = {}) {
  ShowBuilder b;
  IniNode& t = AddScaledText(b, *b.AddSlide(5000).root, "T", Text);
  for (const auto& [k, v] : Keys) t.Set(k, v);
  return b;
}

std::string Line(TStringList* L, int I) { return U(L->GetString(I)); }

}  // namespace

// ---------------------------------------------------------------------------
// Keys and defaults

TEST(TextObject, MissingOrEmptyTextIsOneBlankLine) {
  struct Case {
    const char* What;
    const char* Value;  // nullptr: no "Text" key
  };
  // The last value is a quoted string holding a backslash and an n, not a real line break; the
  // object reads it as two empty lines. All three cases must end as a single line of one space,
  // which still has a height and a picture.
  for (const Case& c : {Case{"missing", nullptr}, Case{"empty", "\"\""}, Case{"two empty lines", "\"\\n\""}}) {
    SCOPED_TRACE(c.What);
    ShowBuilder b;
    IniNode& t = b.AddObject(*b.AddSlide(5000).root, "T", "Text");
    if (c.Value) t.Add("Text", c.Value);
    TextSlide s(b);
    TGlmText* text = s.Text();
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->Lines->GetCount(), 1);
    EXPECT_EQ(Line(text->Lines.Get(), 0), " ");
    EXPECT_TRUE(text->AllLinesEmpty);
    EXPECT_NE(text->Image, nullptr);
    EXPECT_GT(text->TextSize.Y, 0);
    EXPECT_EQ(U(text->FontName), "Arial");
    EXPECT_EQ(text->TextAlign, 1);
    EXPECT_FALSE(text->Antialiased);
  }
}

// With three equal colours the letters are made in that colour. If one differs they are made
// white, and the display colour of the current state supplies the tint, so a state change needs no
// new picture. The expected colours list blue first: "10,20,30" is {30, 20, 10, 255}.
TEST(TextObject, StateColoursGiveTheKeyColourAndTheTint) {
  NoColorManagement off;
  struct Case {
    const char* What;
    const char *Hover, *Click;
    TFColorA KeyColour;
  };
  const Case cases[] = {
      {"all equal", "10,20,30", "10,20,30", TFColorA{30, 20, 10, 255}},
      {"hover differs", "200,0,0", "10,20,30", TFColorA{255, 255, 255, 255}},
      {"click differs", "10,20,30", "0,0,200", TFColorA{255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TextSlide s(OneText("Hi", {{"TextColor", "10,20,30"}, {"TextColorHover", c.Hover}, {"TextColorClick", c.Click}}));
    TGlmText* t = s.Text();
    t->UpdateTextParams();
    EXPECT_EQ(t->TextParams.Color.R, c.KeyColour.R);
    EXPECT_EQ(t->TextParams.Color.B, c.KeyColour.B);
    EXPECT_EQ(t->TextParams.Color.A, 255);
    // The order matches the state numbers: 0 plain, 1 hover, 2 click.
    const TFColor* states[] = {&t->TextColor, &t->TextColorHover, &t->TextColorClick};
    for (uint8_t st = 0; st < 3; ++st) {
      t->SetState(st);
      EXPECT_TRUE(SameFColor(t->GetDisplayStateColor(), *states[st])) << int(st);
    }
  }
}

// The key colour starts white, as the three differ. Changing the plain colour and then the hover
// colour to 1,2,3 leaves click at 0,0,200, so it stays white and nothing is marked. Only the click
// change makes all three equal and moves the key colour from white to 1,2,3.
TEST(TextObject, ColourChangesMarkARebuildOnlyWhenTheKeyColourMoves) {
  NoColorManagement off;
  TextSlide s(OneText("Hi", {{"TextColor", "10,20,30"}, {"TextColorHover", "200,0,0"}, {"TextColorClick", "0,0,200"}}));
  TGlmText* t = s.Text();
  // Both marks are put back by hand, so that each check sees only the change made since.
  auto clear = [&] {
    t->TextDirty = 0;
    t->ContentChanged() = false;
  };
  clear();
  t->SetTextColor(TFColor{1, 2, 3});
  EXPECT_FALSE(t->TextDirty);
  EXPECT_FALSE(t->ContentChanged());
  // Making the three equal changes the picture's colour.
  t->SetTextColorHover(TFColor{1, 2, 3});
  EXPECT_FALSE(t->TextDirty);
  t->SetTextColorClick(TFColor{1, 2, 3});
  EXPECT_TRUE(t->TextDirty);
  clear();
  t->SetTextColorClick(TFColor{1, 2, 3});
  EXPECT_FALSE(t->TextDirty) << "the same colour";
}

// A missing key counts as on, so the text without the key and the one with "1" must agree.
TEST(TextObject, ShadowIsOnUnlessTheKeySaysOff) {
  for (auto [value, on] : {std::pair<const char*, bool>{nullptr, true}, {"0", false}, {"1", true}}) {
    TextSlide s(value ? OneText("Hi", {{"ShadowEnable", value}}) : OneText("Hi"));
    EXPECT_EQ(bool(s.Text()->ShadowEnable), on) << (value ? value : "missing");
  }
}

// Both texts ask for the mark while loading, and the later one, B, ends up with it. Setting it on
// A afterwards must take it away from B, so a setter call on one text changes another.
TEST(TextObject, IsCommentIsHeldByOneTextOfTheTree) {
  ShowBuilder b;
  IniNode* root = b.AddSlide(5000).root;
  b.AddText(*root, "A", "a", "DejaVu Sans", "255,255,255").Add("IsComment", 1);
  b.AddText(*root, "B", "b", "DejaVu Sans", "255,255,255").Add("IsComment", 1);
  TextSlide s(b);
  EXPECT_FALSE(s.Text(0)->IsComment);
  EXPECT_TRUE(s.Text(1)->IsComment);
  s.Text(0)->SetIsComment(true);
  EXPECT_TRUE(s.Text(0)->IsComment);
  EXPECT_FALSE(s.Text(1)->IsComment);
}

// ---------------------------------------------------------------------------
// Size and raster scale

TEST(TextObject, ScaleSetsTheBoxHeightAndStretchesTheLetters) {
  ShowBuilder b;
  IniNode& t = b.AddText(*b.AddSlide(5000).root, "T", "Wide text", "DejaVu Sans", "255,255,255");
  t.Add("ShadowEnable", 0);
  b.AddKeyPoint(t, "K0", 0).Add("ScaleX", 100).Add("ScaleY", 50);
  TextSlide s(b, {}, TFloatPoint{1000, 1000});
  TGlmText* text = s.Text();
  T3DPoint c[4];
  text->GetCorners(c, 0);
  EXPECT_NEAR(std::hypot(c[3].X - c[0].X, c[3].Y - c[0].Y), 500, 0.01);
  EXPECT_NEAR(text->ScaleFactorX, 2 * text->ScaleFactorY, 1e-9);
  EXPECT_NEAR(text->ScaleFactorY * (text->TextBounds.Bottom - text->TextBounds.Top), 500, 0.01);
}

// The slide stands at time 0, where the scale is 10, yet the raster scale has to serve the 400 of
// the later key frame. For 200 x 100, 43.2 gives 8640 x 4320, about 37 million, and 21.6 gives
// 4320 x 2160, about 9.3 million, which passes. For 1000 x 100, 10.8 still gives 10800 x 1080,
// about 11.7 million, so it ends at 5.4.
TEST(TextObject, RasterScaleFollowsTheLargestScaleWithinTheLimits) {
  struct Case {
    const char* Text;  // each character is a 40-pixel square
    float Width;
    float Scale;
  };
  // Scale 400 of a 1080-pixel parent for a 100-pixel line: 43.2, halved
  // while above 10,000,000 px² or 30,000 px a side.
  static const std::string wide(25, 'X');
  for (const Case& c : {Case{"X", 40, 43.2f}, Case{"XXXXX", 200, 21.6f}, Case{wide.c_str(), 1000, 5.4f}}) {
    SCOPED_TRACE(c.Text);
    SyntheticFont font;
    // Ascent and descent add up to the 100-pixel line on which the expected scales rest; changing
    // either means working them out again.
    font.Ascent = 80;
    font.Descent = 20;
    std::map<std::string, Bytes> files;
    TTextParams p = DefaultTextParams;
    p.Face = kSynthKey;
    Ref<TStringList> lines = New<TStringList>();
    lines->Add(showtest::W(c.Text));
    // The glyph items are made from the escaped lines and put among the show's files, so the
    // measured sizes do not depend on an installed font.
    font.AddItems(files, EscapeTextMarkup(lines.Get()).Get(), p, true);
    ShowBuilder b;
    IniNode& t = b.AddText(*b.AddSlide(5000).root, "T", c.Text, "NoSuchFont", "255,255,255");
    t.Add("ShadowEnable", 0);
    b.AddKeyPoint(t, "K0", 0).Add("ScaleX", 10).Add("ScaleY", 10);
    b.AddKeyPoint(t, "K1", 2000).Add("ScaleX", 400).Add("ScaleY", 40);
    TextSlide s(b, files, TFloatPoint{1920, 1080});
    TGlmText* text = s.Text();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->TextSize.X, c.Width);
    EXPECT_EQ(text->TextSize.Y, 100);
    EXPECT_NEAR(text->RasterScale, c.Scale, 1e-4);
  }
}

// A second line doubles the text's height. To keep the letters as large as before, the scales of
// every key frame are doubled too: ScaleY of the first from 10 to 20, ScaleX of the second from 30
// to 60. The tolerances allow for two lines not being exactly twice as high as one.
TEST(TextObject, AddedLineKeepsTheLetterSize) {
  ShowBuilder b;
  IniNode& t = b.AddText(*b.AddSlide(5000).root, "T", "One", "DejaVu Sans", "255,255,255");
  b.AddKeyPoint(t, "K0", 0).Add("ScaleX", 10).Add("ScaleY", 10);
  b.AddKeyPoint(t, "K1", 1000).Add("ScaleX", 30).Add("ScaleY", 20);
  TextSlide s(b);
  TGlmText* text = s.Text();
  text->Lines->Add(u"Two");
  // The lines are changed directly on the list, so the text is invalidated before the next
  // SetTime, which is where the new scales are checked to have arrived.
  text->Invalidate();
  s.Slide->SetTime(0, true);
  EXPECT_NEAR(text->TextParams.Factor, 2, 0.05);
  float v = 0;
  ASSERT_TRUE(text->Props->KeyFrames[0]->GetValue(ap_ScaleY, v));
  EXPECT_NEAR(v, 20, 0.5);
  ASSERT_TRUE(text->Props->KeyFrames[1]->GetValue(ap_ScaleX, v));
  EXPECT_NEAR(v, 60, 1.5);
  EXPECT_NEAR(text->GetScaleY(), 20, 0.5) << "evaluated again";
}

TEST(TextObject, ChangedDisplaySizeMarksARebuild) {
  TextSlide s(OneText("Hi"));
  TGlmText* t = s.Text();
  // One measuring pass with the mark cleared first, so the result tells whether this pass alone
  // set it. Grow is added after measuring and before the update, standing in for a text whose
  // shown size has changed.
  auto pass = [&](double Grow) {
    t->TextDirty = 0;
    t->ResetExtent();
    t->MeasureExtent();
    t->ExtentY += Grow;
    t->UpdateDisplaySize(true, false);
    return bool(t->TextDirty);
  };
  // This pass only sets the size the next ones are compared with, so its result is not checked.
  pass(0);
  EXPECT_FALSE(pass(0)) << "the same size";
  EXPECT_TRUE(pass(50));
}

// The parent is 800 x 600, an aspect of 4:3. The long line is wider than that and gets mode 2; the
// single letter is narrower and gets mode 1.
TEST(TextObject, FitModeFollowsTheAspectAgainstTheParent) {
  for (auto [text, mode] : {std::pair<const char*, int>{"A long line of text", 2}, {"I", 1}}) {
    TextSlide s(OneText(text));
    EXPECT_EQ(s.Text()->FitMode, mode) << text;
  }
}

// The size comes from the stored 100 x 60 picture, not from laying out the two lines. The line
// height is worked back from it: 60 / 2.25, about 26.67, for two lines with this spacing.
TEST(TextObject, RasterisedTextTakesTheStoredPicture) {
  ShowBuilder b;
  IniNode& t = b.AddText(*b.AddSlide(5000).root, "T", "a\nb", "DejaVu Sans", "255,255,255");
  t.Add("Rasterize", 1).Add("ImageName", "txt.png").Add("LineSpacing", 50);
  TextSlide s(b, {{"txt.png", showwriter::MakePng(showwriter::Picture::Solid(100, 60, showwriter::Rgba{9, 9, 9}))}});
  TGlmText* text = s.Text();
  ASSERT_NE(text->Image, nullptr);
  EXPECT_EQ(text->Size.X, 100);
  EXPECT_EQ(text->Size.Y, 60);
  EXPECT_FLOAT_EQ(text->LineHeight, 60 / 2.25f);
}

// ---------------------------------------------------------------------------
// Hit test and mouse

namespace {

// The slide point of a point of the text's picture (in picture pixels).
TFloatPoint SlidePointOf(TGlmText* T, float X, float Y) {
  // Picture pixels are first moved by the corner offset into the object's own coordinates, then
  // carried along its two axes from the origin. This is the way back from PointToLocal, whose
  // results the hit test compares with the same offset.
  const float lx = T->CornerOffset.X + X, ly = T->CornerOffset.Y + Y;
  const TPlaneTransform3& tr = T->Transform;
  return TFloatPoint{tr.Origin.X + tr.AxisU.X * lx + tr.AxisV.X * ly, tr.Origin.Y + tr.AxisU.Y * lx + tr.AxisV.Y * ly};
}

// Text other than "next" keeps the default kind, so only the test's own action can produce
// akNextSlide.
TGlmActionInfo TestActions(const String& Text) {
  TGlmActionInfo a;
  if (Text == u"next") a.Kind = akNextSlide;
  a.Text = Text;
  return a;
}

}  // namespace

// Laying a long text out takes seconds: where the thread hands picture work
// off, the text is laid out on one job and its picture made on the next,
// the asking thread vectorising nothing, and it comes out as it does where
// it is made at once.
TEST(TextObject, ItsLayoutAndPictureAreMadeOnJobsWhereTheThreadHandsPicturesOff) {
  const std::string text = "Hi there\nA second, longer line";
  TFloatPoint size, offset;
  TFloatRect bounds;
  {
    // The reference is made at once, before the held jobs exist, and only its measurements are
    // kept. The scope ends the first show before the second one starts.
    TextSlide made(OneText(text));
    ASSERT_NE(made.Text()->Image, nullptr);
    size = made.Text()->Size;
    bounds = made.Text()->TextBounds;
    offset = made.Text()->BitmapOffset;
  }
  CountingVectorizer counting;
  showtest::THeldPictureJobs jobs;
  TextSlide s(OneText(text));
  TGlmText* t = s.Text();
  ASSERT_NE(t, nullptr);
  int jobsRun = 0;
  // Each round checks that asking again does not queue a second job, runs the one waiting, and
  // then lets the slide take up its result. The limit of 4 ends the test if the picture never
  // arrives.
  while (!t->Image && jobs.Count() > 0 && jobsRun < 4) {
    EXPECT_TRUE(CountingVectorizer::Faces.empty()) << "laid out on the asking thread, job " << jobsRun;
    s.Slide->SetTime(0, true);
    EXPECT_EQ(jobs.Count(), 1u) << "asked for again, job " << jobsRun;
    jobs.Run();
    ++jobsRun;
    // Whatever the job vectorised is allowed; clearing it leaves only what the following SetTime
    // does on the asking thread.
    CountingVectorizer::Faces.clear();
    s.Slide->SetTime(0, true);
  }
  EXPECT_TRUE(CountingVectorizer::Faces.empty()) << "laid out on the asking thread";
  EXPECT_EQ(jobsRun, 2) << "laid out, then its picture made";
  ASSERT_NE(t->Image, nullptr);
  EXPECT_EQ(t->Size.X, size.X);
  EXPECT_EQ(t->Size.Y, size.Y);
  EXPECT_EQ(t->TextBounds.Left, bounds.Left);
  EXPECT_EQ(t->TextBounds.Bottom, bounds.Bottom);
  EXPECT_EQ(t->BitmapOffset.X, offset.X);
  EXPECT_EQ(t->BitmapOffset.Y, offset.Y);
}

TEST(TextObject, HitsOnlyTheInkBoxesOfItsLines) {
  ShowBuilder b;
  IniNode& t = b.AddText(*b.AddSlide(5000).root, "T", "Hello World\nHi", "DejaVu Sans", "255,255,255");
  t.Add("TextAlign", "Left");
  b.AddKeyPoint(t, "K0", 0).Add("ScaleX", 40).Add("ScaleY", 40);
  TextSlide s(b);
  TGlmText* text = s.Text();
  ASSERT_NE(text->Image, nullptr);
  ASSERT_NE(text->Image->GetBitmap(), nullptr);
  // The boxes hang as a tag on the picture's store, one per line and in picture pixels, which is
  // why SlidePointOf is needed to turn them into mouse points.
  auto* rects = TBitmapStore::FindTag<TRectListWrapper>(text->Image->Store);
  ASSERT_NE(rects, nullptr);
  ASSERT_EQ(rects->List.Count, 2);
  const TRect first = rects->List.Items[0], second = rects->List.Items[1];
  // The miss below needs a gap beside the second line. With left alignment the shorter "Hi" leaves
  // one up to the right end of the first line.
  ASSERT_LT(second.Right, first.Right);
  float x = 0, y = 0;
  const TFloatPoint on = SlidePointOf(text, (first.Left + first.Right) / 2.f, (first.Top + first.Bottom) / 2.f);
  EXPECT_TRUE(text->PointToLocal(on, x, y));
  // Halfway between the two right ends, at the height of the second line: within the picture, but
  // outside that line's ink.
  const TFloatPoint beside = SlidePointOf(text, (second.Right + first.Right) / 2.f, (second.Top + second.Bottom) / 2.f);
  float bx = 0, by = 0;
  EXPECT_FALSE(text->PointToLocal(beside, bx, by));
  EXPECT_LE(bx - text->CornerOffset.X, text->Size.X) << "inside the object's box";
}

TEST(TextObject, MouseMovesTheStateAndAnswersTheAction) {
  TMakeActionInfoHook saved = MakeActionInfoHook;
  MakeActionInfoHook = &TestActions;
  ShowBuilder b;
  IniNode* root = b.AddSlide(5000).root;
  AddScaledText(b, *root, "T", "Click").Add("Action", "next");
  IniNode& other = b.AddText(*root, "U", "Other", "DejaVu Sans", "255,255,255");
  // The second text sits well below the first, so the mouse point cannot hit it and its state
  // changes only through the reset.
  b.AddKeyPoint(other, "K0", 0).Add("Position", "0,80").Add("ScaleX", 10).Add("ScaleY", 10);
  TextSlide s(b);
  TGlmText* text = s.Text();
  const TPoint p{int32_t(text->Transform.Origin.X), int32_t(text->Transform.Origin.Y)};
  TGlmActionInfo a;
  // Event 0 is a move, 1 a press and 2 a release, as the states that follow show. The same action
  // record is passed each time, so the press must leave it at akNone and the release fill it.
  auto mouse = [&](uint8_t Event, uint8_t Shift = 0) { return s.Slide->HandleMouse(Shift, p.X, p.Y, 1, Event, a, true); };
  EXPECT_EQ(mouse(0), text);
  EXPECT_EQ(text->TextState, 1);
  // Put into the click state by hand, so that a reset by the next event can be seen.
  s.Text(1)->SetState(2);
  mouse(1);
  EXPECT_EQ(text->TextState, 2);
  EXPECT_EQ(s.Text(1)->TextState, 0) << "every text is reset first";
  EXPECT_EQ(a.Kind, akNone);
  mouse(2);
  EXPECT_EQ(text->TextState, 1);
  EXPECT_EQ(a.Kind, akNextSlide);
  s.Slide->ResetHoverStates();
  EXPECT_EQ(text->TextState, 0);
  // The hook is global. The checks above are all EXPECT, which do not leave the test; an ASSERT
  // among them could skip this line and leave the hook set for later tests.
  MakeActionInfoHook = saved;
}

// ---------------------------------------------------------------------------
// Macros

namespace {

// A global, because the filter is a plain function with nowhere to keep a count. Opens that gave
// no stream are not counted.
int FileOpens = 0;
void CountOpens(const String& Name, Ref<TStream>& Stream) {
  if (Stream && Name.ends_with(u"IMG_01.jpg")) ++FileOpens;
}

// Holds one date and time, which the macros split in two, and two entries 80. The first has
// trailing spaces, so the expected "Ann" checks both that the first is taken and that it is
// trimmed.
Bytes ExifJpeg() {
  showwriter::JpegOptions o;
  o.exif = showwriter::ExifBuilder().Ascii(showwriter::ExifBuilder::kExif, 0x9003, "2012:05:17 14:30:05").Segment();
  o.iptc = showwriter::MakeIptcSegment({{90, "Lyon"}, {80, "Ann  "}, {80, "Bob"}});
  return showwriter::MakeJpeg(showwriter::Picture::Solid(64, 48, showwriter::Rgba{1, 2, 3}), o);
}

// Two earlier slides make the tested one number 3. On it the picture is child 0 and the text child
// 1.
ShowBuilder MacroShow(const char* ImageName, const std::string& Text) {
  ShowBuilder b;
  for (int i = 0; i < 2; ++i) b.AddSlide(1000 * (i + 1));
  IniNode* root = b.AddSlide(5000).root;
  b.AddImage(*root, "P", ImageName).Add("ImageIndex", 0);
  b.AddText(*root, "T", Text, "DejaVu Sans", "255,255,255");
  return b;
}

// Gives back the object it was handed, with a file name and a size of its own. The size 5 x 6
// differs from the 64 x 48 of the JPEG, so the result shows which source was used.
TGlmObject* SlideAsMain(TGlmObject* Obj, String& FileName, TPoint& PixelSize) {
  FileName = u"shows/trip/IMG_01.jpg";
  PixelSize = TPoint{5, 6};
  return Obj;
}

}  // namespace

TEST(TextMacros, SlideNumbersNamePartsExifAndIptc) {
  const std::string line =
      "Slide <%SlideIndex%> of <%SlidesCount%>\n<%MainImg.FileName%>|<%MainImg.FolderName%>|<%MainImg.Width%>x"
      "<%MainImg.Height%>\n<%MainImg.Exif.Date%>|<%MainImg.Exif.Time%>|<%MainImg.IPTC.City%>|"
      "<%MainImg.IPTC.AuthorByline%>";
  TextSlide s(MacroShow("shows/trip/IMG_01.jpg", line), {{"shows/trip/IMG_01.jpg", ExifJpeg()}}, {800, 600}, 3, 3);
  TGlmText* t = s.Text(1);
  ASSERT_NE(t, nullptr);
  s.Host->Accessor->Filter = TMethod<void(const String&, Ref<TStream>&)>::Of<&CountOpens>();
  // Reset after the slide was built, so that opens made while loading do not count. Of the macros,
  // two Exif and two IPTC ones make the expected 4; names, width and height add none.
  FileOpens = 0;
  t->UpdateTextParams();
  ASSERT_EQ(t->ExpandedLines->GetCount(), 3);
  EXPECT_EQ(Line(t->ExpandedLines.Get(), 0), "Slide 3 of 3");
  EXPECT_EQ(Line(t->ExpandedLines.Get(), 1), "IMG_01|trip|64x48");
  EXPECT_EQ(Line(t->ExpandedLines.Get(), 2), "2012:05:17|14:30:05|Lyon|Ann");
  EXPECT_EQ(FileOpens, 4) << "each Exif or IPTC macro reads the file again";
}

TEST(TextMacros, ExifAndIptcNeedAnOpenedPictureOfAnImage) {
  // The separators stay when a macro gives nothing, so empty values can be told apart by position.
  // The name comes from the path alone and survives in both cases.
  const std::string line = "<%MainImg.FileNameExt%>|<%MainImg.Exif.Date%>|<%MainImg.IPTC.City%>";
  {
    SCOPED_TRACE("the file does not open");
    TextSlide s(MacroShow("shows/missing.jpg", line), {}, {800, 600}, 3, 3);
    s.Text(1)->UpdateTextParams();
    EXPECT_EQ(Line(s.Text(1)->ExpandedLines.Get(), 0), "missing.jpg||");
  }
  {
    SCOPED_TRACE("the main object is no image");
    TFindMainImageHook saved = FindMainImageHook;
    FindMainImageHook = &SlideAsMain;
    // The JPEG is there and holds both date and city, so the blanks can only come from the main
    // object not being an image. The width 5 comes from the hook.
    TextSlide s(MacroShow("shows/trip/IMG_01.jpg", line + "|<%MainImg.Width%>"),
                {{"shows/trip/IMG_01.jpg", ExifJpeg()}}, {800, 600}, 3, 3);
    s.Text(1)->UpdateTextParams();
    EXPECT_EQ(Line(s.Text(1)->ExpandedLines.Get(), 0), "IMG_01.jpg|||5");
    FindMainImageHook = saved;
  }
}

// ---------------------------------------------------------------------------
// On a GL screen

namespace {

// The root item handed to the drawer: it clears to opaque black, then draws the slide. The slide
// is a plain pointer, so the test must keep it alive while rendering.
class TTextScene : public TDrawItem {
  KV_CLASS(TTextScene)
  TGlmSlide* Slide = nullptr;
  void Draw(T3DDrawer* D) override {
    D->SetViewOffset(TFloatPoint{0, 0});
    D->Screen->Clear(0xFF000000u, false);
    D->DrawItem(Slide);
  }
};

class TextGL : public OffscreenGLFixture {};

}  // namespace

TEST_F(TextGL, MinimalShowCaptionDrawsInItsBand) {
  T3DScreen* screen = MakeScreen(640, 360);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  screen->BeginDraw();
  screen->EndDraw(false);
  TextSlide s(showwriter::MinimalShow(),
              {{"green.png", showwriter::MakePng(showwriter::Picture::Solid(80, 60, showwriter::Rgba{0, 0, 0}))}},
              TFloatPoint{640, 360}, 2);
  s.Slide->SetTime(0, true);
  ASSERT_NE(s.Text(1), nullptr);
  s.Slide->CreateDeviceResources(d.Get());
  Ref<TTextScene> scene = New<TTextScene>();
  scene->Slide = s.Slide.Get();
  d->NoPresent = true;
  d->RenderItem(scene.Get());
  Ref<TImage> grabbed = d->GrabScreen();
  ASSERT_NE(grabbed, nullptr);
  std::vector<TFColor> row(640);
  auto yellow = [&](int Y0, int Y1) {
    int n = 0;
    for (int y = Y0; y < Y1; ++y) {
      grabbed->GetBitmap()->GetPixels24(row, 0, 0, y, 640);
      for (const TFColor& c : row) n += c.R > 150 && c.G > 150 && c.B < 80;
    }
    return n;
  };
  EXPECT_GT(yellow(270, 306), 20);
  EXPECT_EQ(yellow(0, 250), 0);
  grabbed = nullptr;
}

namespace {

// What a frame shows, pixel by pixel, over a green box.
struct TFrameCounts {
  int Text = 0;       // white letters
  int Logo = 0;       // the blue picture
  int Shadow = 0;     // the back darkened
  int LoadError = 0;  // the grey of a load-error box
};

// Each pixel falls into one class at most. The box is 0,192,0, whose green is above 140, so
// untouched back counts as nothing; a shadow has to darken it by more than a quarter to count.
// Without a grabbed image the counts stay zero and the failure is noted.
TFrameCounts CountFrame(T3DDrawer* D, int W, int H) {
  TFrameCounts n;
  Ref<TImage> grabbed = D->GrabScreen();
  EXPECT_NE(grabbed, nullptr);
  if (!grabbed) return n;
  std::vector<TFColor> row(size_t(W), TFColor{});
  for (int y = 0; y < H; ++y) {
    grabbed->GetBitmap()->GetPixels24(row, 0, 0, y, W);
    for (const TFColor& c : row) {
      if (c.R > 200 && c.G > 200 && c.B > 200) ++n.Text;
      else if (c.B > 200 && c.R < 40 && c.G < 40) ++n.Logo;
      else if (c.R < 40 && c.B < 40 && c.G > 10 && c.G < 140) ++n.Shadow;
      else if (std::abs(c.R - c.G) < 8 && std::abs(c.G - c.B) < 8 && c.R > 60 && c.R < 140) ++n.LoadError;
    }
  }
  return n;
}

}  // namespace

// A slide made while the pictures of the slide before still fill the
// budget: its text's picture is refused. The text keeps it, not drawn
// meanwhile, never a load-error box in its place (which would name no
// file); once memory came back the text, the shadows and the picture beside
// it are drawn as themselves.
TEST_F(TextGL, ATextRefusedForRoomComesBackAsItself) {
  NoColorManagement plain;
  constexpr int kW = 640, kH = 360;
  T3DScreen* screen = MakeScreen(kW, kH);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  screen->BeginDraw();
  screen->EndDraw(false);
  ShowBuilder b;
  IniNode& root = *b.AddSlide(5000).root;
  b.AddKeyPoint(b.AddBox(root, "back", 640, 360, "#00C000"), "K0", 0).Add("ScaleX", 100).Add("ScaleY", 100);
  IniNode& text = b.AddText(root, "T", "Recovered slide", "DejaVu Sans", "255,255,255").Add("ShadowEnable", 1);
  b.AddKeyPoint(text, "K0", 0).Add("ScaleX", 20).Add("ScaleY", 20).Add("Position", "0,-20");
  IniNode& logo = b.AddImage(root, "logo", "logo.png").Add("ShadowEnable", 1);
  b.AddKeyPoint(logo, "K0", 0).Add("ScaleX", 30).Add("ScaleY", 30).Add("Position", "0,25");
  // What is already charged is added to the limit, so the room left does not depend on what
  // earlier tests still hold.
  const int64_t base = PictureBudgetInUse();
  // Room for the small picture and its shadow with their textures (some
  // 480 KB, whole tiles) and a load-error box, not for the text (its
  // 496 x 75 picture and its texture's 512 x 256 tile alone take 830 KB);
  // and room to read the frames back, given while a frame is read.
  const int64_t room = int64_t(5) << 17, other = int64_t(64) << 20, reading = int64_t(4) << 20;
  // Once both charges below are taken, exactly the room of 655,360 bytes is left. They are
  // declared after the scope, so they are given back before it ends.
  TPictureBudgetScope scope(base + room + other + reading, TPoint{});
  TPictureCharge heavy;  // the slide before
  ASSERT_TRUE(heavy.Take(other));
  TPictureCharge reader;
  ASSERT_TRUE(reader.Take(reading));
  TextSlide s(b, {{"logo.png", showwriter::MakePng(showwriter::Picture::Solid(64, 48, showwriter::Rgba{0, 0, 255}))}},
              TFloatPoint{float(kW), float(kH)});
  TGlmText* t = s.Text(1);
  auto* picture = dynamic_cast<TGlmImage*>(s.Slide->GetChild(2));
  ASSERT_NE(t, nullptr);
  ASSERT_NE(picture, nullptr);
  s.Slide->CreateDeviceResources(d.Get());
  Ref<TTextScene> scene = New<TTextScene>();
  scene->Slide = s.Slide.Get();
  d->NoPresent = true;
  const auto render = [&] {
    s.Slide->SetTime(0, true);
    d->RenderItem(scene.Get());
  };
  // The reading share is freed only while the frame is grabbed. CountFrame drops its image on
  // return, so the share can be taken again, and the next render meets the same limit as before.
  const auto read = [&] {
    reader.Release();
    const TFrameCounts n = CountFrame(d.Get(), kW, kH);
    EXPECT_TRUE(reader.Take(reading));
    return n;
  };
  render();
  ASSERT_NE(t->Image, nullptr);
  // Refusal leaves the image and its store in place with only the store marked, so the text keeps
  // its own name and something to recover from.
  ASSERT_NE(t->Image->Store, nullptr);
  EXPECT_TRUE(U(t->Image->Params.Name).starts_with("Text: ")) << U(t->Image->Params.Name);
  EXPECT_TRUE(t->Image->Store->IsRefused()) << "the text's picture was refused";
  const TFrameCounts refused = read();
  EXPECT_EQ(refused.LoadError, 0) << "no load-error box";
  EXPECT_GT(refused.Logo, 100) << "the picture that fits is drawn";
  // Frees 64 MB, as when the slide before goes away. Two passes run before reading, so the
  // recovery is not required to show in the first frame after the release.
  heavy.Release();
  render();
  render();
  const TFrameCounts back = read();
  EXPECT_EQ(back.LoadError, 0);
  EXPECT_GT(back.Text, 200) << "the text";
  EXPECT_GT(back.Shadow, 200) << "the shadows";
  EXPECT_GT(back.Logo, 100) << "the picture";
  EXPECT_TRUE(U(t->Image->Params.Name).starts_with("Text: ")) << U(t->Image->Params.Name);
  ASSERT_NE(t->Shadow, nullptr);
  // The shadow has a refusal record of its own, which must be clear as well, or the text could be
  // back while its shadow still counts as refused.
  EXPECT_FALSE(t->Shadow->Refusal.Noted());
  EXPECT_EQ(U(picture->Image->Params.Name), "logo.png");
}
