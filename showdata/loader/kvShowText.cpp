/*
 * Turns streams, named files and embedded value texts into parsed documents while limiting their
 * size and line count. Each refusal goes through Refuse, which logs it, stores the reason and
 * yields nil; a text that merely fails to parse yields nil with the reason left empty. For a file,
 * OpenShowText opens the stream under a measuring bound and LoadShowText sets its own bound again
 * before asking for the size. Parts of one text instead share a line budget that the caller
 * carries from call to call.
 */
#include "showdata/loader/kvShowText.h"

#include <algorithm>

#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/streams/kvStreamUtils.h"
#include "showdata/container/kvGlmUnpack.h"
#include "showdata/container/kvInflatedItem.h"
#include "showdata/loader/kvGlmFileAccessor2.h"

namespace {

// Nil, the reason told and logged.
Ref<TIniFile> Refuse(const TShowTextKind& Kind, const String& Name, const String& Why, String* Refusal) {
  if (Kind.Kind) WriteLogLine(String(Kind.Kind) + u" refused: " + (Name.empty() ? String() : Name + u": ") + Why);
  if (Refusal) *Refusal = Why;
  return nullptr;
}

String TooManyLinesText(const TShowTextKind& Kind, int32_t MaxLines) {
  return String(Kind.What) + u" has more than " + IntToStr(MaxLines) + u" lines";
}

// Why the deflated item under Stream was refused (inflating past the items'
// bound); empty for any other stream.
String ItemRefusal(TStream* Stream) {
  // The item may be read through a window on another stream, so one TPartialStream layer is looked
  // through before testing for an inflating stream.
  TStream* inner = Stream;
  if (auto* window = dynamic_cast<TPartialStream*>(inner)) inner = window->Source;
  if (auto* inflating = dynamic_cast<TInflatingItemStream*>(inner)) return inflating->Data->Reason();
  return String();
}

}  // namespace

Ref<TIniFile> LoadShowText(TStream* Stream, const TShowTextKind& Kind, const String& Name, String* Refusal) {
  if (Refusal) Refusal->clear();
  if (!Stream) return nullptr;
  // The size is asked first: a deflated item is measured no farther than
  // the ceiling to answer it.
  TInflatedMeasureBound bound(kMaxShowTextSize);
  Ref<TIniFile> doc = TIniFile::Create();
  try {
    // The size has to be asked before ItemRefusal, since measuring is what makes an oversized
    // deflated item record its reason. The reason is then checked before the size is relied on.
    const int64_t size = Stream->GetSize();
    const String refused = ItemRefusal(Stream);
    if (!refused.empty()) return Refuse(Kind, Name, String(Kind.What) + u" " + refused, Refusal);
    // Only the bytes from the current position on count, so a text that begins late in a larger
    // stream is not charged for what precedes it. The shift by 20 turns bytes into whole megabytes
    // for the message.
    if (size - Stream->GetPosition() > kMaxShowTextSize)
      return Refuse(Kind, Name,
                    String(Kind.What) + u" is past the " + IntToStr(int32_t(kMaxShowTextSize >> 20)) +
                        u" MB a show may hold",
                    Refusal);
    bool tooManyLines = false;
    // Read once, so that the limit applied and the limit named in the message agree.
    const int32_t maxLines = MaxShowTextLines();
    if (!doc->LoadFromStream(Stream, maxLines, &tooManyLines)) {
      if (tooManyLines) return Refuse(Kind, Name, TooManyLinesText(Kind, maxLines), Refusal);
      return nullptr;
    }
  } catch (const Exception&) {
    // A failed read or parse is no refusal: Refusal stays empty and nothing is logged here.
    return nullptr;
  }
  return doc;
}

Ref<TStream> OpenShowTextStream(TFileAccessor* Accessor, const String& Name) {
  if (!Accessor) return nullptr;
  // Opening measures a deflated item: within the ceiling here too.
  TInflatedMeasureBound bound(kMaxShowTextSize);
  return Accessor->OpenFile(Name);
}

Ref<TIniFile> OpenShowText(TFileAccessor* Accessor, const String& Name, const TShowTextKind& Kind,
                           String* Refusal) {
  if (Refusal) Refusal->clear();
  Ref<TStream> stream = OpenShowTextStream(Accessor, Name);
  // A missing file arrives here as a nil stream, which LoadShowText answers with nil and no
  // reason.
  return LoadShowText(stream.Get(), Kind, Name, Refusal);
}

Ref<TIniFile> LoadShowValueText(const TByteString& Text, const TShowTextKind& Kind, int32_t& LinesLeft,
                                String* Refusal) {
  if (Refusal) Refusal->clear();
  Ref<TIniFile> doc = TIniFile::Create();
  bool tooManyLines = false;
  int32_t lines = 0;
  const bool loaded = doc->LoadFromValueText(Text, LinesLeft, &tooManyLines, &lines);
  if (tooManyLines) {
    // One part over the budget uses up the whole of it. The message names the ceiling of the full
    // text, not the smaller remainder this part was measured against.
    LinesLeft = 0;
    return Refuse(Kind, String(), TooManyLinesText(Kind, MaxShowTextLines()), Refusal);
  }
  // Lines are charged even when the part did not parse. With 1000 left, a part of 300 lines leaves
  // 700.
  LinesLeft = std::max(LinesLeft - lines, 0);
  return loaded ? doc : nullptr;
}
