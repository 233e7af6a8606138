// The IPTC reader over JPEGs with APP13 segments made by the show writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/pictures/jpeg/JpegIptc.h"
#include "tools/showwriter/swMedia.h"

namespace {

using showwriter::Bytes;
using showwriter::IptcDataSet;
using showwriter::JpegOptions;

Ref<TIptcData> Load(const Bytes& bytes) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  if (!bytes.empty()) m->WriteData(TReadBuffer(bytes), int32_t(bytes.size()));
  Ref<TIptcData> iptc = New<TIptcData>();
  iptc->LoadFromStream(m.Get());
  return iptc;
}

Bytes Jpeg(const Bytes& app13, bool withExif = false) {
  JpegOptions o;
  o.iptc = app13;
  if (withExif) o.exif = showwriter::ExifBuilder().Ascii(showwriter::ExifBuilder::kImage, 0x010F, "M").Segment();
  return showwriter::MakeJpeg(showwriter::Picture::Solid(8, 8, {1, 2, 3}), o);
}

TEST(IptcTest, RecordTwoTexts) {
  for (bool withExif : {false, true}) {
    Ref<TIptcData> iptc = Load(Jpeg(
        showwriter::MakeIptcSegment({{90, "Lyon"}, {80, "Ann"}, {120, "A caption"}, {80, "Bob"}, {5, ""}}),
        withExif));
    EXPECT_EQ(iptc->Text(2, 90), u"Lyon");
    EXPECT_EQ(iptc->Text(2, 80), u"Ann");
    EXPECT_EQ(iptc->Values(2, 80), (std::vector<String>{u"Ann", u"Bob"}));
    EXPECT_EQ(iptc->Text(2, 120), u"A caption");
    EXPECT_EQ(iptc->Text(2, 5), u"");
    EXPECT_EQ(iptc->Text(2, 101), u"");
    EXPECT_TRUE(iptc->Values(2, 122).empty());
    EXPECT_EQ(iptc->Text(1, 90), u"");  // another record
  }
}

TEST(IptcTest, CharacterSet) {
  const std::string zurich = "Z\xC3\xBCrich";
  // With the UTF-8 escape in 1:90: UTF-8.
  Ref<TIptcData> utf8 = Load(Jpeg(showwriter::MakeIptcSegmentSets(std::vector<IptcDataSet>{
      {1, 90, std::string(showwriter::kIptcUtf8Escape)}, {2, 90, zurich}})));
  EXPECT_EQ(utf8->Text(2, 90), u"Z\u00FCrich");
  // Without it: the ANSI code page (1252 here), byte by byte.
  Ref<TIptcData> ansi = Load(Jpeg(showwriter::MakeIptcSegmentSets(std::vector<IptcDataSet>{{2, 90, zurich}})));
  EXPECT_EQ(ansi->Text(2, 90), u"Z\u00C3\u00BCrich");
  Ref<TIptcData> latin = Load(Jpeg(showwriter::MakeIptcSegment({{90, "Z\xFCrich"}})));
  EXPECT_EQ(latin->Text(2, 90), u"Z\u00FCrich");
}

TEST(IptcTest, BrokenDataGivesNoValue) {
  // No APP13 at all, not a JPEG, empty.
  EXPECT_TRUE(Load(Jpeg({}))->DataSets().empty());
  EXPECT_TRUE(Load(Bytes{'G', 'I', 'F'})->DataSets().empty());
  EXPECT_TRUE(Load(Bytes{})->DataSets().empty());
  // A resource block cut short.
  const std::vector<IptcDataSet> sets{{2, 90, "Lyon"}, {2, 101, "France"}};
  Ref<TIptcData> cut = Load(Jpeg(showwriter::MakeIptcSegmentSets(sets, 12)));
  EXPECT_EQ(cut->Text(2, 90), u"");
  EXPECT_EQ(cut->Text(2, 101), u"");
  // A data set reaching past the block: the ones before it stay.
  Ref<TIptcData> past = Load(Jpeg(showwriter::MakeIptcSegmentSets(std::vector<IptcDataSet>{
      {2, 90, "Lyon"}, {2, 101, "France", 200}})));
  EXPECT_EQ(past->Text(2, 90), u"Lyon");
  EXPECT_EQ(past->Text(2, 101), u"");
  // A second load of a picture without IPTC clears the data.
  Ref<TIptcData> again = Load(Jpeg(showwriter::MakeIptcSegment({{90, "Lyon"}})));
  Ref<TMemoryStream> none = New<TMemoryStream>();
  const Bytes plain = Jpeg({});
  none->WriteData(TReadBuffer(plain), int32_t(plain.size()));
  again->LoadFromStream(none.Get());
  EXPECT_TRUE(again->DataSets().empty());
  // Every cut of a whole file raises nothing.
  const Bytes whole = Jpeg(showwriter::MakeIptcSegment({{90, "Lyon"}, {120, "Caption"}}));
  for (size_t n = 0; n < 120 && n < whole.size(); ++n)
    Load(Bytes(whole.begin(), whole.begin() + ptrdiff_t(n)));
}

}  // namespace
