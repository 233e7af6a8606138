/*
 * Makes pictures, animations and tones with the showwriter functions and reads them back to see
 * that other software would understand them. PNG, JPEG and GIF data go through libpng, libjpeg and
 * giflib, so an encoder is not judged by its own idea of the format. BMP, WAV, Exif and IPTC data
 * are checked by reading fields at fixed offsets with small byte readers. The last test covers
 * input that must be refused with an exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "tests/tools/ShowTestSupport.h"
#include "tools/showwriter/swMedia.h"

namespace {

using namespace showwriter;

// Reads four bytes, lowest first; the caller makes sure that at + 3 is inside the data. Each byte
// is widened before its shift, since a byte of 128 or more shifted by 24 would not fit a signed
// int.
uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
uint16_t Le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Four different corners show up a flip or a swap of channels. The top left keeps the red of the
// fill. Halves round down, so a width of 5 gives 2 columns on the left and 3 on the right. The
// alphas of 128 and 0 are there for pictures with four channels.
Picture Quadrants(int w, int h, int channels) {
  Picture p = Picture::Solid(w, h, Rgba{255, 0, 0, 255}, channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x >= w / 2 && y < h / 2) p.SetPixel(x, y, Rgba{0, 255, 0, 128});
      if (x < w / 2 && y >= h / 2) p.SetPixel(x, y, Rgba{0, 0, 255, 0});
      if (x >= w / 2 && y >= h / 2) p.SetPixel(x, y, Rgba{255, 255, 255, 255});
    }
  return p;
}

TEST(Media, BmpIsBottomUpBgrWithPaddedRows) {
  // The odd width makes a row of 15 bytes, which needs padding; a width of 4 would not test it.
  const Picture p = Quadrants(5, 4, 3);
  const Bytes bmp = MakeBmp(p);
  const uint32_t stride = 16;  // 5 * 3 = 15, padded to 16
  // 14 bytes of file header and 40 of picture header come before the pixels.
  ASSERT_EQ(bmp.size(), 54u + stride * 4);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(bmp, 2), bmp.size());
  EXPECT_EQ(Le32(bmp, 10), 54u);
  EXPECT_EQ(Le32(bmp, 14), 40u);
  EXPECT_EQ(int32_t(Le32(bmp, 18)), 5);
  // A positive height is what tells readers that the rows run from the bottom up.
  EXPECT_EQ(int32_t(Le32(bmp, 22)), 4);
  EXPECT_EQ(Le16(bmp, 28), 24);
  // Compression 0: the pixels are stored as they are.
  EXPECT_EQ(Le32(bmp, 30), 0u);
  // First stored row is the bottom one: blue on the left, white on the right.
  EXPECT_EQ(bmp[54], 255);
  EXPECT_EQ(bmp[55], 0);
  EXPECT_EQ(bmp[56], 0);
  // Pixel 4 of the row, third byte. Bytes run blue, green, red, so this is red: 255 in white, but
  // 0 had the blue reached this far.
  EXPECT_EQ(bmp[54 + 4 * 3 + 2], 255);
  // Last stored row is the top one: red, then green from x = 2.
  const size_t top = 54 + 3 * stride;
  EXPECT_EQ(bmp[top + 2], 255);
  EXPECT_EQ(bmp[top + 2 * 3 + 1], 255);
  EXPECT_EQ(bmp[top + 2 * 3 + 2], 0);
}

TEST(Media, PngDecodesWithLibpngToTheSamePixels) {
  // Pictures with and without alpha, and one of a single colour written
  // without its pixels, plain and Adam7-interlaced.
  const Rgba solid{10, 200, 30};
  // Each pair is the picture expected and the bytes to decode, so the solid ones are compared with
  // a picture that was never handed to their writer.
  const std::pair<Picture, Bytes> kPictures[] = {
      {Quadrants(80, 60, 3), MakePng(Quadrants(80, 60, 3))},
      {Quadrants(80, 60, 4), MakePng(Quadrants(80, 60, 4))},
      {Picture::Solid(80, 60, solid), MakeSolidPng(80, 60, solid)},
      {Picture::Solid(80, 60, solid, 4), MakeSolidPng(80, 60, solid, true)}};
  for (const auto& [p, png] : kPictures) {
    const int channels = p.channels;
    png_image image{};
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    EXPECT_EQ(image.width, 80u);
    EXPECT_EQ(image.height, 60u);
    // Until it is overwritten below, the format tells what the file itself stores, so alpha must
    // be checked here.
    EXPECT_EQ((image.format & PNG_FORMAT_FLAG_ALPHA) != 0, channels == 4);
    // Asking for RGBA in every case lets one loop compare all four pictures; libpng fills in 255
    // where the file has no alpha.
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        const Rgba want = p.Pixel(x, y);
        const uint8_t* got = &pixels[size_t(y * 80 + x) * 4];
        // Stops at the first wrong pixel instead of reporting up to 4800 of them.
        ASSERT_EQ((std::array{got[0], got[1], got[2], got[3]}),
                  (std::array{want.r, want.g, want.b, want.a}))
            << x << "," << y;
      }
  }
}

// ---------------------------------------------------------------- JPEG

struct JpegErr {
  // Must stay the first member: libjpeg hands back a pointer to this part, and JpegFail casts it
  // to the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
// libjpeg requires that its error handler does not return, and the default one ends the process.
// Jumping out lets the test fail instead.
void JpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1); }

// The segments hold their data without marker and length. A second APP1 or APP13 would replace the
// first, while the APP2 ones are collected in file order, as a profile may be split over several.
struct DecodedJpeg {
  bool ok = false;
  int width = 0, height = 0;
  Bytes rgb;
  Bytes app1, app13;
  std::vector<Bytes> app2;
};

// Only plain data in this frame: a library error jumps back here.
bool DecodeInto(const Bytes& jpg, DecodedJpeg* out, unsigned char* rows, size_t rowsSize) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  // The error manager has to be in place before the decompressor is created, as creating it can
  // already report an error. The defaults are filled in first, then the one handler is replaced.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  // Returns 0 when set, and 1 when JpegFail jumps back. It must come before the first call that
  // can fail.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpg.data(), jpg.size());
  // Markers are kept only if asked for before the header is read. The limit of 0xFFFF is above the
  // 65533 bytes a segment can carry, so none is cut short.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 13, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 2) {
      out->app2.emplace_back(m->data, m->data + m->data_length);
      continue;
    }
    // Only three kinds of marker were asked for, so one that is neither APP2 nor APP1 is APP13.
    Bytes& into = m->marker == JPEG_APP0 + 1 ? out->app1 : out->app13;
    into.assign(m->data, m->data + m->data_length);
  }
  // Has to stand between reading the header, which sets the default, and starting to decompress,
  // which fixes it.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->width = int(cinfo.output_width);
  out->height = int(cinfo.output_height);
  // The rows go into the caller's buffer, so a picture too large for it is given up before the
  // first row is written.
  if (size_t(out->width) * size_t(out->height) * 3 > rowsSize) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // The library advances output_scanline with each row read, which both places the next row and
    // ends the loop.
    JSAMPROW row = rows + size_t(cinfo.output_scanline) * size_t(out->width) * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

DecodedJpeg DecodeJpeg(const Bytes& jpg) {
  DecodedJpeg out;
  // The buffer lives here, outside the frame that a library error jumps out of, so its destructor
  // still runs. One MiB is ample: 64 x 48 needs 9216 bytes. It is then cut to the real size, which
  // is nothing if decoding failed before the size was known.
  Bytes rows(1 << 20);
  out.ok = DecodeInto(jpg, &out, rows.data(), rows.size());
  rows.resize(size_t(out.width) * size_t(out.height) * 3);
  out.rgb = std::move(rows);
  return out;
}

TEST(Media, JpegDecodesWithLibjpegToSizeAndColour) {
  const DecodedJpeg d = DecodeJpeg(MakeJpeg(Picture::Solid(64, 48, Rgba{255, 0, 0})));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.height, 48);
  for (size_t i = 0; i < d.rgb.size(); i += 3) {
    // JPEG is lossy, so even a solid colour may come back a few steps off.
    ASSERT_NEAR(d.rgb[i], 255, 3);
    ASSERT_NEAR(d.rgb[i + 1], 0, 3);
    ASSERT_NEAR(d.rgb[i + 2], 0, 3);
  }
}

// Walks a little-endian TIFF directory and answers the entry of a tag:
// type, count and the 4 value bytes (or the offset of the value).
struct Entry {
  uint16_t type = 0;
  uint32_t count = 0, value = 0;
  bool found = false;
};
// Offsets count from the start of the TIFF data. A directory is a 2-byte count followed by entries
// of 12 bytes, so with dirAt 8 the second entry starts at 8 + 2 + 12 = 22. A missing tag gives an
// entry whose found is false, which callers check before using the value.
Entry FindTag(const Bytes& tiff, uint32_t dirAt, uint16_t tag) {
  const uint16_t n = Le16(tiff, dirAt);
  for (uint16_t i = 0; i < n; ++i) {
    const size_t e = dirAt + 2 + 12u * i;
    if (Le16(tiff, e) == tag) return Entry{Le16(tiff, e + 2), Le32(tiff, e + 4), Le32(tiff, e + 8), true};
  }
  return {};
}

TEST(Media, JpegCarriesAnIccProfileInNumberedChunks) {
  JpegOptions options;
  options.icc = MakeGammaRgbProfile(1.0);
  // A segment carries at most 65533 bytes, 14 of them taken by the chunk header, which leaves
  // 65519 for the profile. Only the splitting matters here, so the content need not be a valid
  // profile.
  options.icc.resize(70000, 7);  // two chunks
  const DecodedJpeg d = DecodeJpeg(MakeJpeg(Picture::Solid(8, 8, Rgba{0, 0, 255}), options));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.app2.size(), 2u);
  Bytes joined;
  for (size_t i = 0; i < d.app2.size(); ++i) {
    const Bytes& c = d.app2[i];
    ASSERT_GT(c.size(), 14u);
    // The length of 12 is given so that the zero byte ending the name is compared too.
    EXPECT_EQ(std::string(c.begin(), c.begin() + 12), std::string("ICC_PROFILE\0", 12));
    // Chunks are numbered from 1, and the next byte repeats the total in each of them.
    EXPECT_EQ(c[12], i + 1);
    EXPECT_EQ(c[13], 2);
    joined.insert(joined.end(), c.begin() + 14, c.end());
  }
  EXPECT_EQ(joined, options.icc);
}

TEST(Media, JpegCarriesExifAndIptcSegments) {
  JpegOptions options;
  options.exif = ExifBuilder()
                     .Short(ExifBuilder::kImage, 0x0112, 6)
                     .Ascii(ExifBuilder::kImage, 0x010F, "Maker")
                     .Ascii(ExifBuilder::kExif, 0x9003, "2024:05:06 07:08:09")
                     .Rational(ExifBuilder::kExif, 0x829A, 1, 250)
                     .Segment();
  options.iptc = MakeIptcSegment({{5, "Title"}, {90, "Town"}});
  const DecodedJpeg d = DecodeJpeg(MakeJpeg(Picture::Solid(16, 16, Rgba{0, 0, 255}), options));
  ASSERT_TRUE(d.ok);
  // libjpeg returns a segment without marker and length, so this also shows that Segment() leaves
  // those two out.
  EXPECT_EQ(d.app1, options.exif);
  EXPECT_EQ(d.app13, options.iptc);

  ASSERT_EQ(showtest::ToString(std::span(d.app1).first(10)), std::string("Exif\0\0II*\0", 10));
  // Drops the 6 bytes of "Exif" and its two zeros, because TIFF offsets count from the byte order
  // mark after them.
  const Bytes tiff(d.app1.begin() + 6, d.app1.end());
  const uint32_t ifd0 = Le32(tiff, 4);
  const Entry orientation = FindTag(tiff, ifd0, 0x0112);
  ASSERT_TRUE(orientation.found);
  EXPECT_EQ(orientation.type, 3);
  // A short fills only the first two of the four value bytes, which are the low half in
  // little-endian order.
  EXPECT_EQ(orientation.value & 0xFFFF, 6u);
  const Entry make = FindTag(tiff, ifd0, 0x010F);
  ASSERT_TRUE(make.found);
  // A value of more than 4 bytes is stored elsewhere and the entry holds its offset; "Maker" with
  // its zero byte takes 6. Reading it as a C string relies on that zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tiff[make.value])), "Maker");
  // This entry's value is the offset of the second directory, where the date and the exposure are
  // looked up.
  const Entry pointer = FindTag(tiff, ifd0, 0x8769);
  ASSERT_TRUE(pointer.found);
  const Entry date = FindTag(tiff, pointer.value, 0x9003);
  ASSERT_TRUE(date.found);
  // 19 characters and the ending zero.
  EXPECT_EQ(date.count, 20u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tiff[date.value])), "2024:05:06 07:08:09");
  const Entry exposure = FindTag(tiff, pointer.value, 0x829A);
  ASSERT_TRUE(exposure.found);
  // A rational is two 32-bit numbers, 8 bytes in all, so the entry again holds an offset: 1 there
  // and 250 right after it.
  EXPECT_EQ(Le32(tiff, exposure.value), 1u);
  EXPECT_EQ(Le32(tiff, exposure.value + 4), 250u);

  const std::string iptc = showtest::ToString(d.app13);
  // The octal escape stops after three digits, so \000 is the zero byte and the 8 belongs to
  // "8BIM": 13 + 1 + 4 = 18 bytes.
  EXPECT_EQ(iptc.substr(0, 18), std::string("Photoshop 3.0\0008BIM", 18));
  // Each data set is 1C, the record, the number, a big-endian length and the text. Number 5 with 5
  // letters gives 05 00 05, and number 90 is 5A in the next check.
  EXPECT_NE(iptc.find(std::string("\x1C\x02\x05\x00\x05Title", 10)), std::string::npos);
  EXPECT_NE(iptc.find(std::string("\x1C\x02\x5A\x00\x04Town", 9)), std::string::npos);
}

TEST(Media, ExifBuilderOrderOffsetCountAndRawEntries) {
  // Builds an Exif block that is odd on purpose: big-endian, its directory moved, its count
  // untrue, and one entry given as raw numbers.
  const Bytes mm = ExifBuilder()
                       .BigEndian()
                       .ImageDirectoryAt(20)
                       .WrittenCount(ExifBuilder::kImage, 0)
                       .Short(ExifBuilder::kImage, 0x0112, 6)
                       .Raw(ExifBuilder::kImage, 0x010F, 2, 3, 0x4F4B0000)
                       .Undefined(ExifBuilder::kExif, 0x9286, Bytes{'A', 0, 'B', 'C', 'D'})
                       .Rational(ExifBuilder::kExif, 0x829A, 1, 250)
                       .Segment();
  const Bytes tiff(mm.begin() + 6, mm.end());
  auto be16 = [&](size_t at) { return uint16_t(tiff[at] << 8 | tiff[at + 1]); };
  auto be32 = [&](size_t at) { return uint32_t(be16(at)) << 16 | be16(at + 2); };
  ASSERT_EQ(showtest::ToString(std::span(tiff).first(4)), std::string("MM\0*", 4));
  EXPECT_EQ(be32(4), 20u);
  // The TIFF header takes 8 bytes, so moving the directory to 20 leaves a gap of 12, which must be
  // filled with zeros.
  EXPECT_EQ(std::count(tiff.begin() + 8, tiff.begin() + 20, 0), 12);
  // The count says 0 although three entries follow, so the reads below go by position and not by
  // the count.
  EXPECT_EQ(be16(20), 0);  // the written count
  // Entries by tag: 0x010F, 0x0112, 0x8769.
  EXPECT_EQ(be16(22), 0x010F);
  // Entries start at 22, 34 and 46, 12 bytes apart, with the count 4 bytes into each and the value
  // 8 bytes in: 22 + 4 = 26 here, 22 + 8 = 30 next.
  EXPECT_EQ(be32(26), 3u);
  // The raw value is written in the block's byte order, so 0x4F4B0000 comes out as the letters O
  // and K and two zeros.
  EXPECT_EQ(showtest::ToString(std::span(tiff).subspan(30, 2)), "OK");
  EXPECT_EQ(be16(34), 0x0112);
  // In big-endian order a short sits in the first two value bytes, so it is read as 16 bits at 34
  // + 8.
  EXPECT_EQ(be16(42), 6);
  EXPECT_EQ(be16(46), 0x8769);
  const uint32_t exifAt = be32(54);
  // Two entries, sorted by tag: 0x829A comes first although it was added last.
  EXPECT_EQ(be16(exifAt), 2);
  EXPECT_EQ(be16(exifAt + 2), 0x829A);
  // The first entry starts at exifAt + 2 and its value 8 bytes later; that value is the offset of
  // the two numbers.
  EXPECT_EQ(be32(be32(exifAt + 10)), 1u);
  EXPECT_EQ(be32(be32(exifAt + 10) + 4), 250u);
  EXPECT_EQ(be16(exifAt + 14), 0x9286);
  EXPECT_EQ(be16(exifAt + 16), 7);
  EXPECT_EQ(be32(exifAt + 18), 5u);
  // Five bytes don't fit in the entry and go by offset; the zero among them must not end the data
  // early.
  EXPECT_EQ(showtest::ToString(std::span(tiff).subspan(be32(exifAt + 22), 5)), std::string("A\0BCD", 5));
}

TEST(Media, JpegKeepsJfifAndWritesSegmentsBeforeExif) {
  JpegOptions o;
  o.exif = ExifBuilder().Short(ExifBuilder::kImage, 0x0112, 1).Segment();
  o.keepJfif = true;
  o.before.push_back(JpegSegment{0xE2, Bytes(7, 0xAB)});
  const Bytes jpg = MakeJpeg(Picture::Solid(8, 8, Rgba{1, 2, 3}), o);
  // Covers every fixed offset read below, the highest being 32.
  ASSERT_GE(jpg.size(), 40u);
  EXPECT_EQ(jpg[2], 0xFF);
  EXPECT_EQ(jpg[3], 0xE0);
  EXPECT_EQ(showtest::ToString(std::span(jpg).subspan(6, 5)), std::string("JFIF\0", 5));
  // The JFIF segment is a 2-byte marker and 16 counted bytes, so it fills 2 to 19 and the extra
  // segment starts at 20.
  EXPECT_EQ(jpg[20], 0xFF);
  EXPECT_EQ(jpg[21], 0xE2);
  // The length counts its own two bytes: 7 + 2 = 9. That segment therefore ends at 30, and the
  // Exif one starts at 31.
  EXPECT_EQ(jpg[23], 9);
  EXPECT_EQ(jpg[31], 0xFF);
  EXPECT_EQ(jpg[32], 0xE1);
  EXPECT_TRUE(DecodeJpeg(jpg).ok);
}

TEST(Media, IptcSegmentWithRecordOneAndCuts) {
  // The fourth value, 9, is written as the length of "Lyon" in place of its real 4, which makes a
  // set that claims more than it holds.
  const Bytes whole = MakeIptcSegmentSets({{1, 90, std::string(kIptcUtf8Escape)}, {2, 90, "Lyon", 9}});
  const std::string s = showtest::ToString(whole);
  EXPECT_NE(s.find(std::string("\x1C\x01\x5A\x00\x03\x1B%G", 8)), std::string::npos);
  EXPECT_NE(s.find(std::string("\x1C\x02\x5A\x00\x09Lyon", 9)), std::string::npos);
  // 14 + 4 + 2 + 2 + 4 header bytes, then 8 + 9 data bytes (padded).
  EXPECT_EQ(whole.size(), 26u + 18u);
  // The second argument keeps only the first 3 of the 9 data bytes: 5 of header and 4 of text.
  const Bytes cut = MakeIptcSegmentSets({{2, 90, "Lyon"}}, 3);
  EXPECT_EQ(cut.size(), 26u + 3u);
  EXPECT_EQ(cut[25], 9);  // the size field still counts the whole data
}

// ----------------------------------------------------------------- GIF

struct GifSource {
  // Borrowed, so the bytes have to outlive the GIF handle that reads them.
  const Bytes* data;
  size_t at;
};
// The callback giflib reads through. Near the end it hands out what is left and returns that
// count, and giflib takes a short count as an error. The position never passes the size, so the
// subtraction cannot wrap.
int ReadGif(GifFileType* gif, GifByteType* into, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const size_t count = std::min(size_t(n), src->data->size() - src->at);
  std::memcpy(into, src->data->data() + src->at, count);
  src->at += count;
  return int(count);
}

TEST(Media, GifAnimationDecodesWithGiflib) {
  GifAnimation a;
  a.width = 40;
  a.height = 30;  // 1200 pixels: several clear codes per frame
  a.palette = {Rgba{255, 0, 0}, Rgba{0, 255, 0}, Rgba{0, 0, 255}};
  a.delayCs = 7;
  for (int f = 0; f < 3; ++f) {
    Bytes frame(size_t(a.width * a.height));
    // Runs of 13 equal pixels don't line up with rows of 40, and each frame is shifted by one
    // colour, so frames that were mixed up would be noticed.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t((i / 13 + size_t(f)) % 3);
    a.frames.push_back(frame);
  }
  const Bytes gifBytes = MakeGif(a);

  GifSource src{&gifBytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, ReadGif, &error);
  ASSERT_NE(gif, nullptr) << error;
  // Reads all frames into SavedImages at once; the checks below rely on that.
  ASSERT_EQ(DGifSlurp(gif), GIF_OK) << gif->Error;
  EXPECT_EQ(gif->SWidth, 40);
  EXPECT_EQ(gif->SHeight, 30);
  ASSERT_NE(gif->SColorMap, nullptr);
  // A GIF colour table has a power of two entries, so three colours are filled up to 4.
  EXPECT_EQ(gif->SColorMap->ColorCount, 4);
  EXPECT_EQ(gif->SColorMap->Colors[1].Green, 255);
  ASSERT_EQ(gif->ImageCount, 3);
  for (int f = 0; f < 3; ++f) {
    const SavedImage& image = gif->SavedImages[f];
    EXPECT_EQ(image.ImageDesc.Width, 40);
    EXPECT_EQ(image.ImageDesc.Height, 30);
    // RasterBits holds one palette index a pixel, the same form as the frames put in.
    EXPECT_TRUE(std::equal(a.frames[size_t(f)].begin(), a.frames[size_t(f)].end(), image.RasterBits))
        << "frame " << f;
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, f, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DelayTime, 7);
  }
  bool loops = false;
  // giflib attaches an extension to the picture that follows it, so the loop block written before
  // the first frame is found with frame 0.
  for (int i = 0; i < gif->SavedImages[0].ExtensionBlockCount; ++i) {
    const ExtensionBlock& e = gif->SavedImages[0].ExtensionBlocks[i];
    if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
        std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0)
      loops = true;
  }
  EXPECT_TRUE(loops);
  DGifCloseFile(gif, &error);
}

// ----------------------------------------------------------------- WAV

TEST(Media, WavHeaderAndSineSamples) {
  const Bytes wav = MakeWav(WavTone{44100, 2, 9000, 441.0, 0.5});
  // 44100 frames a second for 9 seconds, 2 channels of 2 bytes: 1587600 bytes.
  const uint32_t dataSize = 44100u * 9 * 2 * 2;
  ASSERT_EQ(wav.size(), 44u + dataSize);
  EXPECT_EQ(showtest::ToString(std::span(wav).first(4)), "RIFF");
  // The RIFF size leaves out the 8 bytes of its own name and number, so it is the 44 header bytes
  // less 8, plus the data.
  EXPECT_EQ(Le32(wav, 4), 36 + dataSize);
  EXPECT_EQ(showtest::ToString(std::span(wav).subspan(8, 8)), "WAVEfmt ");
  EXPECT_EQ(Le32(wav, 16), 16u);
  EXPECT_EQ(Le16(wav, 20), 1);       // PCM
  EXPECT_EQ(Le16(wav, 22), 2);       // channels
  EXPECT_EQ(Le32(wav, 24), 44100u);  // sample rate
  EXPECT_EQ(Le32(wav, 28), 44100u * 4);
  EXPECT_EQ(Le16(wav, 32), 4);   // block align
  EXPECT_EQ(Le16(wav, 34), 16);  // bits
  EXPECT_EQ(showtest::ToString(std::span(wav).subspan(36, 4)), "data");
  EXPECT_EQ(Le32(wav, 40), dataSize);
  // 441 Hz: a period is 100 frames; frame 25 is the peak, both channels.
  auto sample = [&](size_t frame, int ch) { return int16_t(Le16(wav, 44 + frame * 4 + size_t(ch) * 2)); };
  EXPECT_EQ(sample(0, 0), 0);
  // Half of full scale, 32768 * 0.5, with room for rounding. Frame 75 is three quarters through
  // the period, the lowest point.
  EXPECT_NEAR(sample(25, 0), 16384, 2);
  EXPECT_EQ(sample(25, 1), sample(25, 0));
  EXPECT_NEAR(sample(75, 1), -16384, 2);
}

TEST(Media, RefusesPicturesAndTonesOutsideTheLimits) {
  EXPECT_THROW(Picture::Solid(0, 10, Rgba{}), std::invalid_argument);
  EXPECT_THROW(Picture::Solid(kMaxPictureSide + 1, 1, Rgba{}), std::invalid_argument);
  Picture wrong = Picture::Solid(4, 4, Rgba{});
  // One byte too few for 4 x 4 pixels; the encoder has to notice this before it reads the rows.
  wrong.pixels.pop_back();
  EXPECT_THROW(MakePng(wrong), std::invalid_argument);
  GifAnimation gif;
  gif.width = gif.height = 2;
  gif.palette = {Rgba{}};
  // Index 1 has no colour in a palette of one.
  gif.frames = {Bytes{0, 0, 0, 1}};
  EXPECT_THROW(MakeGif(gif), std::invalid_argument);
  EXPECT_THROW(MakeWav(WavTone{0, 2, 10, 440, 0.5}), std::invalid_argument);
}

}  // namespace
