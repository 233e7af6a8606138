// A text's macros replaced as a text object does it. The input is split at
// its first zero byte: the text before it, and after it the values the
// show would give, one line each, handed to the macros in turn (so file
// names and dates reach the derived macros' cuts).
#include <algorithm>
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "show/text/Glm_MacrosToTextParser.h"

namespace {

struct TValues {
  std::vector<String> Lines;
  size_t Next = 0;
  void Get(TMTParser*, const String&, String& Value) {
    if (Lines.empty()) return;
    Value = Lines[Next++ % Lines.size()];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  const uint8_t* zero = std::find(Data, Data + Size, uint8_t(0));
  const String text = FuzzText(Data, size_t(zero - Data));
  TValues values;
  if (zero != Data + Size) {
    const String rest = FuzzText(zero + 1, size_t(Data + Size - zero - 1));
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i)
      if (i == rest.size() || rest[i] == u'\n') {
        values.Lines.push_back(rest.substr(start, i - start));
        start = i + 1;
      }
  }
  FuzzGuard([&] {
    Ref<TMTParser> parser = New<TMTParser>();
    parser->OnGetValue = TMTGetValueEvent::Of<&TValues::Get>(&values);
    parser->Parse(text);
  });
  return 0;
}
