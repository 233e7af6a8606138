// The message box: wrapping at blanks and carriage returns (also of a very
// long text and with the project's fonts), the layout's margins, icon and
// button row, the stock icons, and whole modal runs on the fake window back
// end driven by calls posted before the box opens: Enter, Escape, the
// window's close, the check box, placement, the first form, the services'
// kind and drawer, the guarded question's keys, clicks, wheel, pointer,
// first frame and activation on a fake clock, and the modal answerer that
// shows nothing. The fake font
// service gives 7 pixels a character and line height 16 unless stated.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "graphics/pictures/ico/kvIconUtils.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/time/osTime.h"
#include "platform/window/osWindow.h"
#include "platform/window/osWindowBackend.h"
#include "tests/ui/ModalBoxFixture.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/forms/kvInputTypes.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/frames/kvFrameMessageBox.h"
#include "ui/styles/kvCommFrameControls.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/styled/kvStyledButton.h"
#include "ui/styles/styled/kvStyledCheckBox.h"

using namespace styledtest;

namespace {

struct TLine {
  String Text;
  int32_t Width;
};

std::vector<TLine> LinesOf(TFrameMessageBox* Box) {
  std::vector<TLine> L;
  for (int32_t i = 0; Box->TextLines && i < Box->TextLines->Count(); ++i) {
    auto* C = static_cast<TFrameCaption*>(Box->TextLines->Get(i));
    L.push_back({C->Text, C->Width});
  }
  return L;
}

// Lines that put back Text, each no wider than Max, each breaking after a
// blank, and none that could have taken the next line's first word.
void ExpectWrapped(const std::vector<TLine>& Lines, const String& Text, int32_t Max,
                   const std::function<int32_t(const String&)>& Measure) {
  String Joined;
  for (size_t i = 0; i < Lines.size(); ++i) {
    const String& L = Lines[i].Text;
    Joined += L;
    EXPECT_EQ(Measure(L), Lines[i].Width) << i;
    EXPECT_LE(Lines[i].Width, Max) << i;
    if (i + 1 == Lines.size()) continue;
    ASSERT_FALSE(L.empty());
    EXPECT_EQ(u' ', L.back()) << i;
    const String& Next = Lines[i + 1].Text;
    ASSERT_FALSE(Next.empty());
    EXPECT_NE(u' ', Next.front()) << i;
    const size_t Blank = Next.find(u' ');
    const size_t WordEnd = Blank == String::npos ? Blank : Next.find_first_not_of(u' ', Blank);
    EXPECT_GT(Measure(L + Next.substr(0, WordEnd)), Max) << "line " << i << " could take the next word";
  }
  EXPECT_EQ(Text, Joined);
}

// Words of 1 to 9 letters from a fixed sequence, Length characters.
String Words(size_t Length) {
  String S;
  uint32_t Lcg = 12345;
  while (S.size() < Length) {
    Lcg = Lcg * 1103515245u + 12345u;
    S.append(1 + (Lcg >> 16) % 9, char16_t(u'a' + (Lcg >> 8) % 26));
    S += u' ';
  }
  S.resize(Length);
  if (S.back() == u' ') S.back() = u'z';
  return S;
}

class MessageBoxLayoutTest : public TStyledFixture<7> {
 protected:
  void SetUp() override {
    TStyledFixture<7>::SetUp();
    Store = BuiltInStore();
    Root = MakeRoot(Device.Get(), Store.Get());
    Box = TFormComponent::Create<TFrameMessageBox>(Root.Get(), true, true, false).Detach();
  }
  int32_t Width7(const String& S) const { return 7 * int32_t(S.size()); }

  TControlHooks Hooks;
  TFrameMessageBox* Box = nullptr;
};

}  // namespace

TEST_F(MessageBoxLayoutTest, LongTextsWrapAtBlanksWithinTheWidth) {
  const auto Measure = [&](const String& S) { return Width7(S); };
  const String Text = Words(300);
  Box->AddTextLine(Text, 420);
  ASSERT_GT(LinesOf(Box).size(), 4u);
  ExpectWrapped(LinesOf(Box), Text, 420, Measure);

  // A word wider than the maximum breaks inside itself, a surrogate pair
  // kept whole.
  struct TCase {
    String Text;
    std::vector<String> Lines;
  };
  const String Pair = u"\U0001F600";
  const TCase Cases[] = {
      {u"ab " + String(70, u'x') + u" cd", {u"ab ", String(60, u'x'), String(10, u'x') + u" cd"}},
      {String(59, u'x') + Pair + u"y", {String(59, u'x'), Pair + u"y"}},
      {String(130, u'x'), {String(60, u'x'), String(60, u'x'), String(10, u'x')}},
  };
  for (const TCase& C : Cases) {
    Box->TextLines = nullptr;
    Box->AddTextLine(C.Text, 420);
    std::vector<String> Got;
    for (const TLine& L : LinesOf(Box)) {
      Got.push_back(L.Text);
      EXPECT_LE(L.Width, 420);
    }
    EXPECT_EQ(C.Lines, Got);
  }
}

// Past MaxTextLines the first lines and the last stay around an ellipsis; a
// paragraph past kMaxParagraphUnits keeps its start and end; and the
// measuring does not grow with what is left out.
TEST_F(MessageBoxLayoutTest, LongTextsKeepTheirStartAndEndWithinTheMostLines) {
  const auto TextsOf = [&] {
    std::vector<String> Got;
    for (const TLine& L : LinesOf(Box)) Got.push_back(L.Text);
    return Got;
  };
  const String Ellipsis(1, u'\u2026');
  Box->MaxTextLines = 6;
  String Many;
  for (int i = 0; i < 100000; ++i) Many += (i ? u"\r" : u"") + IntToStr(i);
  const int64_t Before = Font->MeasuredChars;
  EXPECT_EQ(6, Box->AddText(Many, u'\r', 420));
  EXPECT_EQ((std::vector<String>{u"0", u"1", u"2", u"3", Ellipsis, u"99999"}), TextsOf());
  EXPECT_LT(Font->MeasuredChars - Before, 1000);

  // A 100,000-character name: its start, an ellipsis, its end, in lines of
  // at most 420 pixels (60 characters).
  String Name = u"/";
  while (Name.size() < 100000) Name += u"folder" + IntToStr(int32_t(Name.size())) + u"/";
  Name += u"last.glmav";
  Box->TextLines = nullptr;
  Box->MaxTextLines = 40;
  const int32_t Count = Box->AddText(u"Can`t Load Show\r\"" + Name + u"\"", u'\r', 420);
  const std::vector<String> Lines = TextsOf();
  ASSERT_EQ(size_t(Count), Lines.size());
  EXPECT_LE(Count, 1 + int32_t(TFrameMessageBox::kMaxParagraphUnits) / 60 + 1);
  EXPECT_EQ(u"Can`t Load Show", Lines[0]);
  String Shown;
  for (size_t i = 1; i < Lines.size(); ++i) Shown += Lines[i];
  EXPECT_EQ(TFrameMessageBox::kMaxParagraphUnits, Shown.size());
  EXPECT_EQ(0u, Shown.find(u"\"/folder"));
  EXPECT_NE(String::npos, Shown.find(Ellipsis));
  EXPECT_EQ(Shown.size() - 12, Shown.find(u"/last.glmav\""));
  for (const TLine& L : LinesOf(Box)) EXPECT_LE(L.Width, 420);

  // Without a work area: a bounded number of lines still.
  Box->TextLines = nullptr;
  EXPECT_EQ(420, Box->FitToWorkArea(TRect{}));
  EXPECT_EQ(TFrameMessageBox::kMaxLinesUnplaced, Box->AddText(Many, u'\r', 420));
}

TEST_F(MessageBoxLayoutTest, OnlyCarriageReturnsCutTheText) {
  struct TCase {
    String Text;
    std::vector<String> Lines;
  };
  const TCase Cases[] = {
      {u"a\rb", {u"a", u"b"}},          {u"a\r\rb", {u"a", u"", u"b"}},   {u"a\r", {u"a", u""}},
      {u"a\r\nb", {u"a", u"\nb"}},      {u"", {u""}},                     {u"&Save && go", {u"Save  go"}},
  };
  for (const TCase& C : Cases) {
    Box->TextLines = nullptr;
    EXPECT_EQ(int32_t(C.Lines.size()), Box->AddText(C.Text, u'\r', 420));
    std::vector<String> Got;
    for (const TLine& L : LinesOf(Box)) Got.push_back(L.Text);
    EXPECT_EQ(C.Lines, Got);
  }
}

TEST_F(MessageBoxLayoutTest, AVeryLongTextWrapsWithoutNesting) {
  const String Text = Words(200 * 1024);
  Box->AddTextLine(Text, 420);
  const std::vector<TLine> L = LinesOf(Box);
  ASSERT_GT(L.size(), 3000u);
  String Joined;
  for (const TLine& Line : L) {
    Joined += Line.Text;
    ASSERT_LE(Line.Width, 420);
  }
  EXPECT_EQ(Text, Joined);
}

TEST_F(MessageBoxLayoutTest, ShortTextsGiveTheMinimumWidthAndSizesStayEven) {
  Box->AddText(u"Hi", u'\r', 420);
  EXPECT_EQ(250, Box->TextPanel->Width);
  EXPECT_EQ(24 + 16 + 24, Box->TextPanel->Height);
  EXPECT_EQ(0, Box->ButtonPanel->Height);
  EXPECT_EQ((TPoint{16, 24}), static_cast<TFrameControl*>(Box->TextLines->Get(0))->GetPosition());
}

TEST_F(MessageBoxLayoutTest, IconTextExtrasAndButtonsArePlaced) {
  // A 33-pixel icon: the text starts after it, the heights round up to even.
  TIconRecord Icon;
  Icon.Image = drawtest::MakeImage(Point(32, 32), pfA8R8G8B8);
  Icon.Width = Icon.Height = 33;
  AssignScaledImage(Box->Icon, Icon);
  EXPECT_EQ(33, Box->Icon->Width);
  EXPECT_FLOAT_EQ(33.0f / 32, Box->Icon->Params.XAxis.X);
  Box->AddText(Words(35) + u"\r" + Words(36), u'\r', 420);  // 245 and 252 wide
  Box->Layout();
  const int32_t TextLeft = 24 + 33 + 16;
  auto* First = static_cast<TFrameControl*>(Box->TextLines->Get(0));
  auto* Second = static_cast<TFrameControl*>(Box->TextLines->Get(1));
  EXPECT_EQ((TPoint{TextLeft, 24}), First->GetPosition());
  EXPECT_EQ((TPoint{TextLeft, 40}), Second->GetPosition());
  EXPECT_EQ((TPoint{24, 24}), Box->Icon->GetPosition());
  EXPECT_EQ(TextLeft + 252 + 16 + 1, Box->TextPanel->Width);  // 341 rounded up
  EXPECT_EQ(24 + 33 + 24 + 1, Box->TextPanel->Height);

  // An extra control goes 15 pixels under the content grown by one.
  auto* Check = static_cast<TFrameCheckBox*>(NewStyledCheckBox(Box->TextPanel->CreateChildFrame(), u""));
  Check->GetCaption()->SetText(u"Do not ask again");
  Box->AddExtraControl(Check);
  EXPECT_EQ((TPoint{TextLeft, 15 + 24 + 34}), Check->GetPosition());
  EXPECT_EQ(24 + 34 + 13 + 24 + 1, Box->TextPanel->Height);  // 95 rounded up

  // Buttons right-aligned, 10 from the edge and 8 apart; the row is the
  // button's height plus twice its half.
  TFrameButton* Yes = Box->AddButton(u"&Yes");
  TFrameButton* Long = Box->AddButton(u"A much longer caption than fits");  // 217 + 20
  EXPECT_EQ(u"Yes", Yes->GetCaption()->Text);
  const int32_t W = Box->TextPanel->Width;
  EXPECT_EQ((TPoint{W - 10 - 237, 14}), Long->GetPosition());
  EXPECT_EQ((TPoint{W - 10 - 237 - 8 - 85, 14}), Yes->GetPosition());
  EXPECT_EQ(28 + 28, Box->ButtonPanel->Height);
  EXPECT_EQ((TPoint{0, Box->TextPanel->Height}), Box->ButtonPanel->GetPosition());
  EXPECT_EQ(Yes, Box->GetButton(0));
  EXPECT_EQ(nullptr, Box->GetButton(2));
}

TEST_F(MessageBoxLayoutTest, TheButtonRowRoundsUpToEvenAndWideRowsWidenTheBox) {
  Font->Metrics = TFontMetrics{11, 4, 15};  // buttons 27 high
  TFrameButton* B = Box->AddButton(u"One");
  for (int i = 0; i < 2; ++i) Box->AddButton(u"Two");
  EXPECT_EQ(27, B->Height);
  EXPECT_EQ(27 + 26 + 1, Box->ButtonPanel->Height);
  EXPECT_EQ((27 + 26 + 1 - 27) / 2, B->GetPosition().Y);
  EXPECT_EQ(10 + 10 + 3 * 85 + 2 * 8 + 1, Box->TextPanel->Width);  // 291 rounded up
}

TEST_F(MessageBoxLayoutTest, StockIconsComeFromThePack) {
  TIconRecord R;
  GetDialogIconRecord(R, ikWarning);
  ASSERT_NE(nullptr, R.Image.Get()) << "the icon pack beside bin/ has no warning icon";
  AssignScaledImage(Box->Icon, R);
  EXPECT_EQ(R.Image->Params.Size.X, Box->Icon->Width);
  EXPECT_EQ(0, Box->Icon->Params.Kind);  // own size: not scaled
  Box->AddText(u"Careful", u'\r', 420);
  auto* Line = static_cast<TFrameControl*>(Box->TextLines->Get(0));
  EXPECT_EQ(24 + R.Image->Params.Size.X + 16, Line->GetPosition().X);
  AssignScaledImage(Box->Icon, TIconRecord{});
  EXPECT_EQ(0, Box->Icon->Width);
  Box->Layout();
  EXPECT_EQ(16, Line->GetPosition().X);
}

// The project's fonts: a real sentence wraps within the width at blanks.
TEST(MessageBoxFonts, ARealSentenceWrapsWithinTheWidth) {
  TControlHooks Hooks;
  BeginFrameDispatch();
  {
    Ref<TTextDevice> Device = New<TTextDevice>();
    Ref<TStylesStore> Store = BuiltInStore();
    Ref<TStyledRoot> Root = MakeRoot(Device.Get(), Store.Get());
    TFrameMessageBox* Box = TFormComponent::Create<TFrameMessageBox>(Root.Get(), true, true, false).Detach();
    String Text;
    for (int i = 0; i < 6; ++i)
      Text += u"The show could not be opened because its file was written by a newer version of the editor. ";
    Text.pop_back();
    Box->AddTextLine(Text, 420);
    TFontParams F;
    Box->GetFont(F);
    const auto Measure = [&](const String& S) {
      return Device->CreateTextElement(S, 1, int32_t(S.size()), F, 0)->GetTextWidth();
    };
    ASSERT_GT(Measure(u"mmmm"), 0) << "no font answers";
    EXPECT_GT(LinesOf(Box).size(), 3u);
    ExpectWrapped(LinesOf(Box), Text, 420, Measure);
    Root = nullptr;
  }
  EndFrameDispatch();
}

namespace {

// The box on show: the most recent form's.
TFrameMessageBox* OpenBox() {
  auto* Form = dynamic_cast<TServiceForm*>(FirstForm());
  if (!Form || !Form->RootControl) return nullptr;
  return dynamic_cast<TFrameMessageBox*>(Form->RootControl->FirstChild());
}

void PressKey(TFrameMessageBox* Box, uint16_t Code) {
  Ref<TKeyboardData> K = New<TKeyboardData>();
  K->Key = Code;
  K->Kind = 1;
  Box->Services->RootControl->HandleKey(K.Get());
}

struct TRecorded {
  int Calls = 0;
  os::ModalQuestion Question;
};
TRecorded gRecorded;

bool AnswerSecondChecked(const os::ModalQuestion& Q, os::ModalAnswer& A) {
  ++gRecorded.Calls;
  gRecorded.Question = Q;
  A.button = 1;
  A.checked = true;
  return true;
}

class MessageBoxRunTest : public uitest::TModalBoxFixture {
 protected:
  void SetUp() override {
    SavedKind = std::exchange(DefaultDrawerKind, uint8_t(1));
    TModalBoxFixture::SetUp();
  }
  void TearDown() override {
    TModalBoxFixture::TearDown();
    DefaultDrawerKind = SavedKind;
  }
  int32_t Show(const std::vector<String>& Buttons, int32_t Default, int32_t Cancel, TFormServices* Owner = nullptr,
               const String& CheckText = u"", bool* Checked = nullptr) {
    Script.Post();
    bool C = Checked ? *Checked : false;
    const int32_t R =
        ShowFrameMessageBoxEx(Owner, u"Text", u"Caption", CheckText, Buttons, C, TIconRecord{}, Default, Cancel);
    if (Checked) *Checked = C;
    return R;
  }

  uint8_t SavedKind = 0;
};

}  // namespace

TEST_F(MessageBoxRunTest, WithoutButtonsOneOkAnswersEnter) {
  MakeMain();
  TFrameMessageBox* Seen = nullptr;
  Script.Steps = {[&] {
    Seen = OpenBox();
    ASSERT_NE(nullptr, Seen);
    EXPECT_EQ(u"MessageBox", Seen->Services->Name);
    EXPECT_EQ(3, Seen->Services->Kind);
    EXPECT_EQ(0, FormOf(Seen->Services)->GetDrawerKind());
    EXPECT_EQ(1, DefaultDrawerKind);
    EXPECT_EQ(u"Caption", Seen->Services->GetCaption());
    ASSERT_EQ(1, Seen->Buttons->Count());
    EXPECT_EQ(u"Ok", Seen->GetButton(0)->GetCaption()->Text);
    EXPECT_EQ(250, Seen->TextPanel->Width);
    EXPECT_EQ((TPoint{250, 64 + 56}), (TPoint{Seen->Services->RootControl->Width, Seen->Services->RootControl->Height}));
    PressKey(Seen, 13);
  }};
  EXPECT_EQ(0, Show({}, 0, -1));
  EXPECT_EQ(1, DefaultDrawerKind);
  EXPECT_EQ(1, LiveFormServicesCount());  // the box's services are gone
}

TEST_F(MessageBoxRunTest, EnterEscapeAndTheCloseCommandAnswer) {
  MakeMain();
  struct TCase {
    std::vector<String> Buttons;
    int32_t Default, Cancel;
    uint16_t Key;  // 0: the window's close command
    int32_t Answer;
  };
  const TCase Cases[] = {
      {{u"&Yes", u"&No", u"Cancel"}, 0, 2, 13, 0},
      {{u"&Yes", u"&No", u"Cancel"}, 0, 2, 27, 2},
      {{u"&Yes", u"&No", u"Cancel"}, 1, 2, 0, 2},
      {{u"Close"}, -1, -1, 27, 0},  // a lone button is the cancel button
      {{u"Close"}, 0, -1, 13, 0},
      {{u"A", u"B"}, 5, 7, 0, 7},  // outside the buttons: still the close answer
  };
  for (const TCase& C : Cases) {
    Script.Steps = {[&] {
      TFrameMessageBox* Box = OpenBox();
      ASSERT_NE(nullptr, Box);
      if (C.Key)
        PressKey(Box, C.Key);
      if (Box->Services->GetVisible()) FormOf(Box->Services)->Close();
    }};
    EXPECT_EQ(C.Answer, Show(C.Buttons, C.Default, C.Cancel)) << C.Buttons.size() << " " << C.Key;
  }
}

TEST_F(MessageBoxRunTest, DefaultAndCancelOnOneButtonTakeBothRoles) {
  MakeMain();
  Script.Steps = {[&] {
    TFrameMessageBox* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    TButtonHelper* Helper = Box->GetButton(1)->Helper;
    ASSERT_NE(nullptr, Helper);
    EXPECT_EQ(Box->GetButton(1), Helper->Default);
    EXPECT_EQ(Box->GetButton(1), Helper->Cancel);
    PressKey(Box, 27);
    EXPECT_FALSE(Box->Services->GetVisible());
    if (Box->Services->GetVisible()) FormOf(Box->Services)->Close();
  }};
  EXPECT_EQ(1, Show({u"A", u"B"}, 1, 1));
}

namespace {

std::atomic<uint64_t> gQuestionTicks{0x1000};
uint64_t QuestionTicks() { return gQuestionTicks.load(); }

// The tick source on a clock the test moves; the real one put back.
struct TQuestionClock {
  TQuestionClock() {
    os::test::SetTickSource(&QuestionTicks);
    InitTiming();
  }
  ~TQuestionClock() {
    os::test::SetTickSource(nullptr);
    InitTiming();
  }
  TQuestionClock(const TQuestionClock&) = delete;
  TQuestionClock& operator=(const TQuestionClock&) = delete;
  static void Advance(int64_t Ms) { gQuestionTicks += uint64_t(Ms); }
};

}  // namespace

// The question before a program starts: "Run", then "Cancel" as the default
// and cancel button. Keys come through the window as typed: those of the
// box's first second are dropped (Escape too), arrows move no focus, Escape
// cancels, and Run answers Tab and then Return or Space.
TEST_F(MessageBoxRunTest, AGuardedQuestionTakesNoKeysMeantForTheShow) {
  MakeMain();
  TQuestionClock Clock;
  struct TKey {
    uint8_t Kind;
    uint16_t Code;
    int64_t Gap = 0;  // ms after the key before
  };
  const TKey Tab{kkChar, 9}, Return{kkKeyDown, 13}, Escape{kkKeyDown, 27}, Left{kkKeyDown, 37},
      Up{kkKeyDown, 38}, Right{kkKeyDown, 39}, SpaceDown{kkKeyDown, 32}, SpaceUp{kkKeyUp, 32};
  struct TCase {
    const char* Name;
    int64_t After;  // ms from the box's opening to the keys
    std::vector<TKey> Keys;
    int32_t Answer;
    bool ClosedByKeys;
  };
  const TCase Cases[] = {
      {"right return", 1000, {Right, Return}, 1, true},
      {"left return", 1000, {Left, Return}, 1, true},
      {"left space", 1000, {Left, SpaceDown, SpaceUp}, 1, true},
      {"up space", 1000, {Up, SpaceDown, SpaceUp}, 1, true},
      {"escape", 1000, {Escape}, 1, true},
      {"tab return", 1000, {Tab, Return}, 0, true},
      {"tab space", 1000, {Tab, SpaceDown, SpaceUp}, 0, true},
      {"early tab return", 100, {Tab, Return}, 1, false},
      {"early tab space", 999, {Tab, SpaceDown, SpaceUp}, 1, false},
      {"early escape", 0, {Escape}, 1, false},
      // Typing on through the second: each key starts it again.
      {"typing on", 800, {Tab, {kkChar, 9, 200}, {kkKeyDown, 32, 100}, {kkKeyUp, 32}}, 1, false},
      {"typing, then the second", 800, {Tab, {kkChar, 9, 1000}, {kkKeyDown, 32}, {kkKeyUp, 32}}, 0, true},
  };
  for (const TCase& C : Cases) {
    bool Closed = false;
    Script.Steps = {[&] {
      TFrameMessageBox* Box = OpenBox();
      ASSERT_NE(nullptr, Box);
      auto* Draw = dynamic_cast<TDrawFormServices*>(Box->Services);
      ASSERT_NE(nullptr, Draw);
      Clock.Advance(C.After);
      for (const TKey& K : C.Keys) {
        Clock.Advance(K.Gap);
        Ref<TKeyboardData> D = New<TKeyboardData>();
        D->Kind = K.Kind;
        D->Key = K.Code;
        Draw->FormKey(nullptr, D.Get());
      }
      Closed = !Box->Services->GetVisible();
      if (!Closed) FormOf(Box->Services)->Close();
    }};
    Script.Post();
    EXPECT_EQ(C.Answer, ShowGuardedMessageBox(nullptr, u"Text", u"Caption", {u"Run", u"Cancel"}, TIconRecord{}, 1, 1))
        << C.Name;
    EXPECT_EQ(C.ClosedByKeys, Closed) << C.Name;
  }
}

namespace {

// A control's position in its form's client area.
TPoint ClientCentreOf(TFrameControl* C) {
  TPoint P{C->Width / 2, C->Height / 2};
  for (; C && C->Parent; C = C->Parent) {
    P.X += C->GetPosition().X;
    P.Y += C->GetPosition().Y;
  }
  return P;
}

// Whether the frames of the drawers made by GatedLink reach the display.
bool gQuestionFramesShow = true;

class TGatedDrawer : public TKindDrawer {
  KV_CLASS(TGatedDrawer)
  using TKindDrawer::TKindDrawer;
  bool Present(TRefreshParams*) override { return gQuestionFramesShow; }
};

bool GatedLink(TDrawForm* Form, uint8_t Kind) {
  Form->SetSurface(TDevDrawSurface::Create(New<TGatedDrawer>(Kind)));
  return true;
}

// Forms made while it lives draw through GatedLink, their frames held back
// from the display; the link, the gate and the pointer are put back.
struct TQuestionFrames {
  TCreateDrawSurfaceHook Saved = std::exchange(CreateDrawSurfaceHook, &GatedLink);
  TQuestionFrames() { gQuestionFramesShow = false; }
  ~TQuestionFrames() {
    CreateDrawSurfaceHook = Saved;
    gQuestionFramesShow = true;
    os::SetInputCursorPos(os::POINT{0, 0}, false);
  }
  TQuestionFrames(const TQuestionFrames&) = delete;
  TQuestionFrames& operator=(const TQuestionFrames&) = delete;
};

}  // namespace

// The same question answered by the mouse, the wheel and the window's
// activation, each event at its time from the box's activation. The box's
// first frame reaches the display at 0 unless a row says when. Run stays
// disabled (and every press, release and wheel step is dropped, starting
// the second again) until the box has been on the display and active for a
// second with no click; a click counts only with its press and release both
// after that, and only once the pointer came onto Run while the box showed:
// a pointer resting there when the box shows must leave and come back.
// Losing the activation starts the second again when it comes back.
TEST_F(MessageBoxRunTest, AGuardedQuestionTakesNoClickInItsFirstSecond) {
  MakeMain();
  TQuestionClock Clock;
  TQuestionFrames Frames;
  enum TAct { Move, Nudge, Off, Leave, Down, Up, Wheel, Frame, Lose, Gain, CancelDown, CancelUp };
  enum TStart { Elsewhere, OnRun };  // where the pointer rests as the box shows
  struct TEvent {
    int64_t At;  // ms from the box's activation
    TAct Act;
  };
  struct TCase {
    const char* Name;
    TStart Start;
    std::vector<TEvent> Events;
    int32_t Answer;  // 1 (Cancel) too when nothing answered
    bool Closed;
    bool RunEnabled;  // at the end, when not closed
  };
  std::vector<TEvent> Steady{{0, Move}};
  for (int64_t t = 0; t <= 2800; t += 350) Steady.insert(Steady.end(), {{t, Down}, {t + 60, Up}});
  std::vector<TEvent> SteadyThenWait = Steady;
  SteadyThenWait.insert(SteadyThenWait.end(), {{2860 + 1000, Down}, {2860 + 1060, Up}});
  const TCase Cases[] = {
      {"came onto Run, clicked after the second", Elsewhere, {{0, Move}, {1000, Down}, {1080, Up}}, 0, true, true},
      {"double click", Elsewhere, {{0, Move}, {0, Down}, {60, Up}, {150, Down}, {210, Up}}, 1, false, false},
      {"double click, then the second", Elsewhere,
       {{0, Move}, {0, Down}, {60, Up}, {150, Down}, {210, Up}, {1210, Down}, {1250, Up}}, 0, true, true},
      {"click within the second", Elsewhere, {{0, Move}, {999, Down}, {1040, Up}}, 1, false, false},
      {"press before, release after", Elsewhere, {{0, Move}, {900, Down}, {2500, Up}}, 1, false, true},
      {"steady clicking", Elsewhere, Steady, 1, false, false},
      {"steady clicking, then the second", Elsewhere, SteadyThenWait, 0, true, true},
      {"focus lost and back", Elsewhere, {{0, Move}, {600, Lose}, {700, Gain}, {1650, Down}, {1690, Up}}, 1, false,
       false},
      {"focus lost, back for a second", Elsewhere,
       {{0, Move}, {600, Lose}, {700, Gain}, {1700, Down}, {1750, Up}}, 0, true, true},
      {"focus lost for good", Elsewhere, {{0, Move}, {300, Lose}, {1500, Down}, {1550, Up}}, 1, false, false},
      {"focus lost while held", Elsewhere, {{0, Move}, {1000, Down}, {1100, Lose}, {1200, Gain}, {2300, Up}}, 1,
       false, true},
      {"cancel within the second", Elsewhere, {{100, CancelDown}, {150, CancelUp}}, 1, false, false},
      {"cancel after the second", Elsewhere, {{1000, CancelDown}, {1050, CancelUp}}, 1, true, true},
      // The pointer resting where Run shows.
      // (The box learns of it by the move its window's showing makes.)
      {"resting on Run, clicked after the second", OnRun, {{0, Move}, {1000, Down}, {1080, Up}}, 1, false, true},
      {"resting on Run, moved within it, clicked", OnRun, {{0, Move}, {500, Nudge}, {1600, Down}, {1650, Up}}, 1,
       false, true},
      {"resting on Run, off and back, clicked", OnRun, {{300, Off}, {500, Move}, {1600, Down}, {1650, Up}}, 0,
       true, true},
      {"resting on Run, out of the window and back, clicked", OnRun,
       {{0, Move}, {300, Leave}, {500, Move}, {1600, Down}, {1650, Up}}, 0, true, true},
      {"resting on Run, clicked, off and back, clicked", OnRun,
       {{1100, Down}, {1150, Up}, {1300, Off}, {1400, Move}, {1500, Down}, {1550, Up}}, 0, true, true},
      // The wheel.
      {"wheel within the second", Elsewhere, {{0, Move}, {950, Wheel}, {1350, Down}, {1400, Up}}, 1, false, false},
      {"wheel, then the second", Elsewhere, {{0, Move}, {950, Wheel}, {1950, Down}, {2000, Up}}, 0, true, true},
      // The first frame on the display comes after the activation.
      {"first frame late", Elsewhere, {{600, Frame}, {700, Move}, {1200, Down}, {1250, Up}}, 1, false, false},
      {"first frame late, then its second", Elsewhere, {{600, Frame}, {700, Move}, {1600, Down}, {1650, Up}}, 0,
       true, true},
      {"came onto Run before the first frame", Elsewhere, {{0, Move}, {600, Frame}, {1700, Down}, {1750, Up}}, 1,
       false, true},
  };
  for (const TCase& C : Cases) {
    bool Closed = false, RunEnabled = false;
    gQuestionFramesShow = false;
    Script.Steps = {[&] {
      TFrameMessageBox* Box = OpenBox();
      ASSERT_NE(nullptr, Box);
      TServiceForm* Form = FormOf(Box->Services);
      ASSERT_NE(nullptr, Form);
      ASSERT_TRUE(Form->Active);
      ASSERT_FALSE(Form->FrameShown);
      TFrameButton* Run = Box->GetButton(0);
      EXPECT_FALSE(Run->IsEnabled()) << C.Name;
      auto* Styled = dynamic_cast<TStyledButton*>(Run);
      ASSERT_NE(nullptr, Styled);
      EXPECT_EQ(Styled->Style->Item->GetState(u"disabled", float(Styled->SX())), Styled->State) << "drawn so";
      EXPECT_TRUE(Box->GetButton(1)->IsEnabled()) << C.Name;
      const TPoint OnRunAt = ClientCentreOf(Run), OnCancel = ClientCentreOf(Box->GetButton(1));
      const TPoint OnText = ClientCentreOf(Box->TextPanel);
      const os::HWND Window = Form->Controller->GetHandle();
      // The pointer at a client point, as the input layer sees it and then
      // the form.
      auto PointerTo = [&](TPoint P, uint8_t Shift, int32_t Button, uint8_t Action) {
        os::POINT S{P.X, P.Y};
        os::ClientToScreen(Window, &S);
        os::SetInputCursorPos(S, true);
        Form->MouseEvent(Shift, P.X, P.Y, Button, Action);
      };
      if (C.Start == OnRun) {
        os::POINT S{OnRunAt.X, OnRunAt.Y};
        os::ClientToScreen(Window, &S);
        os::SetInputCursorPos(S, true);
      } else {
        os::SetInputCursorPos(os::POINT{5, 5}, true);
      }
      auto ShowFrame = [&] {
        gQuestionFramesShow = true;
        Form->Paint(TRect{});
        EXPECT_TRUE(Form->FrameShown);
      };
      bool FrameLate = false;
      for (const TEvent& E : C.Events) FrameLate |= E.Act == Frame;
      if (!FrameLate) ShowFrame();
      int64_t Now = 0;
      for (const TEvent& E : C.Events) {
        Clock.Advance(E.At - Now);
        Now = E.At;
        switch (E.Act) {
          case Move: PointerTo(OnRunAt, 0, mbNone, maMove); break;
          case Nudge: PointerTo(TPoint{OnRunAt.X + 3, OnRunAt.Y + 2}, 0, mbNone, maMove); break;
          case Off: PointerTo(OnText, 0, mbNone, maMove); break;
          case Leave:
            os::SetInputCursorPos(os::POINT{5, 5}, true);
            Form->OnCaptureTimer(nullptr);
            break;
          case Down: PointerTo(OnRunAt, ssLeft, mbLeft, maDown); break;
          case Up: PointerTo(OnRunAt, 0, mbLeft, maUp); break;
          case Wheel: Form->DoMouseWheel(0, OnRunAt.X, OnRunAt.Y, -1); break;
          case Frame: ShowFrame(); break;
          case Lose: App.Fake.Inject(Window, os::BackendEvent::FocusLost); break;
          case Gain: App.Fake.Inject(Window, os::BackendEvent::FocusGained); break;
          case CancelDown:
            PointerTo(OnCancel, 0, mbNone, maMove);
            PointerTo(OnCancel, ssLeft, mbLeft, maDown);
            break;
          case CancelUp: PointerTo(OnCancel, 0, mbLeft, maUp); break;
        }
        if (!Box->Services->GetVisible()) break;
      }
      Closed = !Box->Services->GetVisible();
      if (!Closed) {
        Box->GuardTick(nullptr);  // the clock's poll, as it comes
        RunEnabled = Run->IsEnabled();
        FormOf(Box->Services)->Close();
      }
    }};
    Script.Post();
    EXPECT_EQ(C.Answer, ShowGuardedMessageBox(nullptr, u"Text", u"Caption", {u"Run", u"Cancel"}, TIconRecord{}, 1, 1))
        << C.Name;
    EXPECT_EQ(C.Closed, Closed) << C.Name;
    if (!C.Closed) {
      EXPECT_EQ(C.RunEnabled, RunEnabled) << C.Name;
    }
  }
}

TEST_F(MessageBoxRunTest, TheCheckBoxStateComesBack) {
  MakeMain();
  Script.Steps = {[&] {
    TFrameMessageBox* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    ASSERT_NE(nullptr, Box->ExtraControls.Get());
    auto* Check = static_cast<TFrameCheckBox*>(Box->ExtraControls->Get(0));
    EXPECT_EQ(u"Dont ask", Check->GetCaption()->Text);
    EXPECT_FALSE(Check->IsChecked());
    Check->Toggle();
    PressKey(Box, 13);
  }};
  bool Checked = false;
  EXPECT_EQ(0, Show({u"OK"}, 0, -1, nullptr, u"Do&nt ask", &Checked));
  EXPECT_TRUE(Checked);
}

TEST_F(MessageBoxRunTest, PlacedOverAVisibleOwnerElseOnTheScreen) {
  MakeMain();
  TRect Seen;
  Script.Steps = {[&] {
    TFrameMessageBox* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    Box->Services->GetBounds(Seen);
    PressKey(Box, 13);
  }};
  Show({u"OK"}, 0, -1, Main);  // hidden owner: the work area
  EXPECT_NEAR(1920, Seen.Left + Seen.Right, 1);
  EXPECT_NEAR(1040, Seen.Top + Seen.Bottom, 1);
  Main->Show();
  Show({u"OK"}, 0, -1, Main);
  EXPECT_NEAR(1000, Seen.Left + Seen.Right, 1);
  EXPECT_NEAR(800, Seen.Top + Seen.Bottom, 1);
}

namespace {

// A small screen whose work area leaves a bar at the top.
class SmallScreenBoxTest : public MessageBoxRunTest {
 protected:
  SmallScreenBoxTest() { Monitors = {{{0, 0, 1024, 720}, {0, 24, 1024, 720}}}; }
  static bool Inside(const TRect& R) { return R.Left >= 0 && R.Top >= 24 && R.Right <= 1024 && R.Bottom <= 720; }
};

}  // namespace

// A box for a 100,000-character name: the box, and each button, within
// the work area; the first lines and the last one on it.
TEST_F(SmallScreenBoxTest, LongNamesFitTheWorkAreaWithTheirButtons) {
  MakeMain();
  Main->Show();
  String Name;
  while (Name.size() < 100000) Name += u"/folder" + IntToStr(int32_t(Name.size()));
  struct TCase {
    const char* What;
    String Text;
    bool Guarded;
    String Second, Last;
  };
  const TCase Cases[] = {
      {"name", u"Can`t Load Show\r\"" + Name + u"\"", false, (u"\"" + Name).substr(0, 60),
       Name.substr(Name.size() - 20) + u"\""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    bool Seen = false;
    Script.Steps = {[&] {
      TFrameMessageBox* Box = OpenBox();
      ASSERT_NE(nullptr, Box);
      Seen = true;
      TRect B;
      Box->Services->GetBounds(B);
      EXPECT_TRUE(Inside(B)) << B.Left << "," << B.Top << " " << B.Right << "," << B.Bottom;
      for (int32_t i = 0; i < Box->Buttons->Count(); ++i) {
        TFrameButton* Button = Box->GetButton(i);
        const TPoint O = Button->Frame->GetOrigin();
        EXPECT_TRUE(Inside(TRect{O.X, O.Y, O.X + Button->Width, O.Y + Button->Height})) << i;
      }
      const std::vector<TLine> Lines = LinesOf(Box);
      ASSERT_GE(Lines.size(), 3u);
      EXPECT_EQ(C.Second, Lines[1].Text);
      const String& Last = Lines.back().Text;
      EXPECT_EQ(C.Last, Last.substr(Last.size() - std::min(Last.size(), C.Last.size())));
      FormOf(Box->Services)->Close();
    }};
    Script.Post();
    const std::vector<String> Buttons{u"Run", u"Cancel"};
    if (C.Guarded)
      EXPECT_EQ(1, ShowGuardedMessageBox(Main, C.Text, u"Vesperine", Buttons, TIconRecord{}, 1, 1));
    else
      ShowFrameMessageBox(Main, C.Text, u"Error", {u"Ok"}, TIconRecord{}, 0, 0);
    EXPECT_TRUE(Seen);
  }
}

namespace {

// The 800 x 600 screen of a projector.
class ProjectorScreenBoxTest : public MessageBoxRunTest {
 protected:
  ProjectorScreenBoxTest() { Monitors = {{{0, 0, 800, 600}, {0, 0, 800, 600}}}; }
};

}  // namespace

// A question shows every character of its text, or is not shown: on the
// 800 x 600 screen, ten arguments and a path of 600 characters (which
// another box shortens in its middle) show whole, within the screen; 30
// arguments, or a path of 5,000 characters, would not fit, so the box does
// not show and answers kBoxTextTooLong.
TEST_F(ProjectorScreenBoxTest, AQuestionShowsEveryLineOrIsNotShown) {
  MakeMain();
  Main->Show();
  auto Question = [](int32_t Arguments, size_t PathLength) {
    String Path = u"/shows";
    while (Path.size() < PathLength) Path += u"/f" + IntToStr(int32_t(Path.size()));
    String Text = u"This show asks to start the program\r" + Path + u"\rwith the arguments";
    for (int32_t i = 1; i <= Arguments; ++i) Text += u"\r/shows/talk/t" + IntToStr(i) + u".txt";
    return Text + u"\r\rRun it only when you trust the show.";
  };
  const struct {
    const char* What;
    String Text;
    bool Shown;
  } Cases[] = {
      {"ten arguments", Question(10, 20), true},
      {"a long path", Question(1, 600), true},
      {"30 arguments", Question(30, 20), false},
      {"a very long path", Question(1, 5000), false},
  };
  const std::vector<String> Buttons{u"Run", u"Cancel"};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    bool Seen = false;
    if (C.Shown) {
      Script.Steps = {[&] {
        TFrameMessageBox* Box = OpenBox();
        ASSERT_NE(nullptr, Box);
        Seen = true;
        TRect B;
        Box->Services->GetBounds(B);
        EXPECT_TRUE(B.Left >= 0 && B.Top >= 0 && B.Right <= 800 && B.Bottom <= 600)
            << B.Left << "," << B.Top << " " << B.Right << "," << B.Bottom;
        String Joined;
        for (const TLine& L : LinesOf(Box)) Joined += L.Text;
        String Whole = C.Text;
        Whole.erase(std::remove(Whole.begin(), Whole.end(), u'\r'), Whole.end());
        EXPECT_EQ(Whole, Joined);
        FormOf(Box->Services)->Close();
      }};
      Script.Post();
      EXPECT_EQ(1, ShowGuardedMessageBox(Main, C.Text, u"Vesperine", Buttons, TIconRecord{}, 1, 1));
    } else {
      const int32_t Before = LiveFormServicesCount();
      EXPECT_EQ(kBoxTextTooLong, ShowGuardedMessageBox(Main, C.Text, u"Vesperine", Buttons, TIconRecord{}, 1, 1));
      EXPECT_EQ(Before, LiveFormServicesCount());
    }
    EXPECT_EQ(C.Shown, Seen);
  }
}

// A question's text names what would start: every "&" of it shows, where
// another box takes it for a marker; the buttons drop theirs in both.
TEST_F(MessageBoxRunTest, AQuestionShowsItsTextsAmpersands) {
  MakeMain();
  const String Text = u"&Start\rkey=touch${IFS}PWNED&&x";
  for (const bool Guarded : {false, true}) {
    SCOPED_TRACE(Guarded);
    std::vector<String> Lines;
    String Button;
    Script.Steps = {[&] {
      TFrameMessageBox* Box = OpenBox();
      ASSERT_NE(nullptr, Box);
      for (const TLine& L : LinesOf(Box)) Lines.push_back(L.Text);
      Button = Box->GetButton(0)->GetCaption()->Text;
      FormOf(Box->Services)->Close();
    }};
    Script.Post();
    const std::vector<String> Buttons{u"&Run", u"Cancel"};
    if (Guarded)
      ShowGuardedMessageBox(Main, Text, u"Vesperine", Buttons, TIconRecord{}, 1, 1);
    else
      ShowFrameMessageBox(Main, Text, u"Vesperine", Buttons, TIconRecord{}, 1, 1);
    const std::vector<String> Expected = Guarded ? std::vector<String>{u"&Start", u"key=touch${IFS}PWNED&&x"}
                                                 : std::vector<String>{u"Start", u"key=touch${IFS}PWNEDx"};
    EXPECT_EQ(Expected, Lines);
    EXPECT_EQ(u"Run", Button);
  }
}

TEST_F(MessageBoxRunTest, AsTheFirstFormClosingOnlyHidesIt) {
  ASSERT_EQ(0, LiveFormServicesCount());
  bool Hidden = false;
  Script.Steps = {[&] {
    TFrameMessageBox* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    EXPECT_EQ(0, Box->Services->FreeOnClose);
    FormOf(Box->Services)->Close();
    Hidden = LiveFormServicesCount() == 1 && !Box->Services->GetVisible();
  }};
  EXPECT_EQ(3, Show({u"A"}, 0, 3));
  EXPECT_TRUE(Hidden);
  // Freeing the last form ends the application.
  EXPECT_EQ(0, LiveFormServicesCount());
  EXPECT_TRUE(Application->TerminateRequested());
}

TEST_F(MessageBoxRunTest, AnAnswererAnswersWithoutAForm) {
  gRecorded = TRecorded{};
  os::SetModalAnswerer(&AnswerSecondChecked);
  struct TRemove {
    ~TRemove() { os::SetModalAnswerer(nullptr); }
  } Remove;
  bool Checked = false;
  const int32_t Before = LiveFormServicesCount();
  EXPECT_EQ(1, ShowFrameMessageBoxEx(nullptr, u"Text", u"Caption", u"Check", {u"Yes", u"No"}, Checked,
                                     TIconRecord{}, 0, 1));
  EXPECT_TRUE(Checked);
  EXPECT_EQ(Before, LiveFormServicesCount());
  EXPECT_EQ(0, FormCount());
  ASSERT_EQ(1, gRecorded.Calls);
  const os::ModalQuestion& Q = gRecorded.Question;
  EXPECT_EQ(os::ModalKind::FrameMessageBox, Q.kind);
  EXPECT_EQ(u"Caption", Q.caption);
  EXPECT_EQ(u"Text", Q.text);
  EXPECT_EQ((std::vector<std::u16string>{u"Yes", u"No"}), Q.buttons);
  EXPECT_EQ(0, Q.defaultIndex);
  EXPECT_EQ(1, Q.cancelIndex);
  EXPECT_EQ(u"Check", Q.checkText);
  EXPECT_FALSE(Q.checked);

  // Removed: the box shows again.
  os::SetModalAnswerer(nullptr);
  MakeMain();
  bool Shown = false;
  Script.Steps = {[&] {
    Shown = OpenBox() != nullptr;
    PressKey(OpenBox(), 27);
  }};
  EXPECT_EQ(1, Show({u"Yes", u"No"}, 0, 1));
  EXPECT_TRUE(Shown);
  EXPECT_EQ(1, gRecorded.Calls);
}
