/*
 * Turns a styles text into the colours, fonts and box pictures that controls draw with. A store
 * parses the text and settles the two end colours of its palette before it mixes others from them.
 * A style name leads to a section, a state name to an object there or in a fallback, and that
 * object with a scale to one cached state, whose generator hands out views by size.
 * InitControlStyles has to run before the first style lookup, because the section found for a name
 * is cached.
 */
#include "ui/styles/kvControlStyles.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "foundation/files/kvFileUtils.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvLists.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "foundation/strings/kvByteString.h"
#include "foundation/strings/kvUTF8.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/text/kvTextServices.h"
#include "ui/styles/kvVectorIcons.h"

TStyleSectionHook StyleSectionHook = nullptr;

namespace {

// Palette names followed in one colour text before it gives the default.
constexpr int32_t kMaxPaletteLookups = 16;
// The scale key of 1.0.
constexpr int32_t kUnitScaleKey = INT32_MIN;

const char* const kBuiltInLines[] = {
#include "ui/styles/kvControlStylesText.inc"
};

TFColor ToFColor(TFColorA C) { return TFColor{C.B, C.G, C.R}; }

TByteString Utf8Of(const String& S) {
  TByteString B;
  WideToByteString(B, S);
  return B;
}

// Scales match to a hundredth, so 1.25 and 1.251 both give 125 and share the state built for
// whichever came first. Exactly 1.0 has its own key, apart from the 100 that 1.001 gives. Scale 0
// gives 0, the key of unbuilt states.
int32_t ScaleKeyOf(float Scale) {
  if (Scale == 1.0f) return kUnitScaleKey;
  return RoundToInt(double(Scale * 100.0f));
}

// The object an alias value names: with "." a path from the document root
// (section first, then objects), without one an object of "default".
TIniObject* ResolveAlias(TStylesStore* Store, const String& Value) {
  const size_t Dot = Value.find(u'.');
  if (Dot == String::npos) return FindObject(Store->DefaultSection, Value);
  TIniList* List = Store->Ini->FindSection(Value.substr(0, Dot));
  TIniObject* Obj = nullptr;
  size_t From = Dot + 1;
  while (List) {
    // For "btn.hot" the section is "btn", and the piece "hot" ends at the text's size because no
    // further dot is found. A longer path steps into the object just found; a missing piece gives
    // null.
    const size_t Next = std::min(Value.find(u'.', From), Value.size());
    Obj = FindObject(List, Value.substr(From, Next - From));
    if (!Obj || Next >= Value.size()) break;
    List = Obj;
    From = Next + 1;
  }
  return List ? Obj : nullptr;
}

TIniSection* LightButtonSections(TStylesStore* Store, const String& Name) {
  if (Store->IsDark || (Name != u"btn" && Name != u"spdbtn")) return nullptr;
  return Store->Ini->FindSection(u"light_" + Name);
}

}  // namespace

// ---------------------------------------------------------------------------
// TStyleState

TFColorA TStyleState::ReadColor(const String& Key, TFColorA Default) {
  return Store->ParseColor(GetBytes(FindItem(Obj, Key)), Default);
}

// FrameColor first serves as the text colour for the font, and only then is "framecolor" read with
// it as the default. A state without "framecolor" thus gets a frame in its text colour; reading it
// earlier would colour the text instead.
void TStyleState::Load() {
  FrameColor = ReadColor(u"color", Store->DefColor);
  Fone = ReadColor(u"fone", Store->DefFone);
  Font = Store->Font;
  Font.Color = ToFColor(FrameColor);
  Font.BkColor = ToFColor(Fone);
  Font.BkTransparent = 1;
  FrameColor = ReadColor(u"framecolor", FrameColor);
  Kind = 0;
  const TByteString Typ = GetBytes(FindItem(Obj, u"typ"));
  if (!Typ.IsEmpty()) {
    if (ByteStrCompareTextRange(TByteString(std::string_view("box")), Typ, 0, int32_t(Typ.Length())) == 0)
      Kind = 0;
    else if (ByteStrCompareTextRange(TByteString(std::string_view("9patch")), Typ, 0, int32_t(Typ.Length())) == 0)
      Kind = 1;
  }
}

void TStyleState::Build() {
  KvAssertMsg(Scale > 0, "TStyleState.Scale=0");
  // Both kinds are drawn as boxes.
  Ref<TBoxGenerator> G = New<TBoxGenerator>();
  G->Scale = Scale;
  G->Fone = Fone;
  G->FrameColor = FrameColor;
  G->Frame = float(GetFloat(FindItem(Obj, u"frame"), 0));
  G->Round = float(GetFloat(FindItem(Obj, u"round"), 0));
  Generator = G;
}

// A state made at scale 0 has no generator, and building it here trips the assertion;
// GetStyleState with a real scale has to adopt it first.
Ref<TStageView> TStyleState::GetView(int32_t W, int32_t H) {
  if (!Generator) Build();
  return Generator->GetView(W, H);
}

// Comparing pointers is enough, because the generator returns the same view for the same size
// while View keeps that view alive.
bool TStyleState::UpdateView(TStyleState* State, Ref<TStageView>& View, int32_t W, int32_t H) {
  if (State) {
    Ref<TStageView> V = State->GetView(W, H);
    if (V == View) return false;
    View = std::move(V);
    return true;
  }
  if (!View) return false;
  View = nullptr;
  return true;
}

// ---------------------------------------------------------------------------
// TStyleItem

TList* TStyleItem::GetList() {
  if (!List) List = New<TList>();
  return List.Get();
}

TStyleState* TStyleItem::GetState(const String& StateName, float Scale) {
  return Store->GetStyleState(Section, StateName, Scale);
}

void TStyleItem::Dispose() {
  if (List) List->FreeItems();
  List = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TStylesStore

Ref<TStylesStore> TStylesStore::Create(TStream* Stream, const String& PaletteName) {
  Ref<TStylesStore> S = New<TStylesStore>();
  S->Ini = TIniFile::Create();
  S->Ini->LoadFromStream(Stream);
  S->Palette = S->Ini->ForceSection(PaletteName);
  S->DefaultSection = S->Ini->ForceSection(u"default");
  S->DefObject = FindObject(S->DefaultSection, u"def");
  if (!S->DefObject) S->DefObject = TIniObject::Create(S->DefaultSection, u"def", u"").Get();
  if (FontUtils) FontUtils->GetDefaultFont(S->Font);
  S->Font.BkTransparent = 1;
  // Both ends have to be known before the defaults and Ramp below, since ColorByFactor mixes
  // between them.
  S->MinColor = S->ReadColor(u"min", TFColorA{255, 255, 255, 255});
  S->MaxColor = S->ReadColor(u"max", TFColorA{0, 0, 0, 255});
  S->DefFone = S->ParseColor(GetBytes(FindItem(S->DefObject, u"fone")), S->MinColor);
  S->DefColor = S->ParseColor(GetBytes(FindItem(S->DefObject, u"color")), S->MaxColor);
  // The background end decides: a colour of (40, 40, 40) averages 40 and makes the store dark,
  // white averages 255.
  S->IsDark = (int32_t(S->MinColor.B) + S->MinColor.G + S->MinColor.R) / 3 < 128;
  for (int32_t I = 0; I < 256; ++I) S->Ramp[size_t(I)] = S->ColorByFactor(float(I) * (1.0f / 255.0f));
  return S;
}

void TStylesStore::Dispose() {
  Items.Clear();
  FirstItem = nullptr;
  FStateIndex.clear();
  States.clear();
  Icon = nullptr;
  // Released after the items, states and index, which keep bare pointers to its sections and
  // objects.
  Ini = nullptr;
  TRefObject::Dispose();
}

// With Min 255, Max 0 and F 0.25 a channel moves by -63.75, rounded to -64, and gives 191. Factors
// outside 0..1 run past the ends and are clamped.
TFColorA TStylesStore::ColorByFactor(float F) {
  auto Channel = [F](uint8_t Min, uint8_t Max) {
    const float D = float(int32_t(Max) - int32_t(Min)) * F;
    return uint8_t(std::clamp<int64_t>(int64_t(Min) + RoundToInt(double(D)), 0, 255));
  };
  return TFColorA{Channel(MinColor.B, MaxColor.B), Channel(MinColor.G, MaxColor.G), Channel(MinColor.R, MaxColor.R),
                  Channel(MinColor.A, MaxColor.A)};
}

TFColorA TStylesStore::ParseColor(const TByteString& Text, TFColorA Default) {
  return ParseColorDepth(Text, Default, 0);
}

// Follows a palette name by calling itself with Depth + 1, so names that lead back to each other
// end at Default instead of recursing without end. An unknown name gives Default too.
TFColorA TStylesStore::ParseColorDepth(const TByteString& Text, TFColorA Default, int32_t Depth) {
  if (Text.IsEmpty()) return Default;
  const std::string_view V = Text.View();
  const char C = V[0];
  if (C == '#') return ParseColorA(Text, Default);
  if (C == '-' || (C >= '0' && C <= '9')) {
    // The longest prefix "-digits.digits"; what follows is ignored.
    size_t End = C == '-' ? 1 : 0;
    while (End < V.size() && V[End] >= '0' && V[End] <= '9') ++End;
    if (End < V.size() && V[End] == '.') {
      size_t Frac = End + 1;
      while (Frac < V.size() && V[Frac] >= '0' && V[Frac] <= '9') ++Frac;
      if (Frac > End + 1) End = Frac;
    }
    double F = 0;
    // from_chars expects a point whatever the locale. A lone "-" fails to parse and counts as 0,
    // which is MinColor.
    const auto R = std::from_chars(V.data(), V.data() + End, F);
    if (R.ec != std::errc()) F = 0;
    return ColorByFactor(float(F));
  }
  if (Depth >= kMaxPaletteLookups) return Default;
  TIniItem* Item = FindItemBytes(Palette, Text, 0, int32_t(Text.Length()));
  if (!Item) return Default;
  return ParseColorDepth(GetBytes(Item), Default, Depth + 1);
}

TFColorA TStylesStore::ReadColor(const String& Key, TFColorA Default) {
  if (Key.empty()) return Default;
  if (TIniItem* Item = FindItem(Palette, Key)) return ParseColor(GetBytes(Item), Default);
  return ParseColor(Utf8Of(Key), Default);
}

TIniList* TStylesStore::FindStyleSection(const String& Name) {
  if (StyleSectionHook)
    if (TIniSection* S = StyleSectionHook(this, Name)) return S;
  if (!Name.empty())
    if (TIniSection* S = Ini->FindSection(Name)) return S;
  return DefaultSection;
}

// An unknown name gets an item too, with "default" as its section. The section is settled once, so
// a hook set later does not change an existing item.
TStyleItem* TStylesStore::GetStyleItem(const String& Name) {
  if (auto* Found = static_cast<TStyleItem*>(Items.Get(Name, true))) return Found;
  Ref<TStyleItem> I = New<TStyleItem>();
  I->Store = this;
  I->Name = Utf8Of(Name);
  I->Section = FindStyleSection(Name);
  I->Next = FirstItem;
  FirstItem = I.Get();
  // Copied out first because Detach empties I, and the order in which the arguments of Add are
  // evaluated is not fixed.
  const TByteString Key = I->Name;
  Items.Add(Key, I.Detach());
  return FirstItem;
}

TStyleState* TStylesStore::GetState(const String& SectionName, const String& StateName, float Scale) {
  return GetStyleState(FindStyleSection(SectionName), StateName, Scale);
}

// An alias key hides an object of the same name. An alias without a target gives null, which sends
// GetStyleState on to "default".
TIniObject* TStylesStore::FindState(TIniList* Section, const String& StateName) {
  if (!Section) return nullptr;
  if (TIniItem* Alias = FindItem(Section, StateName)) return ResolveAlias(this, GetString(Alias));
  return FindObject(Section, StateName);
}

// States are cached by the object found, not by the name asked for, so names that fall back to the
// same object share one state.
TStyleState* TStylesStore::GetStyleState(TIniList* Section, const String& StateName, float Scale) {
  TIniObject* Obj = FindState(Section, StateName);
  if (!Obj) Obj = FindState(DefaultSection, StateName);
  if (!Obj) Obj = DefObject;
  const int32_t Key = ScaleKeyOf(Scale);
  if (auto It = FStateIndex.find({Obj, Key}); It != FStateIndex.end()) return States[size_t(It->second)].Get();
  // A state made before it could be built is adopted by the first request
  // with a scale.
  const bool LookedAtUnbuilt = Scale > 0;
  if (LookedAtUnbuilt)
    if (auto It = FStateIndex.find({Obj, 0}); It != FStateIndex.end()) {
      TStyleState* S = States[size_t(It->second)].Get();
      // Key 0 can also lead to a state that already has a scale, which must keep it. For example,
      // a request at 0 makes state 0, one at 1.25 adopts it, and one at 1.5 finds it taken, makes
      // state 1 and moves key 0 there.
      if (S->Scale == 0) {
        S->Scale = Scale;
        S->Build();
        FStateIndex[{Obj, Key}] = It->second;
        return S;
      }
    }
  Ref<TStyleState> S = New<TStyleState>();
  S->Store = this;
  S->Scale = Scale;
  S->Obj = Obj;
  S->Load();
  if (Scale > 0) S->Build();
  const int32_t Index = int32_t(States.size());
  States.push_back(S);
  FStateIndex[{Obj, Key}] = Index;
  if (LookedAtUnbuilt) FStateIndex[{Obj, 0}] = Index;
  return S.Get();
}

Ref<TImage> TStylesStore::DrawIcon(const String& Name, int32_t W, int32_t H, TFColorA Default, int32_t Angle) {
  TIniObject* Obj = FindObject(Ini->FindSection(u"icons"), Name);
  if (!Obj) return nullptr;
  if (!Icon) {
    Icon = TVectorIcon::Create();
    Icon->Resolver = TIconColorResolver::Of<&TStylesStore::ResolveIconColor>(this);
  }
  // One icon object serves every call and is loaded anew each time, so Load and Render have to
  // stay together.
  if (!Icon->Load(Obj)) return nullptr;
  return Icon->Render(W, H, Default, Angle);
}

// ---------------------------------------------------------------------------
// The process-wide stores

const TByteString& BuiltInStylesText() {
  static const TByteString Text = [] {
    std::string S;
    for (const char* Line : kBuiltInLines) {
      S += Line;
      S += "\r\n";
    }
    return TByteString(std::string_view(S));
  }();
  return Text;
}

Ref<TStylesStore> LoadStylesStore(bool Dark) {
  Ref<TStream> Stream;
  for (const char16_t* Candidate : {u"styles.txt", u"%KVROOT%\\Src\\Composite\\Controls\\styles.txt"}) {
    const String Path = ExpandAppPath(Candidate);
    if (!FileExists(Path)) continue;
    Stream = kvStream::ReadFile(Path);
    if (Stream) break;
  }
  if (!Stream) Stream = TStringStream::Create(BuiltInStylesText());
  return TStylesStore::Create(Stream.Get(), Dark ? u"darkcolors" : u"lightcolors");
}

TStylesStore* GetStylesStore(bool Dark) {
  // Both stores live to the end of the process.
  static TStylesStore* Stores[2] = {nullptr, nullptr};
  TStylesStore*& S = Stores[Dark ? 1 : 0];
  // Detach gives up the counted reference without releasing it, so the pointer stays valid for
  // callers that do not count it.
  if (!S) S = LoadStylesStore(Dark).Detach();
  KvAssertMsg(S != nullptr, "\"styles.txt\" not found!");
  return S;
}

void InitControlStyles() { StyleSectionHook = &LightButtonSections; }
