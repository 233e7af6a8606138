/*
 * Carries typed text and selection changes between a text control and whoever listens to it
 * through one handler. Each notification passes a kind number, and an offered key travels in the
 * client's own fields, where the listener also leaves its answer.
 */
#include "ui/forms/kvTextInputClient.h"

#include "ui/forms/kvInputTypes.h"

namespace {
// Installed as defaults so that the hooks can be called before a cursor module replaces them; 0 is
// the arrow.
int32_t NoCursorFromName(const String&) { return 0; }
int32_t NoCursorFromBitmap(TBitmapStore*, TCursorHotSpot) { return 0; }

constexpr int32_t kVkTab = 9;
constexpr int32_t kVkReturn = 13;
constexpr int32_t kVkEscape = 27;
constexpr int32_t kVkPrior = 33;
constexpr int32_t kVkNext = 34;
constexpr int32_t kVkEnd = 35;
constexpr int32_t kVkHome = 36;
constexpr int32_t kVkLeft = 37;
constexpr int32_t kVkUp = 38;
constexpr int32_t kVkRight = 39;
constexpr int32_t kVkDown = 40;
}  // namespace

TCursorFromNameHook CursorFromNameHook = &NoCursorFromName;
TCursorFromBitmapHook CursorFromBitmapHook = &NoCursorFromBitmap;

bool TTextInputClient::SetSelection(const TTextRange& Range) {
  if (SameRange(Range, Selection)) return true;
  // Stored before the notification, so the handler already sees the new range.
  Selection = Range;
  return NotifyInputClient(this, ickSelectionChanged);
}

bool NotifyInputClient(TTextInputClient* Client, int32_t Kind) {
  if (Client == nullptr || !Client->Handler) return false;
  Client->Handler(Client, Kind, nullptr);
  return true;
}

void ExchangeInputHandler(TInputClientHandler& Previous, TTextInputClient* Client, TInputClientHandler NewHandler) {
  if (Client == nullptr) {
    Previous = nullptr;
    return;
  }
  Previous = Client->Handler;
  Client->Handler = NewHandler;
}

void InsertClientText(TTextInputClient* Client, const String& Text) {
  // Taken before the text changes. With a selection from 5 back to 2 and the text "abc", three
  // characters at 2 are replaced and the caret lands at 5.
  const int32_t p = RangeStart(Client->Selection);
  Client->ReplaceText(Text, p, RangeLength(Client->Selection));
  Client->SetSelection(MakeTextRange(p + int32_t(Text.size()), 0));
}

bool HandleTextKey(TTextInputClient* Client, int32_t Key, uint8_t Shift) {
  if (Client == nullptr || (Shift & ssCtrl) != 0) return false;
  if (Key == kVkTab || Key == kVkReturn || Key == kVkEscape) return false;
  if (NavigationKindOf(Key, Shift) != 0) return false;
  Client->Key = Key;
  Client->Shift = Shift;
  // Cleared for each offer, so an answer left by an earlier key cannot count for this one.
  Client->Result = 0;
  return NotifyInputClient(Client, ickTextKey) && Client->Result != 0;
}

int32_t NavigationKindOf(int32_t Key, uint8_t Shift) {
  const bool ctrl = (Shift & ssCtrl) != 0;
  switch (Key) {
    case kVkLeft: return ctrl ? 11 : 1;
    case kVkRight: return ctrl ? 12 : 2;
    case kVkUp: return 3;
    case kVkDown: return 4;
    case kVkHome: return ctrl ? 7 : 5;
    case kVkEnd: return ctrl ? 8 : 6;
    case kVkPrior: return 9;
    case kVkNext: return 10;
    default: return 0;
  }
}
