// Text-image keys: building and reading both key forms, quoting of line
// lists, style names and the upper-case markup.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/text/kvTextProducer2.h"

namespace {

// Builds text keys from parameters and line lists, checks them against literal strings and reads
// them back. The "Text: " form carries face, scale, position, style, alignment, factor, line
// spacing and quoted lines; the "VectTxt2: " form is made from it and keeps face, style and lines.
// ListOf feeds literals in, and Items copies a list out so that it can be compared whole. Reading
// appends to the list it is given, so earlier contents count in the expected result.
Ref<TStringList> ListOf(std::initializer_list<const char16_t*> Lines) {
  Ref<TStringList> L = New<TStringList>();
  for (const char16_t* S : Lines) L->Add(S);
  return L;
}

std::vector<String> Items(TStringList* L) {
  std::vector<String> R;
  for (int32_t I = 0; I < L->GetCount(); ++I) R.push_back(L->GetString(I));
  return R;
}

// Style 3 is Bold (1) plus Italic (2); the other fields keep their defaults, which supply the
// Arial:1:0:0 and 1:1:0 of the expected key.
TTextParams Sample() {
  TTextParams P = DefaultTextParams;
  P.Style = 3;
  return P;
}

}  // namespace

TEST(TextKeys, BuildAndVectorKey) {
  String Key;
  BuildTextImageKey(Key, ListOf({u"ab", u"cd"}).Get(), Sample());
  EXPECT_EQ(Key, u"Text: Arial:1:0:0:Bold,Italic:1:1:0:\"ab\r\ncd\"");
  String Vector;
  MakeVectorTextKey(Vector, Key);
  EXPECT_EQ(Vector, u"VectTxt2: Arial:Bold,Italic:\"ab\r\ncd\"");

  const std::pair<double, const char16_t*> Scales[] = {{0.5, u"0.5"}, {1.25, u"1.25"}, {2.0, u"2"}};
  for (const auto& [Scale, Text] : Scales) {
    TTextParams P = Sample();
    P.Scale = Scale;
    P.LineSpacing = -50;
    BuildTextImageKey(Key, ListOf({}).Get(), P);
    EXPECT_EQ(Key, String(u"Text: Arial:") + Text + u":0:0:Bold,Italic:1:1:-50:\"\"");
  }
}

TEST(TextKeys, ParseRoundTripAndFallbacks) {
  TTextParams P = Sample();
  P.Face = u"DejaVu Sans";
  P.Scale = 1.25;
  P.Position = TFloatPoint{0.5f, -2};
  P.Alignment = 2;
  P.Factor = 0.75;
  P.LineSpacing = -50;
  String Key;
  BuildTextImageKey(Key, ListOf({u"a:b", u"c\"d"}).Get(), P);
  TTextParams Q;
  Q.Color = TFColorA{1, 2, 3, 4};
  Ref<TStringList> Lines = ListOf({u"kept"});
  ParseTextImageKey(Key, Lines.Get(), Q);
  EXPECT_EQ(Q.Face, P.Face);
  EXPECT_EQ(Q.Scale, 1.25);
  EXPECT_EQ(Q.Position.X, 0.5f);
  EXPECT_EQ(Q.Position.Y, -2.0f);
  EXPECT_EQ(Q.Style, 3);
  EXPECT_EQ(Q.Alignment, 2);
  EXPECT_EQ(Q.Factor, 0.75);
  EXPECT_EQ(Q.LineSpacing, -50);
  EXPECT_EQ(Q.Color.B, 1);  // colour is not part of the key
  EXPECT_EQ(Items(Lines.Get()), (std::vector<String>{u"kept", u"a:b", u"c\"d"}));

  // Letters where numbers belong take the defaults.
  TTextParams R = P;
  Ref<TStringList> None = New<TStringList>();
  // R starts with values other than the defaults, so the checks show that an unreadable field is
  // overwritten: the scale goes from 1.25 to 1.
  ParseTextImageKey(u"Text: F:x:y:z:Bold:q:w:e:\"\"", None.Get(), R);
  EXPECT_EQ(R.Scale, 1.0);
  EXPECT_EQ(R.Position.X, 0.0f);
  EXPECT_EQ(R.Alignment, 1);
  EXPECT_EQ(R.Factor, 1.0);
  EXPECT_EQ(R.LineSpacing, 0);
  EXPECT_EQ(None->GetCount(), 0);

  // A face with a colon shifts the fields.
  TTextParams S = P;
  S.Face = u"A:B";
  BuildTextImageKey(Key, ListOf({u"x"}).Get(), S);
  TTextParams T = DefaultTextParams;
  ParseTextImageKey(Key, None.Get(), T);
  EXPECT_EQ(T.Face, u"A");
  EXPECT_EQ(T.Scale, 1.0);  // "B" is not a number

  // Fewer fields leave the rest untouched.
  TTextParams U = P;
  // A missing field differs from an unreadable one: nothing is written, so position and spacing
  // keep the values from P.
  ParseTextImageKey(u"Text: Mono:3", None.Get(), U);
  EXPECT_EQ(U.Face, u"Mono");
  EXPECT_EQ(U.Scale, 3.0);
  EXPECT_EQ(U.Position.X, 0.5f);
  EXPECT_EQ(U.LineSpacing, -50);
}

TEST(TextKeys, VectorKeySetsFaceAndStyleOnly) {
  TFontParams F;
  F.Size = 12;
  F.BkTransparent = 1;
  Ref<TStringList> Lines = New<TStringList>();
  ParseVectorTextKey(u"VectTxt2: Serif:Italic,Underline:\"p:q\r\nr\"", Lines.Get(), F);
  EXPECT_EQ(F.Face, u"Serif");
  EXPECT_EQ(F.Style, 6);
  EXPECT_EQ(F.Size, 12);
  EXPECT_EQ(F.BkTransparent, 1);
  EXPECT_EQ(Items(Lines.Get()), (std::vector<String>{u"p:q", u"r"}));
}

TEST(TextKeys, QuotedLines) {
  struct Case {
    std::vector<const char16_t*> Lines;
    const char16_t* Joined;
    std::vector<String> Back;
  };
  // One empty line and an empty list both join to a bare pair of quotes, so the first case reads
  // back as no lines; after "a" the empty line survives through its line break.
  const Case Cases[] = {
      {{u""}, u"\"\"", {}},
      {{u"a", u""}, u"\"a\r\n\"", {u"a", u""}},
      {{}, u"\"\"", {}},
      {{u"x", u"y"}, u"\"x\r\ny\"", {u"x", u"y"}},
  };
  for (const Case& C : Cases) {
    Ref<TStringList> L = New<TStringList>();
    for (const char16_t* S : C.Lines) L->Add(S);
    String Text;
    JoinQuotedTextLines(Text, L.Get());
    EXPECT_EQ(Text, C.Joined);
    Ref<TStringList> Back = New<TStringList>();
    SplitQuotedTextLines(Text, Back.Get());
    EXPECT_EQ(Items(Back.Get()), C.Back);
  }
  // A one-character text keeps its quote; other line ends count as one.
  Ref<TStringList> L = New<TStringList>();
  SplitQuotedTextLines(u"\"", L.Get());
  // Unquoted text is split as well. If "\n\r" counted as two breaks, an empty line would appear
  // between b and c.
  SplitQuotedTextLines(u"a\nb\n\rc\rd", L.Get());
  EXPECT_EQ(Items(L.Get()), (std::vector<String>{u"\"", u"a", u"b", u"c", u"d"}));
}

TEST(TextKeys, StyleNames) {
  String T;
  FontStyleToText(T, 15);
  EXPECT_EQ(T, u"Bold,Italic,Underline,StrikeOut");
  FontStyleToText(T, 0);
  EXPECT_EQ(T, u"");
  FontStyleToText(T, 10);
  EXPECT_EQ(T, u"Italic,StrikeOut");
  // Names are matched exactly, with case and spaces: " Italic" is unknown here and adds nothing,
  // so only Bold (1) remains.
  EXPECT_EQ(TextToFontStyle(u"Bold, Italic"), 1);
  EXPECT_EQ(TextToFontStyle(u"bold"), 0);
  EXPECT_EQ(TextToFontStyle(u"StrikeOut,Junk,Underline"), 12);
  EXPECT_EQ(TextToFontStyle(u""), 0);
}

TEST(TextKeys, Markup) {
  // A run of upper-case letters is wrapped in < and >, while a literal < or > is doubled. "A>B"
  // thus becomes <A>, >> and <B>, and reading must take the first > of the three as the end of the
  // run.
  const std::pair<const char16_t*, const char16_t*> Cases[] = {
      {u"Hello World", u"<H>ello <W>orld"}, {u"ABC def", u"<ABC> def"}, {u"a<b", u"a<<b"},
      {u"A<B", u"<A><<<B>"},                 {u"A>B", u"<A>>><B>"},    {u"x>1, 2.", u"x>>1, 2."},
      {u"\u00C4rger", u"<\u00C4>rger"},      {u"END", u"<END>"},
  };
  Ref<TStringList> Lines = New<TStringList>();
  for (const auto& C : Cases) Lines->Add(C.first);
  Ref<TStringList> Escaped = EscapeTextMarkup(Lines.Get());
  ASSERT_EQ(Escaped->GetCount(), Lines->GetCount());
  for (int32_t I = 0; I < Lines->GetCount(); ++I) {
    EXPECT_EQ(Escaped->GetString(I), Cases[I].second);
    String Back;
    UnescapeTextMarkup(Back, Escaped->GetString(I));
    EXPECT_EQ(Back, Cases[I].first);
  }
  String Text;
  // An opening < without its closing partner is dropped when text follows it, but stays when it is
  // the last character.
  UnescapeTextMarkup(Text, u"<ab");
  EXPECT_EQ(Text, u"ab");
  UnescapeTextMarkup(Text, u"x<");
  EXPECT_EQ(Text, u"x<");
}
