// An ".mp3" file through the audio-source factory: read to its end, then
// converted.
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzReadAudio(Data, Size, u"fuzz.mp3");
  return 0;
}
