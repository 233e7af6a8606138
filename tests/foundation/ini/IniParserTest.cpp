/*
 * Checks the INI code from single lines up to whole documents: splitting lines by kind, loading
 * from a stream into a tree, and saving that tree back as text. Two helpers carry most cases: Load
 * feeds raw bytes through a string stream into a new document, and Save collects the written bytes
 * in memory for an exact comparison. Later tests cover the escaped one-line form of values and
 * documents, then drive the text savers directly to check their buffering, growth and stream
 * ownership. Streams faked inside the tests supply the sizes, short reads and short writes that a
 * memory stream would not give.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/ini/kvIni.h"
#include "foundation/ini/kvIniParser2.h"
#include "foundation/streams/kvStream.h"

namespace {

std::string Str(const TByteString& B) { return std::string(B.View()); }

// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
// After a failed load the caller still gets a document, so the test goes on.
Ref<TIniFile> Load(std::string_view text) {
  Ref<TIniFile> doc = TIniFile::Create();
  Ref<TStringStream> s = TStringStream::Create(TByteString(text));
  EXPECT_TRUE(doc->LoadFromStream(s.Get()));
  return doc;
}

std::string Save(TIniFile* doc, bool bom = false) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  EXPECT_TRUE(doc->SaveToStream(m.Get(), bom));
  return std::string(reinterpret_cast<const char*>(m->Bytes().data()), m->Bytes().size());
}

TEST(IniParser, ReadsEveryKindOfLine) {
  // An "=" decides before the words "object" and "end" do: "OBJECT = 5" and "End = 1" are keys.
  // The first "=" splits a key from its value, while an object is split at its last colon, so
  // "object a:b:c" gives "a:b" and "c". An "=" with no name before it leaves the line raw.
  struct Case {
    const char* line;
    int32_t kind;
    const char* name;
    const char* value;
  } cases[] = {
      {"[icons]", iniSection, "icons", ""},
      {"[ icons ] trailing words", iniSection, "icons", ""},
      {"size = 13,13", iniKey, "size", "13,13"},
      {"color=", iniKey, "color", ""},
      {"a = b = c", iniKey, "a", "b = c"},
      {";  object layer2:vl", iniRaw, "", ";  object layer2:vl"},
      {"=x", iniRaw, "", "=x"},
      {"object Arrow:vi", iniObject, "Arrow", "vi"},
      {"object a:b:c", iniObject, "a:b", "c"},
      {"object", iniObject, "", ""},
      {"object :t", iniObject, "", "t"},
      {"OBJECT = 5", iniKey, "OBJECT", "5"},
      {"objects", iniRaw, "", "objects"},
      {"end;", iniEnd, "", ""},
      {"End = 1", iniKey, "End", "1"},
      {"some words", iniRaw, "", "some words"},
      {" \t  ", iniRaw, "", ""},
      {"[unclosed  ", iniRaw, "", "[unclosed"},
      {"[]", iniSection, "", ""},
      {"\t key\t=\tv \t", iniKey, "key", "v"},
  };
  for (const Case& c : cases) {
    for (const char* eol : {"", "\r\n", "\n", "\r"}) {
      TIniParserParams p;
      // The extra "next" after a line ending shows that parsing stops at that ending and takes
      // nothing from the following line.
      p.Init(TByteString(std::string(c.line) + eol + (*eol ? "next" : "")));
      SCOPED_TRACE(std::string(c.line) + " / eol " + std::to_string(std::string(eol).size()));
      EXPECT_EQ(p.Next(), c.kind);
      EXPECT_EQ(Str(p.GetName()), c.name);
      if (c.kind != iniSection) {
        EXPECT_EQ(Str(p.GetValue()), c.value);
      }
      if (*eol) {
        // Position must lie behind the whole ending: "[icons]" with CR LF gives 7 + 2 = 9, the
        // start of "next".
        EXPECT_EQ(p.Position, int32_t(std::string(c.line).size() + std::string(eol).size()));
      }
    }
  }
}

TEST(IniParser, LineEndsCountOncePerPair) {
  TIniParserParams p;
  // LF CR counts as one ending just as CR LF does. The second CR LF then closes an empty line,
  // which still counts.
  p.Init(TByteString(std::string_view("a\n\rb\r\n\r\nc")));
  int lines = 0;
  while (p.Position < p.Limit) {
    p.Next();
    ++lines;
  }
  EXPECT_EQ(lines, 4);  // a, b, blank, c
}

TEST(IniReader, SameTreeFromUtf8Utf16AndAnsi) {
  // "café = Ünïcode" with a section, in three encodings (ANSI is 1252 here).
  const std::string utf8 = "[Main]\r\ncaf\xC3\xA9 = \xC3\x9Cn\xC3\xAF" "code\r\n";
  // The mark FF FE announces the low byte first, which is the order the loop below writes.
  std::string utf16 = "\xFF\xFE";
  const std::u16string wide = u"[Main]\r\ncafé = Ünïcode\r\n";
  for (char16_t c : wide) {
    utf16.push_back(char(c & 0xFF));
    utf16.push_back(char(c >> 8));
  }
  utf16.push_back('\x41');  // an odd last byte is ignored
  const std::string ansi = "[Main]\r\ncaf\xE9 = \xDCn\xEF" "code\r\n";
  for (const std::string& text : {"\xEF\xBB\xBF" + utf8, utf16, ansi}) {
    Ref<TIniFile> doc = Load(text);
    // The key is asked for in capitals, so the lookup has to fold the accented letter too,
    // whichever encoding the text came from.
    EXPECT_EQ(doc->ReadString(u"Main", u"CAFÉ", u""), u"Ünïcode");
    EXPECT_EQ(Save(doc.Get()), "[Main]\r\ncaf\xC3\xA9=\xC3\x9Cn\xC3\xAF" "code\r\n");
  }
  // UTF-8 without a mark is read as ANSI text: each of its non-ASCII
  // characters turns into two.
  Ref<TIniFile> doc = Load(utf8);
  // In page 1252 the bytes C3 9C of "Ü" read as U+00C3 and U+0153, and C3 A9 of "é" as U+00C3 and
  // U+00A9.
  EXPECT_EQ(doc->ReadString(u"Main", u"caf\u00C3\u00A9", u""), u"\u00C3\u0153n\u00C3\u00AFcode");
}

TEST(IniReader, EmptyAndFailingStreams) {
  Ref<TIniFile> doc = Load("");
  EXPECT_EQ(doc->Count, 0);
  // FE FF is no mark: the bytes are ANSI text (page 1252 here).
  doc = Load("\xFE\xFF" "a=1");
  EXPECT_EQ(GetInteger(FindItem(doc.Get(), u"\u00FE\u00FFa"), 0), 1);
  EXPECT_FALSE(doc->LoadFromStream(nullptr));

  // A stream that reports 128 MiB is refused before any read, and one that
  // cannot tell its size too.
  struct TFakeStream : TStream {
    // The limit itself is already too large, so a text must stay below it.
    int64_t Size = kMaxIniTextSize;
    int Reads = 0;
    int64_t GetPosition() override { return 0; }
    void SetPosition(int64_t) override {}
    int64_t GetSize() override { return Size; }
    void SetSize(int64_t) override {}
    int32_t Read(TWriteBuffer, int32_t, int32_t) override { return ++Reads, 0; }
    int32_t Write(TReadBuffer, int32_t, int32_t) override { return 0; }
  };
  for (int64_t size : {kMaxIniTextSize, int64_t(-1)}) {
    Ref<TFakeStream> fake = New<TFakeStream>();
    fake->Size = size;
    TByteString text;
    EXPECT_EQ(ReadTextAsUtf8(text, fake.Get(), 0), rtFailed);
    EXPECT_EQ(fake->Reads, 0);
  }
  // A short read fails and leaves the document empty.
  Ref<TFakeStream> shortStream = New<TFakeStream>();
  // Ten bytes are promised but Read delivers none.
  shortStream->Size = 10;
  // Starts from a filled document, so that the zero count below proves the failed load dropped the
  // old content.
  doc = Load("a=1");
  EXPECT_FALSE(doc->LoadFromStream(shortStream.Get()));
  EXPECT_EQ(doc->Count, 0);
}

TEST(IniReader, MergesSectionsAndNestsObjects) {
  Ref<TIniFile> doc = Load(
      "top=0\r\n[Main]\r\na=1\r\n[other]\r\nx=1\r\n[MAIN]\r\nb=2\r\n"
      "object o:T\r\n  k=1\r\n  object inner\r\n  [Lost]\r\n  after=1\r\nend\r\nend\r\n"
      "object tail:T\r\n  open=1\r\n");
  // "[MAIN]" joins "[Main]" because names match without regard to case, and "[Lost]" makes no
  // section, which leaves Main and other. The first spelling of the name is kept.
  EXPECT_EQ(GetCount(doc->Sections.Get()), 2);
  TIniSection* main = doc->FindSection(u"main");
  EXPECT_EQ(Str(main->Name), "Main");
  EXPECT_EQ(GetInteger(FindItem(main, u"b"), 0), 2);
  // The header inside "inner" closes only "inner": "after" lands in "o",
  // whose "end" follows; the next "end" at section level is a raw line.
  TIniObject* o = FindObject(main, u"o");
  ASSERT_NE(o, nullptr);
  EXPECT_NE(FindItem(o, u"after"), nullptr);
  EXPECT_EQ(doc->FindSection(u"Lost"), nullptr);
  // A text ending inside an object keeps it.
  TIniObject* tail = FindObject(main, u"tail");
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(GetInteger(FindItem(tail, u"open"), 0), 1);
  // What came under "[MAIN]" is written with the first Main section, ahead of "[other]". The raw
  // "end" keeps its place between the two objects, and "tail" gains the "end" its source lacked.
  EXPECT_EQ(Save(doc.Get()),
            "top=0\r\n[Main]\r\na=1\r\nb=2\r\nobject o:T\r\n  k=1\r\n  object inner\r\n  end\r\n  after=1\r\nend\r\n"
            "end\r\nobject tail:T\r\n  open=1\r\nend\r\n[other]\r\nx=1\r\n");
}

TEST(IniSaver, IndentsWithBlanksAndKeepsBlankLinesBare) {
  Ref<TIniFile> doc = Load("end\n[S]\n\tobject a:T\n\t\tk = v\n\n\t\tobject :t\n\t\tend\n\tend\n");
  std::string out = Save(doc.Get(), true);
  EXPECT_EQ(out,
            "\xEF\xBB\xBF" "end\r\n[S]\r\nobject a:T\r\n  k=v\r\n\r\n  object :t\r\n  end\r\nend\r\n");
  // "object :t" reads back as the same object.
  Ref<TIniFile> again = Load(out);
  TIniObject* a = FindObject(again->FindSection(u"S"), u"a");
  ASSERT_NE(a, nullptr);
  TIniObject* t = a->FirstObject();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Name.IsEmpty());
  EXPECT_EQ(Str(t->Value), "t");
}

TEST(IniReader, RefusesMalformedSectionNamesAndDeepNesting) {
  Ref<TIniFile> doc = TIniFile::Create();
  // The mark makes this UTF-8, where C3 must not be followed by "(". A bad section name fails the
  // whole load, including the good "a=1" before it.
  Ref<TStringStream> bad = TStringStream::Create(TByteString(std::string_view("\xEF\xBB\xBF" "a=1\r\n[\xC3(]\r\nb=2\r\n")));
  EXPECT_FALSE(doc->LoadFromStream(bad.Get()));
  EXPECT_EQ(doc->Count, 0);

  std::string deep;
  // One level more than allowed. The objects are left open on purpose, since a text may end inside
  // them and depth alone must cause the refusal.
  for (int i = 0; i < kMaxIniNesting + 1; ++i) deep += "object\n";
  Ref<TStringStream> s = TStringStream::Create(TByteString(deep));
  EXPECT_FALSE(doc->LoadFromStream(s.Get()));
  EXPECT_EQ(doc->Count, 0);
  std::string fits;
  for (int i = 0; i < kMaxIniNesting; ++i) fits += "object\n";
  s = TStringStream::Create(TByteString(fits));
  EXPECT_TRUE(doc->LoadFromStream(s.Get()));

  // A malformed value reads with U+FFFD instead of raising.
  doc = Load("\xEF\xBB\xBF" "k=a\xFF" "b\r\n\xC3=x\r\n");
  EXPECT_EQ(GetString(FindItem(doc.Get(), u"k")), u"a\uFFFDb");
  EXPECT_EQ(doc->Items[1]->GetName(), u"\uFFFD");
  struct Case {
    const char* bytes;
    const char16_t* text;
  } cases[] = {{"\xC3(", u"\uFFFD("},
               {"\x80\x80x", u"\uFFFDx"},
               {"ok\xE2\x82", u"ok\uFFFD"},
               {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
               {"\xC3\xA9", u"\x00E9"}};
  // A broken sequence yields one U+FFFD and the next good character survives: C3 before "(" keeps
  // the "(", and two stray 80 bytes together give a single mark.
  for (const Case& c : cases)
    EXPECT_EQ(Utf8ToWideReplacing(TByteString(std::string_view(c.bytes)).Bytes()), c.text) << c.bytes;
}

TEST(IniValueText, EncodesAndDecodes) {
  TByteString enc;
  // CR LF and LF CR each become one "\n" escape and the tab is dropped. Decoding turns the escape
  // into CR LF, so the round trip normalizes the text instead of restoring it.
  EncodeIniValue(enc, u"a\\b\r\nc\td\n\re\x00e9");
  EXPECT_EQ(Str(enc), "a\\\\b\\nc" "d\\ne\xC3\xA9");
  String dec;
  DecodeIniValue(dec, enc);
  EXPECT_EQ(dec, u"a\\b\r\ncd\r\ne\x00e9");
  // A backslash at the end or before an unknown letter voids the whole value. The result from the
  // previous decode must be cleared as well.
  for (const char* bad : {"abc\\", "a\\x", "\\"}) {
    DecodeIniValue(dec, TByteString(std::string_view(bad)));
    EXPECT_EQ(dec, u"") << bad;
  }
  // Bytes past the buffer are counted, not written.
  uint8_t small[2] = {0, 0};
  // "\n" decodes to CR LF, so the full length is 4 although the buffer has room for 2.
  EXPECT_EQ(DecodeIniValueBuffer(TByteString(std::string_view("ab\\n")), small, 0, 100), 4);
  EXPECT_EQ(small[1], 'b');
}

TEST(IniValueText, DocumentRoundTrip) {
  Ref<TIniFile> doc = Load("top=c:\\x\\\r\n[S]\r\n; note \\n\r\nobject o:T\r\nk=\\\\\r\nend\r\n");
  TByteString text;
  EXPECT_TRUE(doc->SaveToValueText(text));
  // The value ends in a backslash, which is doubled before the line end is added as "\n". Without
  // the doubling, the two could not be told apart on loading.
  EXPECT_EQ(Str(text), "top=c:\\\\x\\\\\\n[S]\\n; note \\\\n\\nobject o:T\\n  k=\\\\\\\\\\nend\\n");
  Ref<TIniFile> back = TIniFile::Create();
  EXPECT_TRUE(back->LoadFromValueText(text));
  EXPECT_EQ(Save(back.Get()), Save(doc.Get()));
  EXPECT_FALSE(back->LoadFromValueText(TByteString(std::string_view("a=1\\"))));
  EXPECT_EQ(back->Count, 0);
}

TEST(IniSaver, ShortWritesFailAndBlocksMatchTheBytesSaver) {
  // A stream that takes fewer bytes than offered: the save reports failure.
  struct TShortStream : TMemoryStream {
    int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override {
      // Drops one byte from writes longer than one, so the saver has to compare the returned count
      // with what it offered.
      return TMemoryStream::Write(Buffer, Offset, Count > 1 ? Count - 1 : Count);
    }
  };
  Ref<TIniFile> doc = Load("[S]\r\na=1\r\n");
  Ref<TShortStream> s = New<TShortStream>();
  EXPECT_FALSE(doc->SaveToStream(s.Get(), true));
  // A saver buffer bigger than one block flushes several times.
  for (int i = 0; i < 5000; ++i) {
    // With the two lines already there, the keys bring the text to 58,900 bytes; "key4999" alone
    // takes 12, as its value is two bytes in UTF-8.
    std::string key = "key" + std::to_string(i);
    WriteString(doc->FindSection(u"S"), String(key.begin(), key.end()), u"ж");
  }
  Ref<TMemoryStream> m = New<TMemoryStream>();
  EXPECT_TRUE(doc->SaveToStream(m.Get(), false));
  Ref<TBytesTextSaver> bytes = New<TBytesTextSaver>();
  bytes->WriteItem(doc.Get());
  TByteString collected = bytes->TakeText();
  EXPECT_EQ(collected.Length(), size_t(m->GetSize()));
  EXPECT_EQ(0, std::memcmp(collected.Data(), m->Bytes().data(), collected.Length()));
}

}  // namespace

namespace {

TEST(IniSaver, BufferGrowthCloseAndOwnedStreams) {
  Ref<TBytesTextSaver> bytes = New<TBytesTextSaver>();
  EXPECT_EQ(bytes->Capacity, 0);
  bytes->WriteAscii("ab");
  EXPECT_EQ(bytes->Capacity, TBytesTextSaver::kBytesSaverFirstCapacity);
  // 2 + 5000 bytes exceed the first capacity but fit into twice that, so one doubling is enough.
  bytes->Indent(5000);
  EXPECT_EQ(bytes->Capacity, 2 * TBytesTextSaver::kBytesSaverFirstCapacity);
  bytes->WriteLine(u"\x00e9\xD83D\xDE00");  // a surrogate pair: two three-byte units
  bytes->Close();
  // The sum follows the writes: "ab", the blanks, two bytes for U+00E9, three for each surrogate
  // half, and CR LF. Close cuts the buffer down to this length.
  ASSERT_EQ(bytes->Buffer.size(), size_t(2 + 5000 + 2 + 6 + 2));
  EXPECT_EQ(bytes->Buffer[5002], 0xC3);
  EXPECT_EQ(bytes->Buffer[5004], 0xED);
  // Writing after Close starts a new text.
  bytes->WriteBOM();
  EXPECT_EQ(bytes->TakeText().Length(), 3u);

  // An owned stream is released when the saver closes; what the buffer
  // held arrives first.
  Ref<TMemoryStream> m = New<TMemoryStream>();
  int32_t before = m->RefCount();
  Ref<TStreamTextSaver> saver = TStreamTextSaver::Create(m.Get(), true);
  EXPECT_EQ(m->RefCount(), before + 1);
  // The start counts from 1 and the length is clamped, so "yz" is written. It stays in the buffer
  // until Close, hence the size of 0 below.
  saver->WriteString(u"xyz", 2, 100);
  EXPECT_EQ(m->GetSize(), 0);
  saver->Close();
  EXPECT_EQ(m->RefCount(), before);
  EXPECT_EQ(m->GetSize(), 2);
  EXPECT_EQ(saver->Stream, nullptr);
  // Without a stream there is nothing to own, so the flag stays false although ownership was asked
  // for.
  EXPECT_FALSE(TStreamTextSaver::Create(nullptr, true)->OwnsStream);
}

}  // namespace
