// The input map of an open show: which keys, mouse buttons and double clicks
// give which action record, built from the show's options when the show
// opens. In screen-saver behaviour ("opt_ssaver") every key, every press and
// any mouse movement answers exit. The main window asks the map for every key
// and mouse event. UI thread only.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "playerbase/kvGlmActionInfo.h"

class TIniFile;
class TMouseMoveDetector;

// One binding, kept in a singly linked chain that owns its rest.
class TKeyMap : public TRefObject {
  KV_CLASS(TKeyMap)
  TKeyMap* Next = nullptr;  // owned
  uint8_t ModMask = 0;  // the Shift bits that take part (1 Cmd, 2 Shift, 4 Alt, 8 Ctrl)
  uint8_t ModValue = 0;  // what those bits must be
  uint8_t Kind = 0;  // key event kind: 0 up, 1 down, 2 character
  TGlmActionInfo Action;

  // A new binding at the head of ChainHead's chain, owned by the chain.
  static TKeyMap* Create(TKeyMap*& ChainHead, uint8_t Kind, uint8_t ModValue, uint8_t ModMask);
  // The first binding from this one on whose Kind equals Kind and whose
  // masked Shift equals ModValue; nil at the end of the chain.
  TKeyMap* Find(uint8_t Shift, uint16_t Key, uint8_t Kind);

 protected:
  // Frees the rest of the chain.
  void Dispose() override;
};

class TInputMappingClass : public TRefObject {
  KV_CLASS(TInputMappingClass)
  // Builds the map from the show's options (Project must be given).
  static Ref<TInputMappingClass> Create(TIniFile* Project);

  std::array<TKeyMap*, 256> Chains{};  // one chain per virtual-key code, owned
  TGlmActionInfo LeftClick;  // a left-button release
  TGlmActionInfo RightClick;  // a right-button release
  TGlmActionInfo DoubleClick;  // a left double click
  // Made for screen-saver behaviour or "opt_exitonmove"; owned.
  TMouseMoveDetector* MoveDetector = nullptr;
  bool SyncPermitControl = false;  // the navigation keys are bound
  bool AnyKeyMode = false;  // screen-saver behaviour
  TKeyMap* AnyKeyMap = nullptr;  // answered for every key in that mode; owned

  // A key-down style binding at the head of Chains[Key] with action
  // ActionKind (Param 0, no text); the caller may set Param.
  TKeyMap* AddKey(int32_t ActionKind, uint8_t Key, uint8_t Kind, uint8_t ModValue, uint8_t ModMask);
  // AnyKeyMap in screen-saver behaviour; else the binding of Key (below
  // 256) for Shift and Kind, or nil.
  TKeyMap* FindKey(uint8_t Shift, uint16_t& Key, uint8_t Kind);
  // The action of a mouse event (actions 0 move, 1 down, 2 up, 3 double
  // click; buttons 1 left, 4 right); kind 0 for none.
  void MouseAction(TGlmActionInfo& Action, uint8_t Shift, int32_t X, int32_t Y, int32_t Button,
                   uint8_t MouseAction);

 protected:
  void Dispose() override;
};

// The action of a mouse option's text, compared exactly: "Exit" 1,
// "Next slide" 3, "Prev. slide" 2, "Help" 4, "Pause" 5, "Go to first" 7
// (Param 0); any other text gives kind 0.
void ParseMouseActionName(const String& Text, TGlmActionInfo& Action);
