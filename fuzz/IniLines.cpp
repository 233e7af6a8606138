// The line grammar of structured text over raw UTF-8 bytes: every line's
// kind, name and value, and section names where they are well-formed.
#include "foundation/ini/kvIniParser2.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  FuzzGuard([&] {
    TIniParserParams parser;
    parser.Init(TByteString(std::span<const uint8_t>(Data, Size)));
    for (int32_t lines = 0; parser.Position < parser.Limit; ++lines) {
      const int32_t start = parser.Position;
      const int32_t kind = parser.Next();
      parser.GetName();
      parser.GetValue();
      if (kind == iniSection && parser.NameIsUtf8()) parser.GetSectionName();
      // Every line moves the reader on; one that does not would loop forever.
      if (parser.Position <= start) __builtin_trap();
    }
  });
  return 0;
}
