// An object's action text: its word and argument, and the action record it
// stands for.
#include "fuzz/FuzzCommon.h"
#include "show/objects/kvGlmActionStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  const String text = FuzzText(Data, Size);
  FuzzGuard([&] {
    String argument;
    ParseActionString(text, argument);
    MakeActionInfo(text);
  });
  return 0;
}
