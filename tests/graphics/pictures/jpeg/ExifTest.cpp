// The Exif reader over JPEGs made field by field by the show writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/pictures/jpeg/JpegExif.h"
#include "tests/graphics/BmpTestWriter.h"
#include "tools/showwriter/swMedia.h"

namespace {

using showwriter::Bytes;
using showwriter::ExifBuilder;
using showwriter::JpegOptions;
using showwriter::JpegSegment;

// Every test picture is the same 8 by 8 solid block, so only the segments set in the options
// differ from one read to the next.
Bytes Jpeg(const JpegOptions& options) {
  return showwriter::MakeJpeg(showwriter::Picture::Solid(8, 8, {40, 80, 120}), options);
}

Bytes Jpeg(const ExifBuilder& exif) {
  JpegOptions o;
  o.exif = exif.Segment();
  return Jpeg(o);
}

// Keeps one TExif for all the reads of a test, so a value left over from an earlier picture would
// show up in a later check. Read returns a reference to that same object each time: a reference
// kept from an earlier Read shows the values of the latest one.
struct Reader {
  TExif* exif = TExif::Create();
  ~Reader() { Free(exif); }
  TExif& Read(const Bytes& bytes) {
    Ref<TMemoryStream> s = StreamOf(bytes);
    exif->ReadFromStream(s.Get());
    // The local stream reference ends with this call, so the reader must have let go of its
    // pointer by then. This also runs for the broken inputs, where reading stops early.
    EXPECT_EQ(exif->Stream, nullptr);
    return *exif;
  }
};

// Builds the same fields in either byte order. Values sit in two directories, the image one and
// the Exif one, so a reader that does not follow the pointer between them would miss everything
// from 0x9003 on.
ExifBuilder Sample(bool bigEndian) {
  ExifBuilder b;
  b.BigEndian(bigEndian)
      .Ascii(ExifBuilder::kImage, 0x010F, "Maker Co")
      .Ascii(ExifBuilder::kImage, 0x0110, "Model 7")
      .Short(ExifBuilder::kImage, 0x0112, 6)
      .Ascii(ExifBuilder::kImage, 0x0132, "2012:05:17 14:30:05")
      .Rational(ExifBuilder::kImage, 0x011A, 300, 1)
      .Rational(ExifBuilder::kImage, 0x011B, 72, 1)
      .Ascii(ExifBuilder::kImage, 0x010E, "  A view  ")
      .Ascii(ExifBuilder::kExif, 0x9003, "2011:01:02 03:04:05")
      .Rational(ExifBuilder::kExif, 0x829A, 10, 2500)
      .Rational(ExifBuilder::kExif, 0x920A, 50, 1)
      .Rational(ExifBuilder::kExif, 0x829D, 28, 10)
      .Short(ExifBuilder::kExif, 0x8827, 400)
      .Short(ExifBuilder::kExif, 0x8822, 1)
      .Short(ExifBuilder::kExif, 0x9208, 2)
      .Short(ExifBuilder::kExif, 0x9209, 25)
      .Short(ExifBuilder::kExif, 0x9207, 5)
      .Rational(ExifBuilder::kExif, 0x9102, 4, 1)
      .Long(ExifBuilder::kExif, 0xA002, 640);
  return b;
}

// Expects the values of Sample after formatting, whatever the byte order or the place of the
// directory. A change to Sample needs the matching change here.
void ExpectSample(const TExif& e) {
  EXPECT_EQ(e.HasExif, 1);
  EXPECT_EQ(e.Make, u"Maker Co");
  EXPECT_EQ(e.Model, u"Model 7");
  EXPECT_EQ(e.Orientation, 6);
  EXPECT_EQ(e.OrientationText, u"Rotated 90 right");
  EXPECT_EQ(e.DateTime, u"2012:05:17 14:30:05");
  // Trailing blanks are cut and leading ones stay: "  A view  " was written.
  EXPECT_EQ(e.ImageDescription, u"  A view");
  EXPECT_EQ(e.XResolution, 300);
  EXPECT_EQ(e.YResolution, 72);
  EXPECT_EQ(e.DateTimeOriginal, u"2011:01:02 03:04:05");
  // The fraction is reduced: 10/2500 is divided by 10 to give 1/250.
  EXPECT_EQ(e.ExposureTime, u"1/250 seconds");
  // A whole number of millimetres still keeps its denominator, while the f-number below is written
  // as a decimal: 28/10 becomes 2.8.
  EXPECT_EQ(e.FocalLength, u"50/1 mm");
  EXPECT_EQ(e.FNumber, u"2.8");
  EXPECT_EQ(e.ISOSpeed, 400);
  EXPECT_EQ(e.ExposureProgramText, u"Manual Control");
  EXPECT_EQ(e.LightSourceText, u"Flourescent");
  EXPECT_EQ(e.FlashText, u"Flash (Auto)");
  EXPECT_EQ(e.MeteringModeText, u"Pattern");
  EXPECT_EQ(e.CompressedBitsPerPixel, u"4.0");
  EXPECT_EQ(e.ExifImageWidth, 640u);
  // The offset depends on how the builder lays out the block, so only its presence is checked.
  EXPECT_NE(e.ExifOffset, 0u);
}

TEST(ExifTest, IntelAndMotorolaOrderGiveTheSameFields) {
  Reader r;
  ExpectSample(r.Read(Jpeg(Sample(false))));
  EXPECT_EQ(r.exif->BigEndian, 0);
  // The second read reuses the reader, so the byte order found in the first picture must not carry
  // over.
  ExpectSample(r.Read(Jpeg(Sample(true))));
  EXPECT_EQ(r.exif->BigEndian, 1);
}

TEST(ExifTest, FindsApp1AfterJfifOrByTheScan) {
  Reader r;
  const ExifBuilder exif = ExifBuilder().Ascii(ExifBuilder::kImage, 0x010F, "Maker");
  // JFIF APP0 then APP1 at 20.
  JpegOptions jfif;
  jfif.exif = exif.Segment();
  jfif.keepJfif = true;
  const Bytes withJfif = Jpeg(jfif);
  // The start marker takes 2 bytes and the JFIF segment 18 (marker 2, length and content 16),
  // which puts the APP1 marker at 20.
  ASSERT_EQ(withJfif[20], 0xFF);
  ASSERT_EQ(withJfif[21], 0xE1);
  EXPECT_EQ(r.Read(withJfif).Make, u"Maker");

  // An APP0 of another length: found by the scan when near enough.
  struct Case {
    size_t app0Size;
    size_t app2Size;
    bool found;
  } cases[] = {{100, 0, true}, {30, 1800, true}, {30, 2100, false}};
  // With 4 bytes of marker and length for each segment, APP1 starts at about 106, 1840 and 2140.
  // The scan has to reach the second and give up before the third.
  for (const Case& c : cases) {
    JpegOptions o;
    o.exif = exif.Segment();
    o.before.push_back(JpegSegment{0xE0, Bytes(c.app0Size, 0)});
    if (c.app2Size) o.before.push_back(JpegSegment{0xE2, Bytes(c.app2Size, 0)});
    TExif& e = r.Read(Jpeg(o));
    EXPECT_EQ(e.HasExif, c.found ? 1 : 0) << c.app0Size << " " << c.app2Size;
    // In the last case the reader still held "Maker" from the case before, so the empty text also
    // shows that a failed search clears the fields.
    EXPECT_EQ(e.Make, c.found ? u"Maker" : u"");
  }
}

TEST(ExifTest, DirectoryOffsetAndCountZero) {
  Reader r;
  for (bool be : {false, true}) {
    ExifBuilder b = Sample(be);
    // Moves the directory away from its usual place at 8, so the reader has to take the offset
    // from the TIFF header.
    b.ImageDirectoryAt(40);
    ExpectSample(r.Read(Jpeg(b)));
    // Count 0: up to 100 entries, ending at the zero next-directory link.
    ExifBuilder zero = Sample(be);
    zero.WrittenCount(ExifBuilder::kImage, 0);
    ExpectSample(r.Read(Jpeg(zero)));
    // Joins both oddities: the entries must be counted from the moved directory up to its zero
    // link.
    zero.ImageDirectoryAt(12);
    ExpectSample(r.Read(Jpeg(zero)));
  }
}

// One fraction and the text it must give. The member pointer names the field to compare, so one
// loop serves fields of different tags.
struct RationalCase {
  uint16_t tag;
  uint32_t num, den;
  String TExif::*field;
  String text;
};

TEST(ExifTest, RationalTexts) {
  // Exposure times are reduced but stay fractions, and apertures become decimals. Shutter speed is
  // stored as a power of two: 69/10 is 6.9, 2^6.9 is about 119.4, and the text is 1/119. A zero
  // denominator gives an empty text in each field tried with one.
  const RationalCase cases[] = {
      {0x829A, 10, 2500, &TExif::ExposureTime, u"1/250 seconds"},
      {0x829A, 1, 1, &TExif::ExposureTime, u"1/1 seconds"},
      {0x829A, 50, 1, &TExif::ExposureTime, u"50/1 seconds"},
      {0x829A, 0, 1000000, &TExif::ExposureTime, u"0 seconds"},
      {0x829A, 3, 10, &TExif::ExposureTime, u"3/10 seconds"},
      {0x920A, 35, 1, &TExif::FocalLength, u"35/1 mm"},
      {0x829D, 28, 10, &TExif::FNumber, u"2.8"},
      {0x9202, 1, 3, &TExif::Aperture, u"0.33"},
      {0x9205, 0, 1, &TExif::MaxAperture, u"0.0"},
      {0x9102, 4, 1, &TExif::CompressedBitsPerPixel, u"4.0"},
      {0x829D, 7, 0, &TExif::FNumber, u""},  // no number: empty
      {0x829D, 0, 0, &TExif::FNumber, u""},
      {0x9201, 69, 10, &TExif::ShutterSpeed, u"1/119 seconds"},
      {0x9201, 0, 1, &TExif::ShutterSpeed, u"1/1 seconds"},
      {0x9201, 65535, 1, &TExif::ShutterSpeed, u"1 seconds"},
      {0x9201, 0xFFFFFFF0u, 1, &TExif::ShutterSpeed, u"1 seconds"},
      {0x9201, 20000, 1, &TExif::ShutterSpeed, u""},
      {0x9201, 2000, 1, &TExif::ShutterSpeed, u""},  // 2^2000 is no number
      {0x9201, 1023, 1, &TExif::ShutterSpeed, u""},  // kept: see below
      {0x9201, 0, 0, &TExif::ShutterSpeed, u""},
  };
  Reader r;
  for (bool be : {false, true}) {
    for (const RationalCase& c : cases) {
      ExifBuilder b;
      // A new builder for each row leaves just one tag in the block, so no other entry can fill
      // the field.
      b.BigEndian(be).Rational(ExifBuilder::kExif, c.tag, c.num, c.den);
      const TExif& e = r.Read(Jpeg(b));
      // The empty text in this row of the table is not compared. The full number has over 300
      // digits, so only "1/" and the first nine are checked, 11 characters in all.
      if (c.tag == 0x9201 && c.num == 1023) {
        // 2^1023 is finite: written whole.
        EXPECT_EQ(e.ShutterSpeed.substr(0, 11), u"1/898846567");
        continue;
      }
      EXPECT_EQ(e.*c.field, c.text) << std::hex << c.tag << std::dec << " " << c.num << "/" << c.den;
    }
  }
}

// Like RationalCase, for tags that hold a 16-bit code and are shown as words.
struct ShortCase {
  uint16_t tag;
  uint16_t value;
  String TExif::*field;
  String text;
};

TEST(ExifTest, ValueTables) {
  // Codes without a text of their own give "Unknown", whereas 255 is "Other" for light source and
  // metering. Flash is a set of bits: 25 is 16 + 8 + 1, fired in automatic mode, and 16 has the
  // lowest bit clear, so no flash.
  const ShortCase cases[] = {
      {0x9208, 2, &TExif::LightSourceText, u"Flourescent"},
      {0x9208, 4, &TExif::LightSourceText, u"Unknown"},
      {0x9208, 255, &TExif::LightSourceText, u"Other"},
      {0x9209, 16, &TExif::FlashText, u"No Flash"},
      {0x9209, 25, &TExif::FlashText, u"Flash (Auto)"},
      {0x9209, 7, &TExif::FlashText, u"Flash Strobe"},
      {0x8822, 1, &TExif::ExposureProgramText, u"Manual Control"},
      {0x8822, 9, &TExif::ExposureProgramText, u"Unknown"},
      {0x9207, 255, &TExif::MeteringModeText, u"Other"},
      {0x9207, 7, &TExif::MeteringModeText, u"Unknown"},
      {0x0112, 6, &TExif::OrientationText, u"Rotated 90 right"},
      {0x0112, 9, &TExif::OrientationText, u"Unknown"},
  };
  Reader r;
  for (bool be : {false, true}) {
    for (const ShortCase& c : cases) {
      ExifBuilder b;
      // Orientation belongs to the image directory; the other tags of the table are written to the
      // Exif directory.
      b.BigEndian(be).Short(c.tag == 0x0112 ? ExifBuilder::kImage : ExifBuilder::kExif, c.tag, c.value);
      EXPECT_EQ(r.Read(Jpeg(b)).*c.field, c.text) << std::hex << c.tag << std::dec << " " << c.value;
    }
  }
}

TEST(ExifTest, StringValues) {
  Reader r;
  // Two letters in the entry's own value field.
  for (bool be : {false, true}) {
    ExifBuilder b;
    // Three bytes with the closing zero fit into the four-byte value field, so there is no offset
    // to follow. The number is chosen so that the file holds 4F 4B 00 00 in both orders; a reader
    // that swapped the field like a number would turn the letters round.
    b.BigEndian(be).Raw(ExifBuilder::kImage, 0x010F, 2, 3, be ? 0x4F4B0000u : 0x00004B4Fu);
    EXPECT_EQ(r.Read(Jpeg(b)).Make, u"OK");
  }
  struct Case {
    Bytes bytes;
    String text;
  };
  // A string_view made from a bare literal ends at its first zero, so the rows whose zeros matter
  // give their length.
  auto B = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  // The eight-byte character code is dropped when text follows it, and the blanks before that text
  // go too. Without such a code leading blanks stay, as in "  Note".
  const Case cases[] = {
      {B(std::string_view("ASCII\0\0\0  Holiday ", 18)), u"Holiday"},
      {B(std::string_view("ASCII\0\0\0", 8)), u"ASCII"},  // five characters: kept
      {B("Z\xC3\xBCrich\n\0\0"), u"Z\u00FCrich"},
      {B("caf\xE9"), u"caf\u00E9"},  // not UTF-8: the ANSI code page (1252)
      {B("  Note  \t"), u"  Note"},
      {B(std::string_view("\0\0\0\0\0\0", 6)), u""},
  };
  for (const Case& c : cases) {
    ExifBuilder b;
    b.Undefined(ExifBuilder::kExif, 0x9286, c.bytes);
    EXPECT_EQ(r.Read(Jpeg(b)).UserComment, c.text);
  }
  // In IFD0 the comment counts only while still empty.
  ExifBuilder both;
  // The second image entry is skipped because the first has filled the field, but the comment of
  // the Exif directory replaces it.
  both.Undefined(ExifBuilder::kImage, 0x9286, B("first"))
      .Undefined(ExifBuilder::kImage, 0x9286, B("second"))
      .Undefined(ExifBuilder::kExif, 0x9286, B("third"));
  EXPECT_EQ(r.Read(Jpeg(both)).UserComment, u"third");
  ExifBuilder image;
  image.Undefined(ExifBuilder::kImage, 0x9286, B("first")).Undefined(ExifBuilder::kImage, 0x9286, B("second"));
  EXPECT_EQ(r.Read(Jpeg(image)).UserComment, u"first");

  // A count above the cap leaves the field empty; the next entry is read.
  ExifBuilder big;
  // Offset 8 is a valid place in the block, and the Model entry behind shows that a refused string
  // does not end the directory.
  big.Raw(ExifBuilder::kImage, 0x010E, 2, 10001, 8).Ascii(ExifBuilder::kImage, 0x0110, "M");
  EXPECT_EQ(r.Read(Jpeg(big)).ImageDescription, u"");
  EXPECT_EQ(r.exif->Model, u"M");
  ExifBuilder huge;
  // Offset plus count overflows 32 bits here, so a bounds check on a wrapped sum would let it
  // pass.
  huge.Raw(ExifBuilder::kImage, 0x010E, 2, 0xFFFFFFFFu, 0xFFFFFFF0u);
  EXPECT_EQ(r.Read(Jpeg(huge)).ImageDescription, u"");
}

TEST(ExifTest, SecondReadClearsAndBadStreamsRaiseNothing) {
  Reader r;
  r.Read(Jpeg(Sample(false)));
  ASSERT_EQ(r.exif->Make, u"Maker Co");
  // This is the object already filled by the first read, so each check below is about clearing.
  const TExif& e = r.Read(Jpeg(JpegOptions{}));
  EXPECT_EQ(e.HasExif, 0);
  EXPECT_EQ(e.Make, u"");
  EXPECT_EQ(e.DateTimeOriginal, u"");
  EXPECT_EQ(e.Orientation, 0);
  EXPECT_EQ(e.ISOSpeed, 0);
  EXPECT_EQ(e.ExifOffset, 0u);

  // Not a JPEG, empty, and every cut of a full one.
  EXPECT_EQ(r.Read(Bytes{'P', 'K', 3, 4}).HasExif, 0);
  EXPECT_EQ(r.Read(Bytes{}).HasExif, 0);
  const Bytes full = Jpeg(Sample(true));
  // No fields are compared: the loop fails if a cut raises or if the reader keeps its stream.
  for (size_t cut = 0; cut < 400 && cut < full.size(); ++cut) {
    Bytes part(full.begin(), full.begin() + ptrdiff_t(cut));
    r.Read(part);
  }
  // A block cut short keeps what was read before the cut: the copyright
  // string lies behind the directory, so a cut there loses it but keeps
  // the orientation read from the entry before it.
  ExifBuilder b;
  b.Short(ExifBuilder::kImage, 0x0112, 3).Ascii(ExifBuilder::kImage, 0x8298, "Long copyright");
  const Bytes whole = Jpeg(b);
  const TExif& again = r.Read(whole);
  // Must be checked before the next read, which overwrites the same object.
  ASSERT_EQ(again.Copyright, u"Long copyright");
  // APP1 starts at 2; the TIFF header at 2 + 10; IFD0 at +8; entries from +10.
  // Cut after the entries but before the string: Make is lost.
  const size_t tiff = 12;
  // 12 + 10 + 24 + 2 is 48: the TIFF header and entry count, two entries of 12 bytes, and half of
  // the four-byte link to the next directory.
  Bytes cutBytes(whole.begin(), whole.begin() + ptrdiff_t(tiff + 10 + 24 + 2));
  const TExif& cut = r.Read(cutBytes);
  EXPECT_EQ(cut.OrientationText, u"Rotated 180");
  EXPECT_EQ(cut.Copyright, u"");
}

TEST(ExifTest, HostileOffsetsRaiseNothing) {
  Reader r;
  // The Exif pointer far past the end, into its own directory, or to the
  // header; strings and rationals pointing anywhere.
  const uint32_t offsets[] = {0, 2, 8, 9, 0x7FFFFFFFu, 0xFFFFFFFFu};
  for (uint32_t off : offsets) {
    for (bool be : {false, true}) {
      ExifBuilder b;
      b.BigEndian(be)
          .Raw(ExifBuilder::kImage, 0x8769, 4, 1, off)
          .Raw(ExifBuilder::kImage, 0x9286, 2, 200, off)
          .Raw(ExifBuilder::kImage, 0x0131, 2, 3, be ? 0x41414100u : 0x00414141u);
      const TExif& e = r.Read(Jpeg(b));
      EXPECT_EQ(e.HasExif, 1);
      // Software keeps its three letters inside the entry, so it does not depend on the offset and
      // shows that reading went on past the bad entries.
      EXPECT_EQ(e.Software, u"AAA");
      // The pointer is reported as stored, even where it leads nowhere.
      EXPECT_EQ(e.ExifOffset, off);
      // A value read past the end ends the reading; the fields before stay.
      ExifBuilder v;
      v.BigEndian(be)
          .Short(ExifBuilder::kImage, 0x0112, 8)
          .Raw(ExifBuilder::kImage, 0x011A, 5, 1, off)
          .Raw(ExifBuilder::kImage, 0x0131, 2, 3, be ? 0x41414100u : 0x00414141u);
      const TExif& f = r.Read(Jpeg(v));
      // Software is not checked here: whether the reader gets that far depends on whether the
      // eight bytes of the fraction lie inside the data.
      EXPECT_EQ(f.OrientationText, u"Rotated 90 left");
    }
  }
}

}  // namespace
