/*
 * Turns a composition, its items and volume envelopes, into a marked text and back. Write fills an
 * ini document with numbered item sections and one section per envelope point, then puts the
 * marker in front. Read goes the other way: JoinParts cuts the text at its markers and renumbers
 * the parts into one document, from which items are taken in order until one has no file name.
 * Envelope counts are charged to one budget for the whole document. The lists hold plain pointers
 * whose references were detached into them, so entries are released through FreeItems or Free.
 */
#include "media/audio/kvCompositeClasses.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "foundation/ini/kvIni.h"
#include "foundation/strings/kvByteString.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "showdata/container/kvGlmUnpack.h"
#include "showdata/loader/kvShowText.h"

namespace {

const String kGUIDText(kCompositeGUID, size_t(kCompositeGUIDLength));

String NumText(int64_t V) {
  const std::string s = std::to_string(V);
  return String(s.begin(), s.end());
}

// Vol_4_1_2 is point 2 of envelope 1 of item 4, and Vol_MainVolume_0_0 is the first point of the
// main volume.
String VolSectionName(const String& Owner, int32_t Envelope, int32_t Point) {
  return u"Vol_" + Owner + u"_" + NumText(Envelope) + u"_" + NumText(Point);
}

int32_t SaturateInt64(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }

// A decimal number at the start of a name part: digits only, no sign, at
// most nine of them (so that it fits); -1 otherwise.
int64_t ParseIndex(std::string_view S) {
  if (S.empty() || S.size() > 9) return -1;
  int64_t v = 0;
  for (char c : S) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// ---- Joining the parts of a text ----------------------------------------------

// For every owner named in a point section Vol_<owner>_<envelope>_<point>
// (owner folded to ASCII upper case), the highest envelope index: declared
// envelopes above it have no points and need no lookups.
using TEnvelopeIndex = std::map<std::string, int64_t>;

TEnvelopeIndex IndexEnvelopes(TIniFile* Doc) {
  TEnvelopeIndex result;
  const int32_t sections = GetCount(Doc->Sections.Get());
  for (int32_t s = 0; s < sections; ++s) {
    std::string name(GetSection(Doc->Sections.Get(), s)->Name.View());
    if (name.size() < 4) continue;
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (!name.starts_with("VOL_")) continue;
    // The name is cut from the right, so an owner may contain underscores itself.
    // Vol_MainVolume_2_5 gives the owner MAINVOLUME and envelope 2; Vol_3_1 has one number too few
    // and is passed over.
    const size_t last = name.rfind('_');
    const size_t middle = last == std::string::npos || last < 4 ? std::string::npos : name.rfind('_', last - 1);
    if (middle == std::string::npos || middle < 4) continue;
    const int64_t envelope = ParseIndex(std::string_view(name).substr(middle + 1, last - middle - 1));
    if (envelope < 0) continue;
    // A new owner starts at -1, below every valid index, and the maximum makes the order of the
    // sections irrelevant.
    int64_t& high = result.try_emplace(name.substr(4, middle - 4), -1).first->second;
    high = std::max(high, envelope);
  }
  return result;
}

// Reads the envelopes declared in Section of Doc whose points live in the
// sections Vol_<Owner>_<envelope>_<point>. False when the count is invalid
// or passes the budget.
bool ReadEnvelopes(TIniFile* Doc, const TEnvelopeIndex& Index, TIniSection* Section, const String& Owner,
                   TVolumeParamsList* Into, int64_t& Budget) {
  const int32_t count = GetInteger(FindItem(Section, u"FadeCount"), 0);
  if (count < 0 || count > kMaxCompositeFadeCount) return false;
  // The budget is shared by all calls of one Read and is charged by the declared count, whether or
  // not points exist.
  if (count > Budget) return false;
  Budget -= count;
  std::string key;
  // The key must be folded just as IndexEnvelopes folds its owners, or the points would not be
  // found.
  for (char16_t c : Owner) key += c >= u'a' && c <= u'z' ? char(c - u'a' + u'A') : char(c);
  const auto found = Index.find(key);
  const int64_t high = found == Index.end() ? -1 : found->second;
  for (int32_t e = 0; e < count; ++e) {
    // An envelope without points is still added, so the list keeps the declared count and the
    // numbering.
    TVolumeParams* envelope = Into->Add();
    if (e > high) continue;
    for (int32_t p = 0;; ++p) {
      TIniSection* point = Doc->FindSection(VolSectionName(Owner, e, p));
      const int32_t volume = GetInteger(FindItem(point, u"1"), -1);
      // The points of an envelope must be numbered without a gap: the first one whose volume is
      // missing or negative ends it.
      if (volume < 0) break;
      envelope->AddPoint(GetInteger(FindItem(point, u"0"), 0), volume);
    }
  }
  return true;
}

// Copies every key of Source into the section Name of Dest, replacing keys
// of the same name.
void MergeSection(TIniFile* Dest, const String& Name, TIniSection* Source) {
  TIniSection* target = Dest->ForceSection(Name);
  for (int32_t i = 0; i < Source->Count; ++i) {
    TIniItem* item = Source->Items[size_t(i)];
    // Only plain values are merged. Keys that Dest has and Source lacks stay as they are.
    if (!item->IsValue()) continue;
    TIniItem* key = ForceItemBytes(target, item->Name, 0, kByteStrAll);
    key->Value = item->Value;
  }
}

// A copy of Source named Name added to Dest.
void CopySection(TIniFile* Dest, const String& Name, TIniSection* Source) {
  Ref<TIniItem> copy = Source->Clone();
  copy->SetName(Name);
  Dest->Add(copy.Get());
}

// The number of item sections "0", "1", ... present without a gap.
int64_t ItemSectionCount(TIniFile* Doc) {
  // With sections 0, 1 and 3 the answer is 2. The number of sections bounds the search.
  const int32_t sections = GetCount(Doc->Sections.Get());
  int64_t n = 0;
  while (n < sections && Doc->FindSection(NumText(n))) ++n;
  return n;
}

// Appends Part to Joined: item sections numbered on from ItemBase with
// "TimeLine" shifted by TimeBase, their point sections renamed alike, the
// main volume merged key by key. Sums are held to the 32-bit range.
void JoinPart(TIniFile* Joined, TIniFile* Part, int64_t& ItemBase, int64_t& TimeBase) {
  // With ItemBase 3 and TimeBase 60000, section 1 with TimeLine 500 becomes section 4 with
  // TimeLine 60500, and Vol_1_0_2 becomes Vol_4_0_2. The bases must stay unchanged until all
  // sections are copied, since items and their points are renamed independently.
  const int64_t items = ItemSectionCount(Part);
  const int32_t duration = Part->ReadInteger(u"Main", u"Duration", 0);
  const int32_t sections = GetCount(Part->Sections.Get());
  for (int32_t s = 0; s < sections; ++s) {
    TIniSection* section = GetSection(Part->Sections.Get(), s);
    const std::string_view name = section->Name.View();
    if (name.empty()) continue;
    // The main volume belongs to the whole composition, so it is neither renumbered nor shifted in
    // time, and a later part replaces equal keys of an earlier one.
    if (name == "MainVolume" || name.starts_with("Vol_MainVolume_")) {
      MergeSection(Joined, section->GetName(), section);
      continue;
    }
    if (const int64_t index = ParseIndex(name); index >= 0) {
      if (index >= items) continue;  // after a gap: never read
      const String newName = NumText(index + ItemBase);
      CopySection(Joined, newName, section);
      // The copy was just added and is therefore the last section.
      TIniSection* copy = GetSection(Joined->Sections.Get(), GetCount(Joined->Sections.Get()) - 1);
      if (TimeBase != 0) {
        // An item without TimeLine counts as starting at 0, so it needs the key written to move
        // along with its part.
        if (TIniItem* timeLine = FindItem(copy, u"TimeLine"))
          SetInteger(timeLine, SaturateInt64(int64_t(GetInteger(timeLine, 0)) + TimeBase));
        else
          SetInteger(ForceItem(copy, u"TimeLine"), SaturateInt64(TimeBase));
      }
      continue;
    }
    if (name.starts_with("Vol_")) {
      const std::string_view rest = name.substr(4);
      const size_t cut = rest.find('_');
      if (cut == std::string_view::npos) continue;
      const int64_t index = ParseIndex(rest.substr(0, cut));
      // Points of items left out above are left out as well, so that they cannot attach to an item
      // of the next part.
      if (index < 0 || index >= items) continue;
      String tail;
      ByteStrToWide(tail, section->Name, int32_t(4 + cut), kByteStrAll);
      CopySection(Joined, u"Vol_" + NumText(index + ItemBase) + tail, section);
    }
  }
  // The next part continues after this one's items and, in time, after its declared Duration, not
  // after the end of its last item. A part without Duration therefore lets the next one start at
  // the same time.
  ItemBase += items;
  TimeBase = std::clamp<int64_t>(TimeBase + duration, INT32_MIN, INT32_MAX);
  Joined->WriteInteger(u"Main", u"Duration", SaturateInt64(TimeBase));
}

// The document of one part, or nil when it does not parse or the parts
// passed the show texts' line ceiling (LinesLeft: the lines the parts may
// still take).
Ref<TIniFile> LoadPart(const String& Text, size_t Start, size_t End, int32_t& LinesLeft, String& Refusal) {
  TByteString bytes;
  // WideToByteString counts characters from 1, hence Start + 1.
  WideToByteString(bytes, Text, int32_t(Start + 1), int32_t(End - Start));
  return LoadShowValueText(bytes, kCompositeMusicText, LinesLeft, &Refusal);
}

// The joined document of every part of Text; nil when its parts together
// are past the show texts' line ceiling (refused whole).
Ref<TIniFile> JoinParts(const String& Text) {
  // All parts draw on this one allowance, so splitting a text into many parts does not raise the
  // ceiling.
  int32_t linesLeft = MaxShowTextLines();
  String refusal;
  // A marker right after "=" opens a key's value: a member that is a
  // description itself, which stays inside its item. Every other marker
  // begins the next part.
  std::vector<size_t> starts;
  for (size_t at = Text.find(kGUIDText); at != String::npos;
       at = Text.find(kGUIDText, at + size_t(kCompositeGUIDLength)))
    if (at == 0 || Text[at - 1] != u'=') starts.push_back(at);
  // A single part needs no renumbering and is used as loaded. If it does not parse, an empty
  // document takes its place, and Read then answers false for want of a duration and items.
  if (starts.size() == 1) {
    Ref<TIniFile> doc = LoadPart(Text, size_t(kCompositeGUIDLength), Text.size(), linesLeft, refusal);
    if (!refusal.empty()) return nullptr;
    return doc ? doc : TIniFile::Create();
  }
  Ref<TIniFile> joined = TIniFile::Create();
  int64_t itemBase = 0, timeBase = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : Text.size();
    Ref<TIniFile> part = LoadPart(Text, starts[i] + size_t(kCompositeGUIDLength), end, linesLeft, refusal);
    // A refusal rejects the whole text, while a part that merely does not parse is skipped and
    // leaves both bases alone, so the next part takes its place.
    if (!refusal.empty()) return nullptr;
    if (part) JoinPart(joined.Get(), part.Get(), itemBase, timeBase);
  }
  return joined;
}

// This is the counterpart of ReadEnvelopes: FadeCount also covers envelopes without points, which
// leave no section of their own. A point with a negative volume would end its envelope when read
// back.
void WriteEnvelopes(TIniFile* Doc, const String& Section, const String& Owner, TVolumeParamsList* Envelopes) {
  Doc->WriteInteger(Section, u"FadeCount", Envelopes->Count());
  for (int32_t e = 0; e < Envelopes->Count(); ++e) {
    TVolumeParams* envelope = Envelopes->List(e);
    for (int32_t p = 0; p < envelope->PointCount(); ++p) {
      const String name = VolSectionName(Owner, e, p);
      Doc->WriteInteger(name, u"0", envelope->Point(p)->Time);
      Doc->WriteInteger(name, u"1", envelope->Point(p)->Volume);
    }
  }
}

}  // namespace

bool IsCompositeDescription(const String& Text) {
  return Text.size() >= size_t(kCompositeGUIDLength) && Text.compare(0, size_t(kCompositeGUIDLength), kGUIDText) == 0;
}

// ---------------------------------------------------------------------------
// TVolumeParams, TVolumeParamsList

TVolumeItem* TVolumeParams::AddPoint(int32_t Time, int32_t Volume) {
  // Points are appended in call order and not sorted. The reference passes to the list, so the
  // caller may change the returned point but must not free it.
  Ref<TVolumeItem> point = New<TVolumeItem>();
  point->Time = Time;
  point->Volume = Volume;
  if (!Points) Points = New<TList>();
  Points->Add(point.Get());
  return static_cast<TVolumeItem*>(point.Detach());
}

void TVolumeParams::Dispose() {
  // The points must be released before the list goes, because it holds the references detached in
  // AddPoint.
  if (Points) Points->FreeItems();
  Points = nullptr;
  TRefObject::Dispose();
}

TVolumeParamsList::TVolumeParamsList() : Lists(New<TList>()) {}

TVolumeParams* TVolumeParamsList::Add() {
  Ref<TVolumeParams> list = New<TVolumeParams>();
  Lists->Add(list.Get());
  return list.Detach();
}

void TVolumeParamsList::Dispose() {
  if (Lists) Lists->FreeItems();
  Lists = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TCompositeItem

TCompositeItem::TCompositeItem() : Envelopes(New<TVolumeParamsList>()) {}

TVolumeParams* TCompositeItem::AddEnvelope() { return Envelopes->Add(); }

// The text is a comma-separated list of position:volume pairs, the position in samples at 44100
// per second from the start of the file and the volume with 65536 as unchanged. Points get ms from
// the item's start and thousandths: 44100:32768 with ABeginTime 200 becomes time 800 and volume
// 500. Duration must be set before the call, as it ends the envelope.
void TCompositeItem::ParseVolumeText(const String& Text, int32_t ABeginTime) {
  if (Text.empty()) return;
  TVolumeParams* envelope = nullptr;
  int64_t prevTime = 0, prevVolume = 0;
  size_t at = 0;
  for (;;) {
    const size_t comma = std::min(Text.find(u',', at), Text.size());
    const String pair = Text.substr(at, comma - at);
    const size_t colon = std::min(pair.find(u':'), pair.size());
    TByteString pos, vol;
    WideToByteString(pos, pair, 1, int32_t(colon));
    // In characters counted from 1 the colon is at colon + 1, so the volume begins at colon + 2.
    if (colon < pair.size()) WideToByteString(vol, pair, int32_t(colon + 2), kByteStrAll);
    const double samples = double(ByteStrToInt64Def(pos, 0));
    const double units = double(ByteStrToInt64Def(vol, 0));
    int64_t time = int64_t(RoundToInt(samples / 44100.0 * 1000.0)) - ABeginTime;
    const int64_t volume = RoundToInt(units / 65536.0 * 1000.0);
    // Times must rise strictly: a pair that is equal or earlier is moved to 1 ms after its
    // predecessor, which also keeps the divisor below from being 0.
    if (envelope && time <= prevTime) time = prevTime + 1;
    if (time >= Duration) {
      // The envelope ends at Duration, its volume taken on the line from
      // the previous point to this one.
      int64_t last = volume;
      // From 500 at 800 ms to 1000 at 1200 ms, a Duration of 1000 gives 500 + 500 × 200 / 400 =
      // 750. If the very first point already lies at or past Duration, there is no line to follow
      // and its own volume is used.
      if (envelope && time != prevTime)
        last = RoundToInt(double(prevVolume) +
                          double(volume - prevVolume) * double(int64_t(Duration) - prevTime) / double(time - prevTime));
      if (!envelope) envelope = AddEnvelope();
      envelope->AddPoint(Duration, SaturateInt64(last));
      // Pairs after the one that reached Duration are not read.
      return;
    }
    if (!envelope) envelope = AddEnvelope();
    envelope->AddPoint(SaturateInt64(time), SaturateInt64(volume));
    prevTime = time;
    prevVolume = volume;
    if (comma >= Text.size()) return;
    at = comma + 1;
  }
}

void TCompositeItem::Dispose() {
  Envelopes = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TCompositeParams

TCompositeParams::TCompositeParams() : Items(New<TList>()) {}

Ref<TCompositeItem> TCompositeParams::CreateItem() { return New<TCompositeItem>(); }

// The list itself is kept for reuse, but every item pointer handed out earlier is invalid
// afterwards.
void TCompositeParams::Clear() {
  Items->FreeItems();
  Duration = 0;
  MainVolume = nullptr;
}

// Only the name and the place are set here. The caller fills in BeginTime, Duration and the
// envelopes.
TCompositeItem* TCompositeParams::AddItem(const String& FileName, int32_t TimeLine) {
  Ref<TCompositeItem> item = CreateItem();
  item->FileName = FileName;
  item->TimeLine = TimeLine;
  Items->Add(item.Get());
  return item.Detach();
}

void TCompositeParams::RemoveItem(TCompositeItem* Item) {
  // The item is freed only if it was in the list, so one that belongs elsewhere is left alone.
  if (Items->Remove(Item) >= 0) Free(Item);
}

// Text is empty after any failure, including an exception while the document is built or saved.
void TCompositeParams::Write(String& Text) {
  Text.clear();
  try {
    Ref<TIniFile> doc = TIniFile::Create();
    doc->WriteInteger(u"Main", u"Duration", Duration);
    for (int32_t i = 0; i < ItemCount(); ++i) {
      TCompositeItem* item = Item(i);
      const String name = NumText(i);
      doc->WriteString(name, u"FileName", item->FileName);
      doc->WriteInteger(name, u"TimeLine", item->TimeLine);
      doc->WriteInteger(name, u"BeginTime", item->BeginTime);
      doc->WriteInteger(name, u"Duration", item->Duration);
      // The section number also serves as the owner in the point names, which is how Read finds an
      // item's points again.
      WriteEnvelopes(doc.Get(), name, name, item->Envelopes.Get());
    }
    if (MainVolume && MainVolume->Count() > 0)
      WriteEnvelopes(doc.Get(), u"MainVolume", u"MainVolume", MainVolume.Get());
    TByteString value;
    if (!doc->SaveToValueText(value)) return;
    Text = kGUIDText + Utf8ToWideReplacing(value.Bytes());
  } catch (const Exception&) {
    Text.clear();
  }
}

bool TCompositeParams::Read(const String& Text) {
  // The old content is gone even when the text turns out not to be a description.
  Clear();
  if (!IsCompositeDescription(Text)) return false;
  Ref<TIniFile> doc = JoinParts(Text);
  if (!doc) return false;
  Duration = doc->ReadInteger(u"Main", u"Duration", 0);
  // The items draw on the budget first, in order, and the main volume gets what is left.
  int64_t budget = kMaxCompositeEnvelopes;
  const TEnvelopeIndex index = IndexEnvelopes(doc.Get());
  for (int32_t i = 0;; ++i) {
    const String name = NumText(i);
    TIniSection* section = doc->FindSection(name);
    const String fileName = ReadString(section, u"FileName", u"");
    // The first missing number or empty file name ends the list, so sections after a gap are not
    // read.
    if (fileName.empty()) break;
    Ref<TCompositeItem> item = CreateItem();
    item->FileName = fileName;
    item->TimeLine = GetInteger(FindItem(section, u"TimeLine"), 0);
    item->BeginTime = GetInteger(FindItem(section, u"BeginTime"), 0);
    item->Duration = GetInteger(FindItem(section, u"Duration"), 0);
    // An item whose envelopes are refused is dropped and ends the reading, but the items before it
    // stay and can still make the result true.
    if (!ReadEnvelopes(doc.Get(), index, section, name, item->Envelopes.Get(), budget)) break;
    Items->Add(item.Detach());
  }
  if (TIniSection* main = doc->FindSection(u"MainVolume")) {
    MainVolume = New<TVolumeParamsList>();
    // A refused main volume does not fail the reading: it stays as a list without envelopes.
    if (!ReadEnvelopes(doc.Get(), index, main, u"MainVolume", MainVolume.Get(), budget)) MainVolume->Lists->FreeItems();
  }
  // On false, the duration and items read so far may still be present, so the result has to be
  // checked before they are used.
  return Duration > 0 && ItemCount() > 0;
}

void TCompositeParams::Dispose() {
  // Items is nil only after disposal; until then the other methods use it without a check.
  if (Items) Items->FreeItems();
  Items = nullptr;
  MainVolume = nullptr;
  TRefObject::Dispose();
}
