// The action record: everything the user or the show asks the player to do
// (a mapped key, a navigation-bar button, a show object's action, the
// run-on-exit options) travels as one TGlmActionInfo. Kind 0 is no action.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"

struct TGlmActionInfo {
  int32_t Kind = 0;
  int32_t Param = 0;
  String Text;
};

// The action kinds; kinds above 20 name no action.
inline constexpr int32_t akNone = 0;
inline constexpr int32_t akExit = 1;
inline constexpr int32_t akPrevSlide = 2;
inline constexpr int32_t akNextSlide = 3;
inline constexpr int32_t akHelp = 4;
inline constexpr int32_t akPause = 5;
inline constexpr int32_t akPrint = 6;
inline constexpr int32_t akGotoSlide = 7;  // Param: slide index (-1: Text is no number)
inline constexpr int32_t akOpenWebSite = 8;
inline constexpr int32_t akWriteEmail = 9;
inline constexpr int32_t akRunApp = 10;
inline constexpr int32_t akRunAppAndExit = 11;
inline constexpr int32_t akRunPresentation = 12;
inline constexpr int32_t akStop = 13;
inline constexpr int32_t akRunPresentationAndReturn = 14;
inline constexpr int32_t akOpenDialog = 15;
inline constexpr int32_t akCloseDialog = 16;
inline constexpr int32_t akSaveSlide = 17;
inline constexpr int32_t akChangePrinter = 18;
inline constexpr int32_t akGotoPosition = 19;  // made by the player only; Param: the position
inline constexpr int32_t akNavPanelInput = 20;  // made by the navigation panel only
inline constexpr int32_t akLastKind = 20;

// The empty record: no action.
inline const TGlmActionInfo EmptyActionInfo{};

inline bool IsEmptyAction(const TGlmActionInfo& Info) { return Info.Kind == akNone; }
