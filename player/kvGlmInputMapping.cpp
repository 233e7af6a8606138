/*
 * Turns the options of an open show into bindings and answers key and mouse events from them.
 * Create reads the project once, filling three mouse records and one chain of key bindings per
 * virtual-key code; FindKey and MouseAction look events up there without touching the project
 * again. The movement detector keeps state between calls, so MouseAction's answer also depends on
 * the events before it. The map owns its chains, the detector and the any-key binding, and Dispose
 * frees them.
 */
#include "player/kvGlmInputMapping.h"

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "playerbase/kvMouseMoveDetector.h"
#include "ui/forms/kvInputTypes.h"

namespace {

// Virtual-key codes of the bound keys.
constexpr uint8_t vkPause = 19;
constexpr uint8_t vkEscape = 27;
constexpr uint8_t vkSpace = 32;
constexpr uint8_t vkPageUp = 33;
constexpr uint8_t vkPageDown = 34;
constexpr uint8_t vkEnd = 35;
constexpr uint8_t vkHome = 36;
constexpr uint8_t vkLeft = 37;
constexpr uint8_t vkUp = 38;
constexpr uint8_t vkRight = 39;
constexpr uint8_t vkDown = 40;
constexpr uint8_t vkP = 80;
constexpr uint8_t vkF1 = 112;
constexpr uint8_t vkBrowserBack = 166;
constexpr uint8_t vkBrowserForward = 167;
constexpr uint8_t vkMediaNextTrack = 176;
constexpr uint8_t vkMediaPrevTrack = 177;
constexpr uint8_t vkMediaStop = 178;
constexpr uint8_t vkMediaPlayPause = 179;

// Shift, Alt and Ctrl take part in a binding; the Windows keys do not.
constexpr uint8_t kBindingMask = ssShift | ssAlt | ssCtrl;

const String kMain = u"main";

}  // namespace

// ---------------------------------------------------------------------------
// TKeyMap

TKeyMap* TKeyMap::Create(TKeyMap*& ChainHead, uint8_t Kind, uint8_t ModValue, uint8_t ModMask) {
  TKeyMap* Map = New<TKeyMap>().Detach();
  Map->Kind = Kind;
  Map->ModValue = ModValue;
  Map->ModMask = ModMask;
  // The new binding stands before the older ones and Find takes the first match, so of two
  // bindings that both match, the one added later wins.
  Map->Next = ChainHead;
  ChainHead = Map;
  return Map;
}

// Key plays no part because the caller has already picked the chain by it. With the mask 14 (Shift
// 2, Alt 4, Ctrl 8) and the value 8, a Shift of 9 (Ctrl and Cmd) gives 9 & 14 = 8 and matches,
// while 10 (Ctrl and Shift) does not.
TKeyMap* TKeyMap::Find(uint8_t Shift, uint16_t /*Key*/, uint8_t AKind) {
  for (TKeyMap* Map = this; Map; Map = Map->Next)
    if (Map->Kind == AKind && (Shift & Map->ModMask) == Map->ModValue) return Map;
  return nullptr;
}

void TKeyMap::Dispose() {
  // The rest of the chain goes one by one, so a long chain never recurses.
  TKeyMap* Rest = Next;
  Next = nullptr;
  while (Rest) {
    TKeyMap* After = Rest->Next;
    // Cut off before it is freed, so that its own Dispose finds no rest to walk.
    Rest->Next = nullptr;
    Free(Rest);
    Rest = After;
  }
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TInputMappingClass

Ref<TInputMappingClass> TInputMappingClass::Create(TIniFile* Project) {
  KvAssert(Project != nullptr);
  Ref<TInputMappingClass> M = New<TInputMappingClass>();
  // 1. The mouse buttons.
  ParseMouseActionName(Project->ReadString(kMain, u"opt_leftmouse", String()), M->LeftClick);
  ParseMouseActionName(Project->ReadString(kMain, u"opt_rightmouse", String()), M->RightClick);
  ParseMouseActionName(Project->ReadString(kMain, u"opt_dblclick", String()), M->DoubleClick);
  // 2. Screen-saver behaviour: one binding answers every key with exit.
  M->AnyKeyMode = Project->ReadBool(kMain, u"opt_ssaver", false);
  // The key-down kind given here is not consulted: FindKey hands this binding out without calling
  // Find, so key-up and character events get exit too.
  if (M->AnyKeyMode) TKeyMap::Create(M->AnyKeyMap, kkKeyDown, 0, 0)->Action.Kind = akExit;
  // 3. Exit on mouse movement.
  if (M->AnyKeyMode || Project->ReadBool(kMain, u"opt_exitonmove", false))
    M->MoveDetector = New<TMouseMoveDetector>().Detach();
  // 4. Whether the navigation keys are bound.
  M->SyncPermitControl = Project->ReadBool(kMain, u"opt_synchpermitcontrol", true);
  // 5. The key bindings: key-down, none of Shift, Alt, Ctrl held.
  M->AddKey(akExit, vkEscape, kkKeyDown, 0, kBindingMask);
  // With the option off, Escape and, unless locked, F1 are the only keys left bound; the mouse
  // actions stay as read above.
  if (M->SyncPermitControl) {
    M->AddKey(akPause, vkSpace, kkKeyDown, 0, kBindingMask);
    M->AddKey(akPause, vkPause, kkKeyDown, 0, kBindingMask);
    // Ctrl must be held alone among the three modifiers: plain P and Ctrl+Shift+P both find
    // nothing.
    M->AddKey(akPause, vkP, kkKeyDown, ssCtrl, kBindingMask);
    M->AddKey(akPause, vkMediaPlayPause, kkKeyDown, 0, kBindingMask);
    M->AddKey(akStop, vkMediaStop, kkKeyDown, 0, kBindingMask);
    for (uint8_t Key : {vkLeft, vkPageUp, vkBrowserBack, vkMediaPrevTrack, vkUp})
      M->AddKey(akPrevSlide, Key, kkKeyDown, 0, kBindingMask);
    for (uint8_t Key : {vkRight, vkPageDown, vkBrowserForward, vkMediaNextTrack, vkDown})
      M->AddKey(akNextSlide, Key, kkKeyDown, 0, kBindingMask);
    M->AddKey(akGotoSlide, vkHome, kkKeyDown, 0, kBindingMask)->Action.Param = 0;
    // Without a stored count Param is 0, the same as for Home.
    M->AddKey(akGotoSlide, vkEnd, kkKeyDown, 0, kBindingMask)->Action.Param =
        Project->ReadInteger(u"Times", u"opt_slidescount", 0);
  }
  if (!Project->ReadBool(kMain, u"opt_lockf1", false)) M->AddKey(akHelp, vkF1, kkKeyDown, 0, kBindingMask);
  return M;
}

TKeyMap* TInputMappingClass::AddKey(int32_t ActionKind, uint8_t Key, uint8_t Kind, uint8_t ModValue,
                                    uint8_t ModMask) {
  // The chain head goes in by reference, so Create replaces it in the array itself.
  TKeyMap* Map = TKeyMap::Create(Chains[Key], Kind, ModValue, ModMask);
  Map->Action.Kind = ActionKind;
  return Map;
}

TKeyMap* TInputMappingClass::FindKey(uint8_t Shift, uint16_t& Key, uint8_t Kind) {
  if (AnyKeyMode) return AnyKeyMap;
  // Key has 16 bits but there are 256 chains, so a larger code, such as a character above 255,
  // must be turned away before the indexing.
  if (Key >= Chains.size() || !Chains[Key]) return nullptr;
  return Chains[Key]->Find(Shift, Key, Kind);
}

void TInputMappingClass::MouseAction(TGlmActionInfo& Action, uint8_t Shift, int32_t X, int32_t Y,
                                     int32_t Button, uint8_t AMouseAction) {
  // 1. Screen-saver behaviour: any modifier or button held exits.
  if (AnyKeyMode && Shift != 0) {
    // Only Kind is written on the two early exits; Param and Text stay as the caller passed them.
    Action.Kind = akExit;
    return;
  }
  // 2. Exit on movement (the first sample only primes the detector).
  if (MoveDetector && MoveDetector->Moved(X, Y)) {
    Action.Kind = akExit;
    return;
  }
  // 3. The buttons.
  Action.Kind = akNone;
  // Buttons act on release; a press alone gives akNone, and so does a double click with another
  // button than the left.
  if (AMouseAction == maUp) {
    if (Button == mbLeft) Action = LeftClick;
    else if (Button == mbRight) Action = RightClick;
  } else if (AMouseAction == maDoubleClick && Button == mbLeft) {
    Action = DoubleClick;
  }
}

void TInputMappingClass::Dispose() {
  for (TKeyMap*& Chain : Chains) Free(std::exchange(Chain, nullptr));
  Free(std::exchange(MoveDetector, nullptr));
  Free(std::exchange(AnyKeyMap, nullptr));
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------

void ParseMouseActionName(const String& Text, TGlmActionInfo& Action) {
  struct TName {
    const char16_t* Text;
    int32_t Kind;
  };
  // These texts are matched against the stored option values, so they are not labels to translate:
  // changing one would leave shows that store it without that action.
  static constexpr TName kNames[] = {
      {u"Exit", akExit},   {u"Next slide", akNextSlide}, {u"Prev. slide", akPrevSlide},
      {u"Help", akHelp},   {u"Pause", akPause},          {u"Go to first", akGotoSlide},
  };
  Action.Kind = akNone;
  for (const TName& N : kNames)
    if (Text == N.Text) {
      Action.Kind = N.Kind;
      if (N.Kind == akGotoSlide) Action.Param = 0;
      return;
    }
}
