/*
 * Turns a modifier node into a compiled formula and runs that formula for one number. ReadParams
 * takes the formula text and its destination from the node and compiles the text; while it
 * compiles, each name goes through ResolveName, which falls back on the Resolver set by the owner.
 * GetValue then runs the compiled commands on the modifier's own stack. Apart from this, the
 * node's "pinfo" items are parsed on first request into parameter descriptions and kept, and the
 * destination shapes the display name.
 */
#include "show/objects/kvGlmObjectMods.h"

#include <charconv>
#include <cmath>

#include "foundation/locale/kvLocal.h"
#include "foundation/strings/kvByteString.h"
#include "show/calc/kvCalcSplines.h"
#include "show/calc/kvCalcUtils.h"

namespace {

// The keys of a "pinfo" item: "name", "id", "type", "range".
const char* const kParamInfoKeys[] = {"name", "id", "type", "range"};
// The position in this table becomes Info.Kind, so the order has to match the fpk_ constants that
// ParseModParamInfo compares against.
const char* const kParamTypes[] = {"String", "Int", "Float", "Color", "Combo"};

bool SameAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (b >= 'A' && b <= 'Z') b = char(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Drops every byte up to 32 at both ends, so control characters go as well as spaces. The uint8_t
// cast keeps UTF-8 bytes above 127 from looking negative and being cut.
std::string_view Trim(std::string_view S) {
  while (!S.empty() && uint8_t(S.front()) <= 32) S.remove_prefix(1);
  while (!S.empty() && uint8_t(S.back()) <= 32) S.remove_suffix(1);
  return S;
}

// The whole trimmed text has to be a finite number, or Default is returned: "1.5x" stops before
// the end and fails. from_chars takes no leading '+', so one is removed first.
double ParseNumber(std::string_view S, double Default) {
  S = Trim(S);
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(S.data(), S.data() + S.size(), v);
  if (S.empty() || ec != std::errc() || ptr != S.data() + S.size() || !std::isfinite(v)) return Default;
  return v;
}

String Wide(std::string_view S) {
  return Utf8ToWideReplacing(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(S.data()), S.size()));
}

int32_t LastDot(const TByteString& S) {
  std::string_view v = S.View();
  size_t p = v.rfind('.');
  return p == std::string_view::npos ? -1 : int32_t(p);
}

bool IsTimeLetter(uint8_t C) { return C == 'T' || C == 't'; }

}  // namespace

// Info is written only after the type is known to be valid, so a False result leaves it as it was.
// Empty pieces, such as the one after a closing ';', are skipped, but a piece without a colon
// fails the whole text. Unknown keys are ignored and a repeated key keeps its last value.
bool ParseModParamInfo(const TByteString& Text, TFilterParamInfo& Info) {
  std::string_view rest = Text.View();
  std::string_view values[4];
  bool seen[4] = {};
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view pair = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    if (Trim(pair).empty()) continue;
    size_t colon = pair.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view key = Trim(pair.substr(0, colon));
    for (int i = 0; i < 4; ++i)
      if (SameAscii(key, kParamInfoKeys[i])) {
        values[i] = pair.substr(colon + 1);
        seen[i] = true;
      }
  }
  if (!seen[2]) return false;
  int32_t kind = -1;
  for (int i = 0; i < 5; ++i)
    if (SameAscii(Trim(values[2]), kParamTypes[i])) kind = i;
  if (kind < 0) return false;
  Info = TFilterParamInfo();
  Info.Caption = Wide(values[0]);
  Info.Name = TByteString(values[1]);
  Info.Kind = uint8_t(kind);
  // "range" holds minimum, maximum and default, each with its own fallback: "10,50,20" gives 10,
  // 50 and 20, while "5" alone gives 5, 100 and 0.
  if (kind == fpk_Int || kind == fpk_Float) {
    std::string_view range = values[3];
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
      size_t comma = range.find(',');
      parts[i] = range.substr(0, comma);
      range = comma == std::string_view::npos ? std::string_view() : range.substr(comma + 1);
    }
    Info.Min = ParseNumber(parts[0], 0);
    Info.Max = ParseNumber(parts[1], 100);
    Info.Default = ParseNumber(parts[2], 0);
  }
  return true;
}

// Formula is emptied first, so a failed read leaves no old commands behind. Destination must be
// filled before Compile, because ResolveName uses it for "value" and for a lone "t".
bool TGlmObjectMod::ReadParams() {
  Formula.Clear();
  TByteString fn = GetBytes(FindItem(Node, u"fn"));
  Destination = GetBytes(FindItem(Node, u"dst"));
  if (fn.IsEmpty() || Destination.IsEmpty() || fn.Length() > kMaxModFormulaBytes) return false;
  TExpressionParser parser;
  parser.Text = fn;
  if (!parser.Compile(0, 2147483647, TCalcResolver::Of<&TGlmObjectMod::ResolveName>(this))) return false;
  Formula = std::move(parser.Commands);
  return true;
}

double TGlmObjectMod::GetValue() {
  Stack.Clear();
  Formula.Evaluate(Stack);
  if (Stack.Count != 1 || !std::isfinite(Stack.Top)) return 0;
  return Stack.Top;
}

// "Pos.T" has its dot two places from the end and a time letter last, so the owner is asked for
// the time variable of "Pos". "Pos.X" goes to the owner whole, as a parameter.
Ref<TCalcFunc> TGlmObjectMod::ResolveDestination() {
  const int32_t len = int32_t(Destination.Length());
  if (len == 0 || !Resolver) return nullptr;
  const int32_t dot = LastDot(Destination);
  if (dot >= 0 && dot == len - 2 && IsTimeLetter(Destination[size_t(len - 1)]))
    return Resolver(Destination, 0, dot, true);
  return Resolver(Destination, 0, len, false);
}

// The order of the lookups decides which meaning wins: built-in functions, time names, "value",
// the node's own items, then the owner's variables. A node item therefore hides an object variable
// of the same name.
Ref<TCalcFunc> TGlmObjectMod::ResolveName(const TByteString& Text, int32_t Start, int32_t Length) {
  if (Start < 0 || Length <= 0 || int64_t(Start) + Length > int64_t(Text.Length())) return nullptr;
  if (Ref<TCalcFunc> f = FindCalcFuncText(Text, Start, Length)) return f;
  const uint8_t* s = Text.Data() + Start;
  if (IsTimeLetter(s[Length - 1]) && Resolver) {
    // A lone "t" means the time of the destination's group: for "Scale.X" the owner is asked about
    // "Scale". If that finds nothing, the later lookups still get the name.
    if (Length == 1) {
      const int32_t dot = LastDot(Destination);
      if (dot >= 0)
        if (Ref<TCalcFunc> f = Resolver(Destination, 0, dot, true)) return f;
    } else if (Length >= 3 && s[Length - 2] == '.') {
      if (Ref<TCalcFunc> f = Resolver(Text, Start, Length - 2, true)) return f;
    }
  }
  if (Length == 5 && SameAscii(std::string_view(reinterpret_cast<const char*>(s), 5), "value"))
    return ResolveDestination();
  if (TIniItem* item = FindItemBytes(Node, Text, Start, Length)) {
    TByteString name(std::span<const uint8_t>(s, size_t(Length)));
    return MakeNamedConst(name, GetFloat(item, 0));
  }
  if (Resolver) return Resolver(Text, Start, Length, false);
  return nullptr;
}

// Items that are absent or do not parse are skipped, so an index into ParamInfos can differ from
// the "pinfo" number: with item 1 of 0 to 2 invalid, item 2 lands at index 1.
void TGlmObjectMod::BuildParamInfos() {
  ParamInfos.clear();
  ParamInfosBuilt = 1;
  // Only items that exist can describe a parameter, so the node's size
  // bounds the walk whatever "pcount" says.
  const int32_t count = std::min(GetInteger(FindItem(Node, u"pcount"), 0), Node ? Node->Count : 0);
  for (int32_t i = 0; i < count; ++i) {
    TIniItem* item = FindItemN(Node, u"pinfo", i);
    TFilterParamInfo info;
    if (!item || !ParseModParamInfo(GetBytes(item), info)) continue;
    ParamInfos.push_back(std::move(info));
  }
  ParamInfoCount = int32_t(ParamInfos.size());
}

int32_t TGlmObjectMod::GetParamCount() {
  if (!ParamInfosBuilt) BuildParamInfos();
  return ParamInfoCount;
}

void TGlmObjectMod::GetParams(TFilterParamInfoArray& Params) {
  if (!ParamInfosBuilt) BuildParamInfos();
  Params = ParamInfos;
}

void TGlmObjectMod::GetDisplayName(String& Result) {
  String own;
  TranslateText(own, u"Objects", u"filter_" + DisplayName, DisplayName);
  const int32_t len = int32_t(Destination.Length());
  const int32_t dot = LastDot(Destination);
  const bool time = len > 0 && dot == len - 2 && IsTimeLetter(Destination[size_t(len - 1)]);
  if (!time) {
    // Without a dot LastDot gives -1, so the text is taken from 0 and "Opacity" stays whole;
    // "Pos.X" leaves "X". One-letter names are shown untranslated.
    std::string_view v = Destination.View().substr(size_t(dot + 1));
    String param = Wide(v);
    if (param.size() > 1) TranslateText(param, u"Objects", u"filter_" + param, param);
    Result = param + u": " + own;
    return;
  }
  Result = own;
  if (TIniItem* preset = FindItem(Node, u"Preset")) {
    String text = GetString(preset);
    // In a preset text "A#B", "A" is the translation section and "B" is both the key and the
    // fallback text.
    size_t hash = text.find(u'#');
    if (hash != String::npos) {
      String key = text.substr(hash + 1);
      TranslateText(text, text.substr(0, hash), key, key);
    }
    Result += u": " + text;
  }
}

// Only a result of 1 from the base class drops the preset and returns 2; any other result becomes
// 0 and leaves the preset in place.
int32_t TGlmObjectMod::SetParamText(int32_t Index, const String& Text) {
  if (TObjectFilter::SetParamText(Index, Text) != 1) return 0;
  DeletePresetItem(Node);
  return 2;
}

void TGlmObjectMod::Dispose() {
  Formula.Clear();
  TObjectFilter::Dispose();
}

void InitGlmObjectMods() {
  RegisterSplineGraph(u"QSplineGraph");
}
