// Action strings: the short texts that show objects carry as their action
// ("nextslide", "gotoslide(12)", "openwebsite("…")") and the player's action
// records they stand for.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"
#include "playerbase/kvGlmActionInfo.h"

// The word codes of ParseActionString; 0 is no known word.
enum : int32_t {
  acNone = 0,
  acExit = 1,
  acNextSlide = 2,
  acPrevSlide = 3,
  acHelp = 4,
  acGotoFirstSlide = 5,
  acGotoSlide = 6,
  acPause = 7,
  acOpenWebSite = 8,
  acWriteEmail = 9,
  acRunApp = 10,
  acPrint = 11,
  acRunAppAndExit = 12,
  acRunPresentation = 13,
  acStop = 14,
  acRunPresentationAndReturn = 15,
  acOpenDialog = 16,
  acCloseDialog = 17,
  acSaveSlide = 18,
  acChangePrinter = 19,
};

// The word of Text (matched ignoring case) and its argument (as written):
// a word alone must be the whole text; a word with an argument is followed
// by "(", and the argument ends one character (gotoslide) or two characters
// (quoted arguments, whose opening quote is dropped too) before the end.
int32_t ParseActionString(const String& Text, String& Argument);
// Fills Info with Kind, Param and Text.
void SetActionInfo(TGlmActionInfo& Info, int32_t Kind, int32_t Param, const String& Text);
// The record Text stands for; EmptyActionInfo for an unknown text.
TGlmActionInfo MakeActionInfo(const String& Text);

// Installs MakeActionInfo as the slides' action parser.
void InitGlmActionStrings();
