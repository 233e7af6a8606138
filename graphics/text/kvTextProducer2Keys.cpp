// The key, quoting, style-name and markup texts of the text producer.
#include <charconv>
#include <string>

#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvByteString.h"
#include "foundation/strings/kvByteStringLists.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/strings/kxStringUtils.h"
#include "graphics/text/kvTextProducer2.h"

// ParseTextImageKey takes its fallbacks from here for numbers it cannot read, except for Factor,
// where it uses a literal 1.0.
const TTextParams DefaultTextParams = [] {
  TTextParams P;
  P.Face = u"Arial";
  P.Style = 0;
  P.Alignment = 1;
  P.LineSpacing = 0;
  P.Color = TFColorA{255, 255, 255, 255};
  P.Scale = 1.0;
  P.Factor = 1.0;
  P.Position = TFloatPoint{0, 0};
  return P;
}();

namespace {

// The parsers skip these prefixes by length, passing 6 and 10 as plain numbers, so a changed
// prefix needs those numbers changed too.
constexpr const char16_t* kTextKeyPrefix = u"Text: ";
constexpr const char16_t* kVectorKeyPrefix = u"VectTxt2: ";
// The ninth field is the quoted text. It must stay last, because only the last field may contain
// colons.
constexpr int32_t kTextKeyFields = 9;

// The index is the style bit, so the order must match the bits of Style.
const char16_t* const kStyleNames[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};

// The fields of a key after its prefix: up to Last fields, the last one
// running to the end of the key, colons included. Missing fields are not
// added.
std::vector<String> KeyFields(const String& Key, size_t PrefixLength, size_t Last) {
  std::vector<String> Fields;
  // The added colon ends the last field, so the search below always finds one. "Text: Arial:1"
  // with prefix length 6 gives "Arial" and "1". The prefix itself is not compared, and a key
  // shorter than it gives no fields.
  const String Text = Key + u":";
  size_t Pos = PrefixLength;
  while (Pos < Text.size() && Fields.size() < Last) {
    if (Fields.size() + 1 == Last) {
      // One character less, to leave out the colon added above.
      Fields.push_back(Text.substr(Pos, Text.size() - 1 - Pos));
      break;
    }
    const size_t Colon = Text.find(u':', Pos);
    Fields.push_back(Text.substr(Pos, Colon - Pos));
    Pos = Colon + 1;
  }
  return Fields;
}

// A decimal number with "." as its point, the whole field; else Default.
double FieldToFloat(const String& Field, double Default) {
  std::string Ascii;
  for (char16_t C : Field) {
    // Rejected before narrowing to char, which could turn a foreign character into a digit: 0x0131
    // would become 0x31, the digit 1.
    if (C > 127) return Default;
    Ascii.push_back(char(C));
  }
  double Value = 0;
  const char* End = Ascii.data() + Ascii.size();
  const auto [Ptr, Ec] = std::from_chars(Ascii.data(), End, Value, std::chars_format::general);
  // The number must fill the whole field. "1.5" is read, while "1,5" stops at the comma and gives
  // Default, as do an empty field and a value out of range.
  if (Ec != std::errc() || Ptr != End || Ascii.empty()) return Default;
  return Value;
}

bool IsUpperChar(char16_t C) {
  String Lower;
  WideLowerCase(Lower, String(1, C));
  // A character counts as upper case when lower-casing changes it, so digits and punctuation do
  // not.
  return Lower != String(1, C);
}

}  // namespace

void BuildTextImageKey(String& Key, TStringList* Lines, const TTextParams& Params) {
  String Style;
  FontStyleToText(Style, Params.Style);
  String Quoted;
  JoinQuotedTextLines(Quoted, Lines);
  // The order of the fields must match the case numbers in ParseTextImageKey. Color is not part of
  // the key, so texts that differ only in colour get the same one.
  Key = String(kTextKeyPrefix) + Params.Face + u":" + FloatToStrTrim(Params.Scale, 6) + u":" +
        FloatToStrTrim(Params.Position.X, 6) + u":" + FloatToStrTrim(Params.Position.Y, 6) + u":" + Style + u":" +
        IntToStr(Params.Alignment) + u":" + FloatToStrTrim(Params.Factor, 6) + u":" +
        FloatToStrTrim(Params.LineSpacing, 2) + u":" + Quoted;
}

void ParseTextImageKey(const String& Key, TStringList* Lines, TTextParams& Params) {
  const std::vector<String> F = KeyFields(Key, 6, kTextKeyFields);
  // Only fields present in the key are assigned: "Text: Arial" changes Face and leaves the rest of
  // Params as it was. A number that is present but unreadable is replaced by its default instead.
  for (size_t I = 0; I < F.size(); ++I) {
    switch (I + 1) {
      case 1:
        Params.Face = F[I];
        break;
      case 2:
        Params.Scale = FieldToFloat(F[I], DefaultTextParams.Scale);
        break;
      case 3:
        Params.Position.X = float(FieldToFloat(F[I], DefaultTextParams.Position.X));
        break;
      case 4:
        Params.Position.Y = float(FieldToFloat(F[I], DefaultTextParams.Position.Y));
        break;
      case 5:
        Params.Style = TextToFontStyle(F[I]);
        break;
      case 6:
        Params.Alignment = uint8_t(StrToIntDef(F[I], DefaultTextParams.Alignment));
        break;
      case 7:
        Params.Factor = FieldToFloat(F[I], 1.0);
        break;
      case 8:
        Params.LineSpacing = StrToIntDef(F[I], DefaultTextParams.LineSpacing);
        break;
      case 9:
        SplitQuotedTextLines(F[I], Lines);
        break;
      default:
        break;
    }
  }
}

void MakeVectorTextKey(String& Key, const String& TextKey) {
  const std::vector<String> F = KeyFields(TextKey, 6, kTextKeyFields);
  // N counts from 1 like the case numbers above, and a missing field reads as empty.
  auto Field = [&F](size_t N) { return N <= F.size() ? F[N - 1] : String(); };
  // Only face, style and lines are kept. Text keys that differ just in scale, position, alignment,
  // factor or spacing therefore share one vector text key.
  Key = String(kVectorKeyPrefix) + Field(1) + u":" + Field(5) + u":" + Field(9);
}

void ParseVectorTextKey(const String& Key, TStringList* Lines, TFontParams& Params) {
  // With three fields at most, the third takes the rest of the key, colons in the text included.
  const std::vector<String> F = KeyFields(Key, 10, 3);
  if (F.size() > 0) Params.Face = F[0];
  if (F.size() > 1) Params.Style = TextToFontStyle(F[1]);
  if (F.size() > 2) SplitQuotedTextLines(F[2], Lines);
}

void JoinQuotedTextLines(String& Text, TStringList* Lines) {
  // Quotes inside the lines are not doubled, since reading back strips only the outer pair. No
  // lines and a single empty line both give just two quotes, which SplitQuotedTextLines reads as
  // no lines.
  Text = u"\"";
  const int32_t Count = Lines->GetCount();
  for (int32_t I = 0; I < Count; ++I) {
    if (I > 0) Text += u"\r\n";
    Text += Lines->GetString(I);
  }
  Text += u"\"";
}

void SplitQuotedTextLines(const String& Text, TStringList* Lines) {
  String Rest = Text;
  // Each outer quote is removed on its own, so a text missing one of them is still read. A single
  // character is kept even if it is a quote.
  if (Rest.size() >= 2) {
    if (Rest.front() == u'"') Rest.erase(0, 1);
    if (!Rest.empty() && Rest.back() == u'"') Rest.pop_back();
  }
  TByteString Bytes;
  WideToByteString(Bytes, Rest);
  if (Bytes.IsEmpty()) return;
  int32_t Pos = 0;
  int32_t Len = 0;
  // Sets Pos and Len to the first line; ByteStrNextLine then moves them on until it answers false.
  ByteStrLineLength(Bytes, Pos, Len);
  for (;;) {
    String Line;
    ByteStrToWide(Line, Bytes, Pos, Len);
    Lines->Add(Line);
    if (!ByteStrNextLine(Bytes, Pos, Len)) break;
  }
}

void FontStyleToText(String& Text, uint8_t Style) {
  Text.clear();
  for (int32_t Bit = 0; Bit < 4; ++Bit) {
    // Style 5 has bits 0 and 2 set and gives "Bold,Underline". Bits above 3 are ignored.
    if ((Style & (1u << Bit)) == 0) continue;
    if (!Text.empty()) Text += u",";
    Text += kStyleNames[Bit];
  }
}

uint8_t TextToFontStyle(const String& Text) {
  TCommaList List;
  List.InitWide(Text, ',');
  uint8_t Style = 0;
  for (int32_t I = 0; I < List.Count(); ++I) {
    String Piece;
    List.GetWide(Piece, I);
    for (int32_t Bit = 0; Bit < 4; ++Bit) {
      // Names must match exactly, case included. Unknown ones add no bit and repeated ones change
      // nothing; "Bold,StrikeOut" gives 1 + 8 = 9.
      if (Piece == kStyleNames[Bit]) Style = uint8_t(Style | (1u << Bit));
    }
  }
  return Style;
}

Ref<TStringList> EscapeTextMarkup(TStringList* Lines) {
  Ref<TStringList> Result = New<TStringList>();
  const int32_t Count = Lines->GetCount();
  for (int32_t I = 0; I < Count; ++I) {
    const String Line = Lines->GetString(I);
    String Out;
    bool InRun = false;
    for (char16_t C : Line) {
      if (C == u'<') {
        // An open run is closed before the doubled bracket, so that the bracket does not end up
        // inside it. The line "ABc<D" becomes "<AB>c<<<D>", which UnescapeTextMarkup turns back.
        Out += InRun ? u"><<" : u"<<";
        InRun = false;
      } else if (C == u'>') {
        Out += InRun ? u">>>" : u">>";
        InRun = false;
      } else if (IsUpperChar(C)) {
        if (!InRun) Out += u'<';
        Out += C;
        InRun = true;
      } else {
        if (InRun) Out += u'>';
        Out += C;
        InRun = false;
      }
    }
    // Runs do not continue into the next line, so each line can be unescaped by itself.
    if (InRun) Out += u'>';
    Result->Add(Out);
  }
  return Result;
}

void UnescapeTextMarkup(String& Text, const String& S) {
  Text.clear();
  const size_t N = S.size();
  size_t I = 0;
  while (I < N) {
    const char16_t C = S[I];
    if (C == u'<' && I + 1 < N) {
      // Doubled brackets are tested before a run is opened; otherwise "<<" would be taken for the
      // start of one.
      if (S[I + 1] == u'<') {
        Text += u'<';
        I += 2;
        continue;
      }
      const size_t Close = S.find(u'>', I + 1);
      // A run without a closing bracket reaches to the end of the string, so "<AB" gives "AB".
      const size_t End = Close == String::npos ? N : Close;
      Text += S.substr(I + 1, End - I - 1);
      I = Close == String::npos ? N : Close + 1;
      continue;
    }
    if (C == u'>' && I + 1 < N && S[I + 1] == u'>') {
      Text += u'>';
      I += 2;
      continue;
    }
    // Ordinary characters land here, as do a single ">" and a "<" at the very end.
    Text += C;
    ++I;
  }
}
