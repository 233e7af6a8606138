/*
 * Checks how a TInputMappingClass built from a project's options turns key and mouse events into
 * actions. The mapping tests write their options into a fresh TIniFile, create a mapping from it
 * and then send events through FindKey, by way of KindOf, or through MouseAction, by way of Mouse.
 * Key lookups leave nothing behind, but a mapping that exits on mouse movement remembers where the
 * pointer was first seen, so the order of mouse calls within a test matters. The texts that name a
 * mouse action are also tried on ParseMouseActionName directly.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <utility>

#include "foundation/ini/kvIni.h"
#include "player/kvGlmInputMapping.h"
#include "ui/forms/kvInputTypes.h"

namespace {

using TOption = std::pair<const char16_t*, const char16_t*>;

// A project whose section "Main" holds Options.
Ref<TIniFile> ProjectWith(std::initializer_list<TOption> Options, int32_t SlidesCount = -1) {
  Ref<TIniFile> P = TIniFile::Create();
  P->WriteString(u"Main", u"opt_title", u"A show");
  for (const TOption& O : Options) P->WriteString(u"Main", O.first, O.second);
  // A negative count leaves the key out altogether, which is not the same as storing 0: the End
  // key's fallback is tested with the key missing.
  if (SlidesCount >= 0) P->WriteInteger(u"Times", u"opt_slidescount", SlidesCount);
  return P;
}

// The action kind FindKey answers; -1 for none.
int32_t KindOf(TInputMappingClass* M, uint8_t Shift, uint16_t Key, uint8_t Kind, int32_t* Param = nullptr) {
  TKeyMap* Found = M->FindKey(Shift, Key, Kind);
  // A miss returns before Param is written, so the caller's value stays as it was.
  if (!Found) return -1;
  if (Param) *Param = Found->Action.Param;
  return Found->Action.Kind;
}

// The action a mouse event gives.
TGlmActionInfo Mouse(TInputMappingClass* M, uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) {
  // A new Info for every event keeps the action of an earlier event from showing up in the answer
  // to this one.
  TGlmActionInfo Info;
  M->MouseAction(Info, Shift, X, Y, Button, Action);
  return Info;
}

// ---------------------------------------------------------------------------
// Keys

TEST(InputMapping, KeysGiveTheirActions) {
  // The count of 12 comes back as the Param of the End row below.
  Ref<TInputMappingClass> M = TInputMappingClass::Create(ProjectWith({}, 12).Get());
  struct TCase {
    const char* Name;
    uint8_t Shift;
    uint16_t Key;
    uint8_t Kind;
    int32_t Action;  // -1: no binding
    int32_t Param;
  };
  // Shift, Ctrl and Alt have to match the binding exactly: Ctrl+P pauses, while P alone and
  // Ctrl+Shift+P find nothing. The Win key and a held mouse button are ignored, so Right still
  // gives the next slide with either. The key 256 + 39 would become 39, Right, if it were cut to a
  // byte; that row shows the full 16-bit value is compared.
  const TCase Cases[] = {
      {"Escape", 0, 27, kkKeyDown, akExit, 0},
      {"Space", 0, 32, kkKeyDown, akPause, 0},
      {"Pause", 0, 19, kkKeyDown, akPause, 0},
      {"Ctrl+P", ssCtrl, 80, kkKeyDown, akPause, 0},
      {"Media Play/Pause", 0, 179, kkKeyDown, akPause, 0},
      {"P alone", 0, 80, kkKeyDown, -1, 0},
      {"Ctrl+Shift+P", ssCtrl | ssShift, 80, kkKeyDown, -1, 0},
      {"Media Stop", 0, 178, kkKeyDown, akStop, 0},
      {"Left", 0, 37, kkKeyDown, akPrevSlide, 0},
      {"Page Up", 0, 33, kkKeyDown, akPrevSlide, 0},
      {"Up", 0, 38, kkKeyDown, akPrevSlide, 0},
      {"Browser Back", 0, 166, kkKeyDown, akPrevSlide, 0},
      {"Media Previous", 0, 177, kkKeyDown, akPrevSlide, 0},
      {"Right", 0, 39, kkKeyDown, akNextSlide, 0},
      {"Page Down", 0, 34, kkKeyDown, akNextSlide, 0},
      {"Down", 0, 40, kkKeyDown, akNextSlide, 0},
      {"Browser Forward", 0, 167, kkKeyDown, akNextSlide, 0},
      {"Media Next", 0, 176, kkKeyDown, akNextSlide, 0},
      {"Home", 0, 36, kkKeyDown, akGotoSlide, 0},
      {"End", 0, 35, kkKeyDown, akGotoSlide, 12},
      {"F1", 0, 112, kkKeyDown, akHelp, 0},
      {"Shift+Right", ssShift, 39, kkKeyDown, -1, 0},
      {"Alt+Left", ssAlt, 37, kkKeyDown, -1, 0},
      {"Ctrl+Right", ssCtrl, 39, kkKeyDown, -1, 0},
      {"Win+Right", ssCmd, 39, kkKeyDown, akNextSlide, 0},
      {"Right with a button held", ssLeft, 39, kkKeyDown, akNextSlide, 0},
      {"Right up", 0, 39, kkKeyUp, -1, 0},
      {"Right as a character", 0, 39, kkChar, -1, 0},
      {"Escape up", 0, 27, kkKeyUp, -1, 0},
      {"a key above 255", 0, 256 + 39, kkKeyDown, -1, 0},
      {"an unbound key", 0, 65, kkKeyDown, -1, 0},
  };
  for (const TCase& C : Cases) {
    // No row expects -99, so a binding that is found without its Param being handed over fails the
    // check below.
    int32_t Param = -99;
    EXPECT_EQ(KindOf(M.Get(), C.Shift, C.Key, C.Kind, &Param), C.Action) << C.Name;
    // Rows without a binding skip this check, since their Param is still -99.
    if (C.Action >= 0) {
      EXPECT_EQ(Param, C.Param) << C.Name;
    }
  }
}

TEST(InputMapping, EndGoesToTheSlideCountOrTheStart) {
  int32_t Param = -1;
  Ref<TInputMappingClass> Counted = TInputMappingClass::Create(ProjectWith({}, 7).Get());
  EXPECT_EQ(KindOf(Counted.Get(), 0, 35, kkKeyDown, &Param), akGotoSlide);
  EXPECT_EQ(Param, 7);
  Ref<TInputMappingClass> Missing = TInputMappingClass::Create(ProjectWith({}).Get());
  // Param still holds 7 from the lookup before, so the 0 expected next must come from this
  // mapping. It is the same target as Home.
  EXPECT_EQ(KindOf(Missing.Get(), 0, 35, kkKeyDown, &Param), akGotoSlide);
  EXPECT_EQ(Param, 0);
}

TEST(InputMapping, LockedF1IsNotBound) {
  Ref<TInputMappingClass> M = TInputMappingClass::Create(ProjectWith({{u"opt_lockf1", u"1"}}).Get());
  EXPECT_EQ(KindOf(M.Get(), 0, 112, kkKeyDown), -1);
  // Escape must survive the lock; otherwise a mapping that had lost all its keys would pass too.
  EXPECT_EQ(KindOf(M.Get(), 0, 27, kkKeyDown), akExit);
}

// The keys 0..255 that answer a key-down without modifiers.
std::set<int> BoundKeys(TInputMappingClass* M) {
  std::set<int> Keys;
  for (int Key = 0; Key < 256; ++Key)
    if (KindOf(M, 0, uint16_t(Key), kkKeyDown) >= 0) Keys.insert(Key);
  return Keys;
}

TEST(InputMapping, WithoutSyncPermitControlOnlyEscapeAndF1AreBound) {
  Ref<TInputMappingClass> M = TInputMappingClass::Create(ProjectWith({{u"opt_synchpermitcontrol", u"0"}}).Get());
  EXPECT_FALSE(M->SyncPermitControl);
  // Comparing the whole set also catches a key that is bound but should not be.
  EXPECT_EQ(BoundKeys(M.Get()), (std::set<int>{27, 112}));
  // BoundKeys asks without modifiers, so Ctrl+P needs a check of its own.
  EXPECT_EQ(KindOf(M.Get(), ssCtrl, 80, kkKeyDown), -1);
  Ref<TInputMappingClass> Locked =
      TInputMappingClass::Create(ProjectWith({{u"opt_synchpermitcontrol", u"0"}, {u"opt_lockf1", u"1"}}).Get());
  EXPECT_EQ(BoundKeys(Locked.Get()), (std::set<int>{27}));
}

TEST(InputMapping, TheBindingAddedLastIsFoundFirst) {
  Ref<TInputMappingClass> M = TInputMappingClass::Create(ProjectWith({}).Get());
  // Right already gives akNextSlide by default, so akPrint can only be answered if the later
  // binding wins.
  M->AddKey(akPrint, 39, kkKeyDown, 0, 14);
  EXPECT_EQ(KindOf(M.Get(), 0, 39, kkKeyDown), akPrint);
  // A binding with an empty mask answers every modifier.
  M->AddKey(akStop, 65, kkKeyDown, 0, 0);
  EXPECT_EQ(KindOf(M.Get(), ssCtrl | ssAlt | ssShift | ssCmd, 65, kkKeyDown), akStop);
}

// ---------------------------------------------------------------------------
// Screen-saver behaviour and moves

TEST(InputMapping, ScreenSaverExitsOnEveryKeyAndPress) {
  Ref<TInputMappingClass> M = TInputMappingClass::Create(ProjectWith({{u"opt_ssaver", u"1"}}).Get());
  ASSERT_TRUE(M->AnyKeyMode);
  // The keys 0, 300 and 0xFFFF show that no range check comes before the exit answer, and key-up
  // and character events count as well as key-down.
  for (uint16_t Key : {uint16_t(0), uint16_t(65), uint16_t(80), uint16_t(255), uint16_t(300), uint16_t(0xFFFF)})
    for (uint8_t Kind : {kkKeyUp, kkKeyDown, kkChar})
      for (uint8_t Shift : {uint8_t(0), ssShift, uint8_t(ssCtrl | ssAlt), ssCmd})
        EXPECT_EQ(KindOf(M.Get(), Shift, Key, Kind), akExit) << Key << " " << int(Kind) << " " << int(Shift);
  // A press: the button is held, so Shift is not 0.
  EXPECT_EQ(Mouse(M.Get(), ssLeft, 10, 10, mbLeft, maDown).Kind, akExit);
  EXPECT_EQ(Mouse(M.Get(), ssRight, 10, 10, mbRight, maDown).Kind, akExit);
  // A modifier held during a move exits as well.
  EXPECT_EQ(Mouse(M.Get(), ssShift, 10, 10, mbNone, maMove).Kind, akExit);
}

// The distance is the sum of the horizontal and vertical offsets from the first sample, not from
// the previous one. From (100, 100), the point (103, 102) is 5 away and stays, while (103, 103) is
// 6 away and exits. Measured from the sample before, that last step would be only 1.
TEST(InputMapping, AMoveOfMoreThanFivePixelsExits) {
  Ref<TInputMappingClass> M = TInputMappingClass::Create(ProjectWith({{u"opt_ssaver", u"1"}}).Get());
  EXPECT_EQ(Mouse(M.Get(), 0, 100, 100, mbNone, maMove).Kind, akNone);  // primes
  EXPECT_EQ(Mouse(M.Get(), 0, 103, 102, mbNone, maMove).Kind, akNone);  // 3 + 2
  EXPECT_EQ(Mouse(M.Get(), 0, 103, 103, mbNone, maMove).Kind, akExit);  // 3 + 3
  // The first sample alone never counts, however far it is.
  Ref<TInputMappingClass> Fresh = TInputMappingClass::Create(ProjectWith({{u"opt_ssaver", u"1"}}).Get());
  EXPECT_EQ(Mouse(Fresh.Get(), 0, 5000, -5000, mbNone, maMove).Kind, akNone);
}

TEST(InputMapping, ExitOnMoveAloneMakesOnlyMovesExit) {
  Ref<TInputMappingClass> M = TInputMappingClass::Create(
      ProjectWith({{u"opt_exitonmove", u"1"}, {u"opt_leftmouse", u"Next slide"}}).Get());
  ASSERT_NE(M->MoveDetector, nullptr);
  EXPECT_FALSE(M->AnyKeyMode);
  EXPECT_EQ(KindOf(M.Get(), 0, 32, kkKeyDown), akPause);
  EXPECT_EQ(KindOf(M.Get(), 0, 65, kkKeyDown), -1);
  EXPECT_EQ(KindOf(M.Get(), 0, 32, kkKeyUp), -1);
  // A held button makes Shift nonzero, which exits only in AnyKeyMode; here the press just sets
  // the reference point (50, 50).
  EXPECT_EQ(Mouse(M.Get(), ssLeft, 50, 50, mbLeft, maDown).Kind, akNone);  // primes, no exit
  // The release is at the reference point, distance 0, so the left button's own option is
  // answered.
  EXPECT_EQ(Mouse(M.Get(), 0, 50, 50, mbLeft, maUp).Kind, akNextSlide);
  // 56 - 50 is 6, just over the limit of 5.
  EXPECT_EQ(Mouse(M.Get(), 0, 56, 50, mbNone, maMove).Kind, akExit);
  // Without either option no detector is made.
  EXPECT_EQ(TInputMappingClass::Create(ProjectWith({}).Get())->MoveDetector, nullptr);
}

// ---------------------------------------------------------------------------
// Mouse buttons

TEST(InputMapping, MouseButtonsGiveTheirOptions) {
  Ref<TInputMappingClass> M = TInputMappingClass::Create(
      ProjectWith({{u"opt_leftmouse", u"Next slide"}, {u"opt_rightmouse", u"Exit"}, {u"opt_dblclick", u"Go to first"}})
          .Get());
  // The press itself gives nothing; a button's action comes with its release.
  EXPECT_EQ(Mouse(M.Get(), ssLeft, 5, 5, mbLeft, maDown).Kind, akNone);
  EXPECT_EQ(Mouse(M.Get(), 0, 5, 5, mbLeft, maUp).Kind, akNextSlide);
  EXPECT_EQ(Mouse(M.Get(), 0, 5, 5, mbRight, maUp).Kind, akExit);
  EXPECT_EQ(Mouse(M.Get(), 0, 5, 5, mbMiddle, maUp).Kind, akNone);
  // The double-click option belongs to the left button alone.
  EXPECT_EQ(Mouse(M.Get(), 0, 5, 5, mbRight, maDoubleClick).Kind, akNone);
  EXPECT_EQ(Mouse(M.Get(), 0, 5, 5, mbNone, maMove).Kind, akNone);
  // A double click between two releases: each release still gives the left
  // action.
  EXPECT_EQ(Mouse(M.Get(), 0, 5, 5, mbLeft, maUp).Kind, akNextSlide);
  TGlmActionInfo Double = Mouse(M.Get(), ssLeft, 5, 5, mbLeft, maDoubleClick);
  EXPECT_EQ(Double.Kind, akGotoSlide);
  EXPECT_EQ(Double.Param, 0);
  EXPECT_EQ(Mouse(M.Get(), 0, 5, 5, mbLeft, maUp).Kind, akNextSlide);
}

// One text differs from a known name in case, the other by a trailing space. Each leaves its
// button without an action.
TEST(InputMapping, MouseOptionsCompareExactly) {
  Ref<TInputMappingClass> M = TInputMappingClass::Create(
      ProjectWith({{u"opt_leftmouse", u"next slide"}, {u"opt_rightmouse", u"Exit "}}).Get());
  EXPECT_EQ(Mouse(M.Get(), 0, 5, 5, mbLeft, maUp).Kind, akNone);
  EXPECT_EQ(Mouse(M.Get(), 0, 5, 5, mbRight, maUp).Kind, akNone);
}

TEST(InputMapping, ParseMouseActionNameKnowsSixTexts) {
  const std::pair<const char16_t*, int32_t> Cases[] = {
      {u"Exit", akExit},       {u"Next slide", akNextSlide}, {u"Prev. slide", akPrevSlide},
      {u"Help", akHelp},       {u"Pause", akPause},          {u"Go to first", akGotoSlide},
      {u"exit", akNone},       {u"Prev slide", akNone},      {u"Go to First", akNone},
      {u"", akNone},           {u" Help", akNone},           {u"Pause.", akNone},
  };
  for (const auto& [Text, Kind] : Cases) {
    TGlmActionInfo Info;
    // Kind and Param start with leftover values, so an unknown text has to reset Kind to akNone
    // and "Go to first" has to set Param to 0 itself.
    Info.Kind = 9;
    Info.Param = 5;
    ParseMouseActionName(String(Text), Info);
    EXPECT_EQ(Info.Kind, Kind) << String(Text).size();
    if (Kind == akGotoSlide) {
      EXPECT_EQ(Info.Param, 0);
    }
  }
}

}  // namespace
