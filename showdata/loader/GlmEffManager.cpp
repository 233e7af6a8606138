/*
 * Answers what effect, time, check state and variant a slide or a definition has, reading and
 * editing an ini tree in place. A TEffectProp is a view of one ini object; a slide reference finds
 * its definition by name through the manager whenever it needs it. The manager builds views on
 * demand, caches them, and supplies built-in definitions for three standard names. Views point
 * back at the manager, and the manager at the ini file, without counting, so those must outlive
 * their users.
 */
#include "showdata/loader/GlmEffManager.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvCaseFolding.h"

namespace {

// The order matters: a position here is also the place in StdProps, and StandardProp gives
// position 2 its own group.
const char16_t* const kStdNames[3] = {u"default", u"defowntime", u"quick"};

bool Same(const String& A, const String& B) { return SameTextFolded(A, B); }

int32_t StdNameIndex(const String& Name) {
  for (int32_t i = 0; i < 3; ++i)
    if (Same(Name, kStdNames[i])) return i;
  return -1;
}

// An empty text gives no parts, but empty parts within a text are kept: "a,,b" gives three and
// "a," gives two, the last one empty.
std::vector<String> SplitComma(const String& S) {
  std::vector<String> r;
  if (S.empty()) return r;
  size_t p = 0;
  for (;;) {
    const size_t q = S.find(u',', p);
    r.push_back(S.substr(p, q == String::npos ? String::npos : q - p));
    if (q == String::npos) break;
    p = q + 1;
  }
  return r;
}

String Lower(const String& S) {
  String r = S;
  for (auto& c : r)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return r;
}

int32_t ChildCount(TIniList* List) {
  int32_t n = 0;
  if (List)
    for (TIniObject* o = List->FirstObject(); o; o = List->NextObject(o)) ++n;
  return n;
}

TIniObject* ChildAt(TIniList* List, int32_t Index) {
  int32_t n = 0;
  if (List)
    for (TIniObject* o = List->FirstObject(); o; o = List->NextObject(o), ++n)
      if (n == Index) return o;
  return nullptr;
}

}  // namespace

// The first character sets what the rest is searched for: "110" starts with '1' and meets a '0',
// giving 1; "111" gives 2 and "000" gives 0.
int32_t CheckStringState(const String& S) {
  if (S.empty()) return 0;
  const bool first = S[0] == u'1';
  for (size_t i = 1; i < S.size(); ++i)
    if (first ? S[i] == u'0' : S[i] == u'1') return 1;
  return first ? 2 : 0;
}

// ---- TEffectProp -----------------------------------------------------------

Ref<TEffectProp> TEffectProp::Create(TIniObject* Obj, TGLMEffectManager* Manager) {
  Ref<TEffectProp> P = New<TEffectProp>();
  P->Obj = Ref<TIniObject>(Obj);
  P->Manager = Manager;
  // Manager must be set by now, since a slide reference looks up its definition while reading its
  // keys.
  P->ReadKeyList();
  return P;
}

void TEffectProp::ReadKeyList() {
  KeyList.clear();
  if (IsSlideRef()) {
    TEffectProp* D = Definition();
    if (D) KeyList = D->KeyList;
    else KeyList.push_back(u"checked");
  } else {
    KeyList = SplitComma(GetString(::FindItem(Obj.Get(), u"key")));
  }
}

// The object's type is read on the first call and remembered in Kind; Rename sets Kind back to 0
// to have it read again.
bool TEffectProp::IsSlideRef() {
  if (Kind == 0) Kind = Same(GetString(Obj.Get()), u"AnEffect") ? 1 : -1;
  return Kind == 1;
}

// An unknown name gives index -1, for which GetProp answers null. Only objects in the tree are
// searched, so a slide naming "default" has no definition unless the tree holds one of that name.
TEffectProp* TEffectProp::Definition() {
  if (!IsSlideRef()) return this;
  return Manager->GetProp(Manager->FindPropIndex(RefName()));
}

String TEffectProp::RefName() {
  if (IsSlideRef()) return Lower(GetString(::FindItem(Obj.Get(), u"ref")));
  return Lower(Obj->GetName());
}

TIniItem* TEffectProp::FindItem(const String& Key, bool Create) {
  TIniList* Where = Obj.Get();
  // Definitions share one effect time, kept in the object that owns them, so their "time" is
  // looked up there.
  if (!IsSlideRef() && Same(Key, u"time")) Where = Obj->Owner;
  if (!Where) return nullptr;
  return Create ? ForceItem(Where, Key) : ::FindItem(Where, Key);
}

String TEffectProp::EffectType() {
  if (!IsSlideRef()) return GetString(Obj.Get());
  if (TEffectProp* D = Definition()) return D->EffectType();
  return GetString(::FindItem(Obj.Get(), u"ref"));
}

int32_t TEffectProp::StdIdx() {
  if (!IsSlideRef()) return GetInteger(::FindItem(Obj.Get(), u"stdidx"), -1);
  if (TEffectProp* D = Definition()) return D->StdIdx();
  // Without a definition the name alone decides. These numbers are not positions in kStdNames:
  // "quick" is 3 here and 2 there, and 2 here means any other name.
  const String name = RefName();
  if (name == u"default") return 0;
  if (name == u"defowntime") return 1;
  if (name == u"quick") return 3;
  return 2;
}

double TEffectProp::GetTime() {
  if (!IsSlideRef()) return GetInteger(FindItem(u"time", false), Manager->MainTime());
  const String name = RefName();
  if (name == u"default") return Manager->AnyChecked() ? Manager->MainTime() : 0;
  if (name == u"quick") return 0;
  if (name == u"defowntime") {
    if (!Manager->AnyChecked()) return 0;
    TIniItem* T = ::FindItem(Obj.Get(), u"time");
    if (!T) {
      const int32_t main = Manager->MainTime();
      // The first question fixes the slide's own time by writing the main time into the ini, so a
      // later change of the main time no longer moves this slide.
      SetInteger(ForceItem(Obj.Get(), u"time"), main);
      return main;
    }
    return GetInteger(T, 0);
  }
  return GetInteger(::FindItem(Obj.Get(), u"time"), 0);
}

// A slide's value is looked for in its own object, then in its definition, or without a definition
// in Main's effect object. The caption is the exception: it comes from the definition alone, even
// if the slide's object has one.
String TEffectProp::GetValue(const String& Key) {
  if (!IsSlideRef()) {
    if (Same(Key, u"time")) {
      if (RefName() == u"defowntime") return Manager->MainTimeText();
      return GetString(FindItem(Key, false));
    }
    return GetString(::FindItem(Obj.Get(), Key));
  }
  TEffectProp* D = Definition();
  if (Same(Key, u"caption")) return D ? D->GetValue(Key) : String();
  if (TIniItem* I = ::FindItem(Obj.Get(), Key)) return GetString(I);
  if (D) return D->GetValue(Key);
  return GetString(::FindItem(Manager->MainEffect(), Key));
}

// The weakest key wins: one key with no '1' makes the whole 0 at once, and a mixed one lowers it
// to 1, so "11" with "10" gives 1 and "11" with "00" gives 0. With no keys at all the "checked"
// flag decides, and only 2 or 0 can result.
int32_t TEffectProp::CheckState() {
  TEffectProp* D = IsSlideRef() ? Definition() : this;
  const std::vector<String>& keys = D ? D->KeyList : KeyList;
  TIniList* Where = D ? D->Obj.Get() : Obj.Get();
  if (keys.empty()) return GetBool(::FindItem(Where, u"checked"), false) ? 2 : 0;
  int32_t r = 2;
  for (const String& k : keys) {
    const int32_t s = CheckStringState(GetString(::FindItem(Where, k)));
    if (s == 0) return 0;
    if (s == 1) r = 1;
  }
  return r;
}

std::vector<String> TEffectProp::SectionFields() {
  if (IsSlideRef()) {
    TEffectProp* D = Definition();
    return D ? D->SectionFields() : std::vector<String>();
  }
  if (!Same(EffectType(), u"custom")) return {};
  TIniItem* F = ::FindItem(Obj.Get(), u"sectionfield");
  if (!F || Same(GetString(F), u"checked")) return {};
  return SplitComma(GetString(F));
}

// Each field's check string offers as many choices as it has characters, and the variants are
// their combinations: "101" and "11" give 3 * 2 = 6. No fields give 1, and an empty check string
// gives 0.
int32_t TEffectProp::VariantCount() {
  if (!Same(EffectType(), u"custom")) return 0;
  TEffectProp* D = Definition();
  if (!D) return 0;
  int64_t n = 1;
  for (const String& f : SectionFields()) {
    if (f.empty()) continue;
    TIniItem* I = ::FindItem(D->Obj.Get(), f);
    if (!I) continue;
    n *= int64_t(GetString(I).size());
    if (n > INT32_MAX) return INT32_MAX;
  }
  return int32_t(n);
}

// Index is taken apart like a number with mixed digits, the last field being the lowest. With
// "101" and "11", index 5 gives 5 % 2 = 1 and then 2 % 3 = 2, both '1', so it is checked; index 3
// gives 1 and 1, and the '0' in "101" leaves it unchecked.
bool TEffectProp::IsVariantChecked(int32_t Index) {
  if (!Same(EffectType(), u"custom") || Index < 0 || Index >= VariantCount()) return false;
  TEffectProp* D = Definition();
  const std::vector<String> fields = SectionFields();
  if (fields.size() <= 1 && (fields.empty() || fields[0].empty()))
    return IsSlideRef() ? true : CheckState() != 0;
  bool r = true;
  for (size_t i = fields.size(); i-- > 0;) {
    if (fields[i].empty()) continue;
    TIniItem* I = ::FindItem(D->Obj.Get(), fields[i]);
    if (!I) {
      r = Index == 0;
      continue;
    }
    const String s = GetString(I);
    if (s.empty()) return false;
    const int32_t digit = Index % int32_t(s.size());
    Index /= int32_t(s.size());
    r = r && s[size_t(digit)] == u'1';
  }
  return r;
}

// Splits Index as IsVariantChecked does and spells each digit as a string with a single '1'. With
// check strings of 3 and 2 characters, index 3 becomes "010" and "01", so the item is
// "slide_010_01".
TIniItem* TEffectProp::GetVariantItem(int32_t Index) {
  TEffectProp* D = Definition();
  if (!D) return nullptr;
  if (D != this) return D->GetVariantItem(Index);
  const std::vector<String> fields = SectionFields();
  if (fields.empty() || fields[0].empty()) {
    if (Index != 0) return nullptr;
    TIniItem* I = ::FindItem(Obj.Get(), u"slide_1");
    if (!I) {
      // The only variant of a definition without fields is made on demand and points at a section
      // named after the definition; for definitions with fields a missing item stays missing.
      I = ForceItem(Obj.Get(), u"slide_1");
      SetString(I, RefName());
    }
    return I;
  }
  if (Index < 0) return nullptr;
  std::vector<String> parts(fields.size());
  for (size_t i = fields.size(); i-- > 0;) {
    TIniItem* I = ::FindItem(Obj.Get(), fields[i]);
    if (!I) return nullptr;
    const String s = GetString(I);
    // An empty string has no digit to pick, and the remainder below would divide by zero.
    if (s.empty()) return nullptr;
    const int32_t digit = Index % int32_t(s.size());
    Index /= int32_t(s.size());
    parts[i] = String(s.size(), u'0');
    parts[i][size_t(digit)] = u'1';
  }
  String name = u"slide";
  for (const String& p : parts) name += u"_" + p;
  return ::FindItem(Obj.Get(), name);
}

TIniSection* TEffectProp::GetVariantSection(int32_t Index, bool Create) {
  TIniItem* I = GetVariantItem(Index);
  if (!I) return nullptr;
  return GetEffectSection(GetString(I), Create);
}

TIniSection* TEffectProp::GetEffectSection(const String& Name, bool Create) {
  TIniFile* Ini = Manager->Ini;
  const String s = u"effect_" + Name;
  return Create ? Ini->ForceSection(s) : Ini->FindSection(s);
}

Ref<TIniSection> TEffectProp::MakeEffectDescription(int32_t Index) {
  // Asking with Create puts the variant's section into the ini when it is absent; the additions
  // that follow go into the copy.
  TIniSection* S = GetVariantSection(Index, true);
  if (!S) return Ref<TIniSection>();
  Ref<TIniSection> Copy = TIniSection::Create(false);
  Copy->SetName(S->GetName());
  Copy->AddClones(S);
  // User properties that are not section fields go into the root object.
  TIniObject* Root = FindObjectOfType(Copy.Get(), u"Container", u"Root");
  if (!Root) Root = TIniObject::Create(Copy.Get(), u"Container", u"Root").Get();
  TEffectProp* D = Definition();
  if (D) {
    std::vector<String> fields = SplitComma(GetString(::FindItem(D->Obj.Get(), u"sectionfield")));
    const int32_t n = GetInteger(::FindItem(D->Obj.Get(), u"userprops"), 0);
    for (int32_t i = 1; i <= n; ++i) {
      // Properties are numbered from 1, and each description is a list of name:value parts split
      // at semicolons. The part named "id" gives the key: "type:int;id:Speed" yields "Speed".
      const String desc = GetString(FindItemN(D->Obj.Get(), u"prop", i));
      if (desc.empty()) continue;
      String key;
      for (const String& field : [&] {
             std::vector<String> r;
             size_t p = 0;
             for (;;) {
               const size_t q = desc.find(u';', p);
               r.push_back(desc.substr(p, q == String::npos ? String::npos : q - p));
               if (q == String::npos) break;
               p = q + 1;
             }
             return r;
           }()) {
        const size_t c = field.find(u':');
        if (c != String::npos && Same(field.substr(0, c), u"id")) {
          key = field.substr(c + 1);
          break;
        }
      }
      bool isField = false;
      for (const String& f : fields) isField = isField || Same(f, key);
      if (key.empty() || isField) continue;
      WriteString(Root, u"prop" + IntToStr(i), desc);
      WriteString(Root, key, D->GetValue(key));
    }
  }
  WriteBackground(Copy.Get());
  return Copy;
}

void TEffectProp::Assign(TEffectProp* Source, bool WithVariants) {
  if (!Source || Source == this) return;
  // Copied first because the variant items below are named from this definition's fields, which
  // have to be Source's by then.
  Obj->Assign(Source->Obj.Get());
  if (IsSlideRef() && Source->IsSlideRef()) {
    TEffectProp* D = Definition();
    KvAssert(D != nullptr);
    KeyList = D->KeyList;
  } else if (!IsSlideRef() && !Source->IsSlideRef()) {
    if (WithVariants) {
      const int32_t n = Source->VariantCount();
      for (int32_t i = 0; i < n; ++i) {
        if (!GetVariantItem(i)) break;
        TIniSection* from = Source->GetVariantSection(i, false);
        if (!from) continue;
        TIniSection* to = GetVariantSection(i, true);
        // Both may name one section: copying it onto itself would empty it.
        if (to && to != from) to->Assign(from);
      }
    }
    ReadKeyList();
  }
  if (!IsSlideRef()) Manager->Changed();
}

void TEffectProp::Rename(const String& Name, const String& Value) {
  if (IsSlideRef()) {
    // The definition is renamed before "ref" is rewritten; the other way round the lookup would
    // search for the new name and miss it.
    if (TEffectProp* D = Definition()) D->Rename(Name, Value);
    WriteString(Obj.Get(), u"ref", Name);
    return;
  }
  Obj->SetName(Name);
  SetString(Obj.Get(), Value);
  Kind = 0;
  if (!IsSlideRef()) Manager->Changed();
}

void TEffectProp::WriteBackground(TIniList* Section) {
  TEffectProp* D = Definition();
  TIniList* Src = D ? D->Obj.Get() : Obj.Get();
  auto copy = [&](const String& Key, const String& Default) {
    WriteString(Section, Key, ReadString(Src, Key, Default));
  };
  // Starts at "0" for every style; only style 4 overwrites it below, with the definition's value
  // or "3".
  WriteString(Section, u"CustomEffBg", u"0");
  switch (GetInteger(::FindItem(Src, u"bstyle"), 0)) {
    case 1:
      WriteString(Section, u"bstyle", u"1");
      copy(u"bcolor", u"0");
      break;
    case 2:
      WriteString(Section, u"bstyle", u"2");
      if (::FindItem(Src, u"bfn")) copy(u"bfn", String());
      copy(u"bsize", u"100");
      break;
    case 3:
      WriteString(Section, u"bstyle", u"3");
      copy(u"bcolor1", u"16711680");
      copy(u"bcolor2", u"0");
      copy(u"bcolorStyle", u"1");
      break;
    case 4:
      WriteString(Section, u"bstyle", u"4");
      copy(u"CustomEffBg", u"3");
      break;
    default:
      break;
  }
  copy(u"TransparentBg", u"0");
  WriteString(Section, u"CoverMode", u"1");
  WriteString(Section, u"opt_scr_width", IntToStr(Manager->GetWidth()));
  WriteString(Section, u"opt_scr_height", IntToStr(Manager->GetHeight()));
}

// ---- TGLMEffectManager -------------------------------------------------------

Ref<TGLMEffectManager> TGLMEffectManager::Create(TIniFile* Ini, int32_t Width, int32_t Height) {
  KvAssertMsg(Ini != nullptr, "There is no IniFile for EffectRuller");
  Ref<TGLMEffectManager> M = New<TGLMEffectManager>();
  M->Ini = Ini;
  M->Width = Width < 1 ? Ini->ReadInteger(u"Main", u"opt_scr_width", 1920) : Width;
  M->Height = Height < 1 ? Ini->ReadInteger(u"Main", u"opt_scr_height", 1080) : Height;
  return M;
}

// Asking may change the ini: the section and the object are made when absent, so even the lookups
// built on this can write.
TIniObject* TGLMEffectManager::MainEffect() {
  TIniSection* Main = Ini->ForceSection(u"Main");
  TIniObject* E = FindObjectOfType(Main, u"TheEffect", u"AnEffect");
  if (!E) {
    E = TIniObject::Create(Main, u"TheEffect", u"AnEffect").Get();
    SetInteger(ForceItem(E, u"time"), 2000);
  }
  return E;
}

int32_t TGLMEffectManager::MainTime() { return GetInteger(FindItem(MainEffect(), u"time"), 0); }

String TGLMEffectManager::MainTimeText() { return GetString(FindItem(MainEffect(), u"time")); }

int32_t TGLMEffectManager::PropCount() {
  TIniObject* M = MainEffect();
  int32_t n = ChildCount(M);
  for (const char16_t* s : kStdNames)
    if (FindPropIndex(s) < 0) ++n;
  return n;
}

// Indexes below the number of definitions are tree positions; the absent standard ones follow in
// the order of kStdNames. With four definitions, one called "quick", 4 is "default", 5 is
// "defowntime" and 6 is null. The pointer is borrowed from the cache, which may drop it.
TEffectProp* TGLMEffectManager::GetProp(int32_t Index) {
  if (Index < 0) return nullptr;
  TIniObject* M = MainEffect();
  const int32_t n = ChildCount(M);
  if (Index < n) {
    if (int32_t(DefCache.size()) <= Index) DefCache.resize(size_t(Index) + 1);
    Ref<TEffectProp>& P = DefCache[size_t(Index)];
    TIniObject* O = ChildAt(M, Index);
    // Positions move when objects are added or removed, so a cached view is kept only while it
    // still wraps the object at its place.
    if (!P || P->Obj.Get() != O) P = CreateProp(O);
    return P.Get();
  }
  int32_t k = n;
  for (const char16_t* s : kStdNames) {
    if (FindPropIndex(s) >= 0) continue;
    if (k == Index) return StandardProp(s);
    ++k;
  }
  return nullptr;
}

int32_t TGLMEffectManager::FindPropIndex(const String& Name) {
  TIniObject* M = MainEffect();
  int32_t i = 0;
  for (TIniObject* o = M->FirstObject(); o; o = M->NextObject(o), ++i)
    if (Same(o->GetName(), Name)) return i;
  return -1;
}

int32_t TGLMEffectManager::PropIndexOf(TEffectProp* Prop) { return Prop ? FindPropIndex(Prop->RefName()) : -1; }

TEffectProp* TGLMEffectManager::GetNamedProp(const String& Name) {
  if (TEffectProp* P = GetProp(FindPropIndex(Name))) return P;
  return StandardProp(Name);
}

TEffectProp* TGLMEffectManager::StandardProp(const String& Name) {
  const int32_t i = StdNameIndex(Name);
  if (i < 0) return nullptr;
  if (!StdProps[i]) {
    // Made with no parent, so it stays out of the project's tree; StdProps keeps its view until
    // disposal.
    Ref<TIniObject> O = TIniObject::Create(nullptr, kStdNames[i], kStdNames[i]);
    WriteString(O.Get(), u"caption", kStdNames[i]);
    WriteString(O.Get(), u"group", i == 2 ? u"GroupBasic" : u"GroupFromProjectOptions");
    WriteString(O.Get(), u"islocal", u"1");
    StdProps[i] = CreateProp(O.Get());
  }
  return StdProps[i].Get();
}

TEffectProp* TGLMEffectManager::GetSlideEffect(int32_t SlideIndex) {
  if (SlideIndex < 0 || SlideIndex >= SlidesCount()) return nullptr;
  if (int32_t(SlideCache.size()) <= SlideIndex) SlideCache.resize(size_t(SlideIndex) + 1);
  Ref<TEffectProp>& P = SlideCache[size_t(SlideIndex)];
  // A slide without a section gives null, which is tried again next time. Unlike in GetProp, a
  // cached view is not compared with the tree, so slides that change places need ClearCaches.
  if (!P) P = CreateSlideEffect(SlideIndex);
  return P.Get();
}

double TGLMEffectManager::GetEffectTime(int32_t SlideIndex) {
  if (SlideIndex < 0) return MainTime();
  TEffectProp* P = GetSlideEffect(SlideIndex);
  return P ? P->GetTime() : 0;
}

bool TGLMEffectManager::AnyChecked() {
  const int32_t n = PropCount();
  for (int32_t i = 0; i < n; ++i)
    if (TEffectProp* P = GetProp(i); P && P->CheckState() != 0) return true;
  return false;
}

int32_t TGLMEffectManager::SlidesCount() { return Ini->ReadInteger(u"Times", u"opt_slidescount", 0); }

Ref<TEffectProp> TGLMEffectManager::CreateSlideEffect(int32_t SlideIndex) {
  // Sections count from 1: index 0 is "Slide1".
  TIniSection* S = Ini->FindSection(u"Slide" + IntToStr(SlideIndex + 1));
  if (!S) return Ref<TEffectProp>();
  TIniObject* E = FindObjectOfType(S, u"TheEffect", u"AnEffect");
  if (!E) {
    E = TIniObject::Create(S, u"TheEffect", u"AnEffect").Get();
    WriteString(E, u"ref", u"default");
  }
  return CreateProp(E);
}

Ref<TEffectProp> TGLMEffectManager::CreateProp(TIniObject* Obj) { return TEffectProp::Create(Obj, this); }

// The built-in definitions stay. Pointers handed out earlier are invalid afterwards unless their
// holder counts them.
void TGLMEffectManager::ClearCaches() {
  DefCache.clear();
  SlideCache.clear();
}

String TGLMEffectManager::GetFolder(const String& Name) { return NameToFolder(GetBasePath()) + NameToFolder(Name); }

String TGLMEffectManager::NameToFolder(const String& Name) {
  if (Name.empty()) return Name;
  return (Name.back() == u'\\' || Name.back() == u'/') ? Name : Name + u"\\";
}

bool TGLMEffectManager::RemoveProp(TEffectProp* Prop) {
  if (!Prop) return false;
  for (size_t i = 0; i < DefCache.size(); ++i) {
    if (DefCache[i].Get() != Prop) continue;
    // The definitions after it move up one place, and so do their views.
    Ref<TEffectProp> view = std::move(DefCache[i]);
    // The moved reference keeps the view alive past the erase, so its object can still be
    // detached; it goes on return.
    DefCache.erase(DefCache.begin() + std::ptrdiff_t(i));
    if (view->Obj && view->Obj->Owner) view->Obj->Detach();
    return true;
  }
  return false;
}

void TGLMEffectManager::Dispose() {
  ClearCaches();
  for (auto& P : StdProps) P = Ref<TEffectProp>();
  TRefObject::Dispose();
}
