/*
 * Makes small media files in memory: pictures as BMP, PNG, JPEG, GIF and KVGF, the Exif and IPTC
 * bodies that go into JPEG segments, ICC profiles and WAV sound. The makers check their input,
 * then append bytes to a buffer, mostly in file order; sizes known only later are worked out
 * beforehand or patched afterwards. ExifBuilder collects tags first and lays them out in Segment.
 * Several builders accept sizes, counts or cut points that contradict the content, and these are
 * written as given.
 */
#include "tools/showwriter/swMedia.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <stdexcept>

#include <jpeglib.h>
#include <lcms2.h>

#include "tools/showwriter/swBytes.h"

namespace showwriter {

namespace {

// The makers index pixels without bounds checks and EncodeJpeg has a row buffer of fixed size, so
// both depend on this test having passed.
void CheckPicture(const Picture& p) {
  if (p.width < 1 || p.height < 1 || p.width > kMaxPictureSide || p.height > kMaxPictureSide ||
      (p.channels != 3 && p.channels != 4) ||
      p.pixels.size() != size_t(p.width) * size_t(p.height) * size_t(p.channels))
    throw std::invalid_argument("picture has an unsupported size or layout");
}

}  // namespace

// ---------------------------------------------------------------- pictures

Picture Picture::Solid(int width, int height, Rgba colour, int channels) {
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide ||
      (channels != 3 && channels != 4))
    throw std::invalid_argument("picture has an unsupported size or layout");
  Picture p{width, height, channels, {}};
  p.pixels.resize(size_t(width) * size_t(height) * size_t(channels));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.SetPixel(x, y, colour);
  return p;
}

void Picture::SetPixel(int x, int y, Rgba c) {
  // The position is not checked, so x and y must lie inside the picture. With width 10 and 3
  // channels, pixel (2, 1) starts at byte (10 + 2) * 3 = 36.
  uint8_t* px = &pixels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels)];
  px[0] = c.r;
  px[1] = c.g;
  px[2] = c.b;
  // Three-channel pictures drop the alpha value, and Pixel then reports 255.
  if (channels == 4) px[3] = c.a;
}

Rgba Picture::Pixel(int x, int y) const {
  const uint8_t* px = &pixels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels)];
  return Rgba{px[0], px[1], px[2], channels == 4 ? px[3] : uint8_t(255)};
}

// --------------------------------------------------------------------- BMP

Bytes MakeBmp(const Picture& p) {
  CheckPicture(p);
  // Rows are padded to a multiple of four bytes: width 5 needs 15 and gets 16, width 4 needs 12
  // and gets 12.
  const uint32_t stride = (uint32_t(p.width) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * uint32_t(p.height);
  Bytes out;
  PutText(out, "BM");
  Put32(out, 14 + 40 + imageSize);  // file size
  Put32(out, 0);                    // reserved
  Put32(out, 14 + 40);              // offset of the pixels
  Put32(out, 40);                   // BITMAPINFOHEADER size
  Put32(out, uint32_t(p.width));
  Put32(out, uint32_t(p.height));   // positive: bottom row first
  Put16(out, 1);                    // planes
  Put16(out, 24);                   // bits per pixel
  Put32(out, 0);                    // no compression
  Put32(out, imageSize);
  Put32(out, 2835);                 // 72 dpi in pixels per metre
  Put32(out, 2835);
  Put32(out, 0);                    // colours used
  Put32(out, 0);                    // important colours
  for (int y = p.height - 1; y >= 0; --y) {
    const size_t rowStart = out.size();
    for (int x = 0; x < p.width; ++x) {
      const Rgba c = p.Pixel(x, y);
      // BMP stores the channels as blue, green, red.
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
    }
    out.resize(rowStart + stride, 0);
  }
  return out;
}

// --------------------------------------------------------------------- PNG

namespace {

// The length counts the data alone, while the checksum covers the type and the data. That is why
// typeAt is taken after the length has been written.
void PutPngChunk(Bytes& out, const char type[4], const Bytes& data) {
  Put32BE(out, uint32_t(data.size()));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + typeAt, uInt(out.size() - typeAt));
  Put32BE(out, uint32_t(crc));
}

Bytes ZlibCompress(const Bytes& data) {
  // size goes in as the capacity of the buffer and comes back as the compressed length, to which
  // the buffer is then cut.
  uLongf size = compressBound(uLong(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

}  // namespace

namespace {

// The signature and the header of an 8-bit PNG.
Bytes PngStart(int width, int height, uint8_t colourType, bool interlaced = false) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  Put32BE(header, uint32_t(width));
  Put32BE(header, uint32_t(height));
  header.push_back(8);           // bit depth
  header.push_back(colourType);  // 2 RGB, 6 RGBA
  header.push_back(0);           // deflate
  header.push_back(0);           // adaptive filtering
  header.push_back(interlaced ? 1 : 0);  // Adam7 or not interlaced
  PutPngChunk(out, "IHDR", header);
  return out;
}

}  // namespace

Bytes MakePng(const Picture& p) {
  CheckPicture(p);
  Bytes out = PngStart(p.width, p.height, p.channels == 4 ? 6 : 2);
  Bytes raw;
  const size_t rowBytes = size_t(p.width) * size_t(p.channels);
  for (int y = 0; y < p.height; ++y) {
    raw.push_back(0);  // filter type None
    // Rows can be copied as they stand, because Picture keeps its channels in PNG's order, top row
    // first.
    const auto row = p.pixels.begin() + ptrdiff_t(size_t(y) * rowBytes);
    raw.insert(raw.end(), row, row + ptrdiff_t(rowBytes));
  }
  PutPngChunk(out, "IDAT", ZlibCompress(raw));
  PutPngChunk(out, "IEND", {});
  return out;
}

// Compresses row by row, so even a very large picture needs no pixel buffer for the whole. The
// colour's alpha is not used: the plain form has no alpha channel and the interlaced one writes
// 255.
Bytes MakeSolidPng(int width, int height, Rgba colour, bool interlaced) {
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide)
    throw std::invalid_argument("bad PNG size");
  Bytes out = PngStart(width, height, interlaced ? 6 : 2, interlaced);
  z_stream z{};
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("deflateInit failed");
  Bytes packed, chunk(64 * 1024);
  auto put = [&](const Bytes& row, int flush) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = uInt(row.size());
    int rc;
    // A full output chunk may mean that more is waiting, so deflate is called again; when
    // finishing, the loop also runs until the end of the stream is reported.
    do {
      z.next_out = chunk.data();
      z.avail_out = uInt(chunk.size());
      rc = deflate(&z, flush);
      packed.insert(packed.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  if (interlaced) {
    // Every pass's rows: filter type 0, then the colour over and over.
    struct Pass {
      int row, column, rowStep, columnStep;
    };
    constexpr Pass kPasses[] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
    for (const Pass& pass : kPasses) {
      // A pass without columns has no rows in the file, not even filter bytes. A pass that starts
      // below the picture is skipped by the row loop itself.
      if (pass.column >= width) continue;
      // Rounds up: at width 5, a pass with column 0 and step 2 has (5 + 1) / 2 = 3 pixels, at
      // columns 0, 2 and 4.
      const size_t pixels = size_t((width - pass.column + pass.columnStep - 1) / pass.columnStep);
      Bytes row(1 + pixels * 4, 0);
      for (size_t x = 0; x < pixels; ++x)
        row[1 + x * 4] = colour.r, row[2 + x * 4] = colour.g, row[3 + x * 4] = colour.b, row[4 + x * 4] = 255;
      for (int y = pass.row; y < height; y += pass.rowStep) put(row, Z_NO_FLUSH);
    }
    // Which pass writes the last row depends on the size, so the stream is finished by a separate
    // call without input.
    put(Bytes(), Z_FINISH);
  } else {
    // Row 0 filtered Sub (the colour, then zero differences), every other
    // row Up (all zero): the data are zeros but for three bytes, deflated a
    // row at a time.
    const size_t rowBytes = 1 + size_t(width) * 3;
    Bytes first(rowBytes, 0), rest(rowBytes, 0);
    first[0] = 1;
    first[1] = colour.r, first[2] = colour.g, first[3] = colour.b;
    rest[0] = 2;
    // At height 1 the first row is also the one that finishes the stream.
    for (int y = 0; y < height; ++y) put(y == 0 ? first : rest, y == height - 1 ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&z);
  PutPngChunk(out, "IDAT", packed);
  PutPngChunk(out, "IEND", {});
  return out;
}

// -------------------------------------------------------------------- Exif

ExifBuilder& ExifBuilder::Put(Directory dir, Tag tag) {
  dirs_[dir].push_back(std::move(tag));
  return *this;
}

ExifBuilder& ExifBuilder::Ascii(Directory dir, uint16_t tag, std::string_view text) {
  Bytes data(text.begin(), text.end());
  // The closing zero byte belongs to the value and is counted: "abc" has a count of 4.
  data.push_back(0);
  return Put(dir, Tag{tag, 2, uint32_t(data.size()), std::move(data)});
}

ExifBuilder& ExifBuilder::Short(Directory dir, uint16_t tag, uint16_t value) {
  Bytes data;
  // Numbers are kept in little-endian order here, whatever BigEndian says; Segment swaps them
  // while writing. The order of those calls therefore does not matter.
  Put16(data, value);
  return Put(dir, Tag{tag, 3, 1, std::move(data)});
}

ExifBuilder& ExifBuilder::Long(Directory dir, uint16_t tag, uint32_t value) {
  Bytes data;
  Put32(data, value);
  return Put(dir, Tag{tag, 4, 1, std::move(data)});
}

ExifBuilder& ExifBuilder::Rational(Directory dir, uint16_t tag, uint32_t num, uint32_t den) {
  Bytes data;
  Put32(data, num);
  Put32(data, den);
  return Put(dir, Tag{tag, 5, 1, std::move(data)});
}

ExifBuilder& ExifBuilder::Undefined(Directory dir, uint16_t tag, const Bytes& data) {
  // The bytes are taken as they are and not swapped for a big-endian file.
  return Put(dir, Tag{tag, 7, uint32_t(data.size()), data});
}

ExifBuilder& ExifBuilder::Raw(Directory dir, uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField) {
  // With a raw value set, Segment writes valueField straight into the entry, even when type and
  // count call for data elsewhere.
  return Put(dir, Tag{tag, type, count, {}, valueField});
}

ExifBuilder& ExifBuilder::BigEndian(bool on) {
  bigEndian_ = on;
  return *this;
}

ExifBuilder& ExifBuilder::ImageDirectoryAt(uint32_t offset) {
  // The TIFF header takes the first 8 bytes, so a directory can start at 8 at the earliest.
  if (offset < 8) throw std::invalid_argument("IFD0 inside the TIFF header");
  imageAt_ = offset;
  return *this;
}

ExifBuilder& ExifBuilder::WrittenCount(Directory dir, uint16_t count) {
  // Changes just the number written at the head of the directory; the entries and the offsets
  // after them still follow the real number of tags.
  counts_[dir] = count;
  return *this;
}

Bytes ExifBuilder::Segment() const {
  constexpr uint16_t kExifPointer = 0x8769;
  std::vector<Tag> image = dirs_[kImage];
  std::vector<Tag> exif = dirs_[kExif];
  auto byTag = [](const Tag& a, const Tag& b) { return a.tag < b.tag; };
  // The pointer to the Exif directory goes in before sorting and sizing, so that it takes its
  // place in tag order and is counted. Its four zero bytes are replaced by the offset in writeDir.
  if (!exif.empty()) image.push_back(Tag{kExifPointer, 4, 1, Bytes(4, 0)});
  // TIFF wants entries in ascending tag order. The stable sort keeps tags added twice in the order
  // they were added.
  std::stable_sort(image.begin(), image.end(), byTag);
  std::stable_sort(exif.begin(), exif.end(), byTag);

  const bool be = bigEndian_;
  auto put16 = [be](Bytes& out, uint32_t v) { be ? Put16BE(out, v) : Put16(out, v); };
  auto put32 = [be](Bytes& out, uint32_t v) { be ? Put32BE(out, v) : Put32(out, v); };
  // Value bytes in the file's order: numbers of the type's width swapped.
  auto ordered = [be](const Tag& t) {
    Bytes d = t.data;
    // Types 3, 4, 5, 9 and 10 hold numbers wider than one byte. A rational is two 4-byte numbers,
    // so its halves are swapped separately and keep their order.
    size_t width = t.type == 3 ? 2 : (t.type == 4 || t.type == 5 || t.type == 9 || t.type == 10) ? 4 : 1;
    if (be && width > 1)
      for (size_t i = 0; i + width <= d.size(); i += width) std::reverse(d.begin() + ptrdiff_t(i), d.begin() + ptrdiff_t(i + width));
    return d;
  };

  // TIFF header, then IFD0 with its out-of-line values, then the Exif IFD
  // with its values. Offsets count from the TIFF header.
  auto dirSize = [](const std::vector<Tag>& tags) {
    // A count, 12 bytes per entry and the next-directory offset, then values longer than four
    // bytes rounded up to even. Two tags, one with 9 bytes of data, take 2 + 24 + 4 + 10 = 40.
    size_t size = 2 + 12 * tags.size() + 4;
    for (const Tag& t : tags)
      if (!t.rawValue && t.data.size() > 4) size += (t.data.size() + 1) & ~size_t(1);
    return size;
  };
  const uint32_t imageAt = imageAt_;
  // The Exif directory follows IFD0 and its values directly. With IFD0 at 8 and a size of 40 it
  // starts at 48.
  const uint32_t exifAt = uint32_t(imageAt + dirSize(image));

  Bytes tiff;
  PutText(tiff, be ? "MM" : "II");
  put16(tiff, 42);
  put32(tiff, imageAt);
  // Fills the gap before IFD0 with zeros: a directory at 20 leaves twelve of them after the
  // header.
  tiff.resize(imageAt, 0);
  auto writeDir = [&](const std::vector<Tag>& tags, uint32_t at, std::optional<uint16_t> count) {
    // Out-of-line values start right behind the directory. The real number of tags is used, not
    // the count override, because that is how many entries are written.
    uint32_t extra = uint32_t(at + 2 + 12 * tags.size() + 4);
    Bytes values;
    put16(tiff, count ? *count : uint16_t(tags.size()));
    for (const Tag& t : tags) {
      put16(tiff, t.tag);
      put16(tiff, t.type);
      put32(tiff, t.count);
      if (t.rawValue) {
        // A raw value is tested first, so an Exif pointer added through Raw keeps the offset it
        // was given.
        put32(tiff, *t.rawValue);
      } else if (t.tag == kExifPointer && t.type == 4) {
        put32(tiff, exifAt);
      } else if (t.data.size() <= 4) {
        // Short values sit at the start of the field, swapped before they are padded: a SHORT of 1
        // becomes 00 01 00 00 in a big-endian file and 01 00 00 00 otherwise.
        Bytes inline4 = ordered(t);
        inline4.resize(4, 0);
        tiff.insert(tiff.end(), inline4.begin(), inline4.end());
      } else {
        put32(tiff, extra + uint32_t(values.size()));
        const Bytes d = ordered(t);
        values.insert(values.end(), d.begin(), d.end());
        // This padding must match the rounding in dirSize, or exifAt would miss the Exif
        // directory.
        if (values.size() & 1) values.push_back(0);
      }
    }
    put32(tiff, 0);  // no next directory
    tiff.insert(tiff.end(), values.begin(), values.end());
  };
  writeDir(image, imageAt, counts_[kImage]);
  if (!exif.empty()) writeDir(exif, exifAt, counts_[kExif]);

  Bytes out;
  // The length is given because the text contains two zero bytes, at which a plain C string would
  // end.
  PutText(out, std::string_view("Exif\0\0", 6));
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

// -------------------------------------------------------------------- IPTC

Bytes MakeIptcSegment(const std::vector<std::pair<uint8_t, std::string>>& record2) {
  std::vector<IptcDataSet> sets;
  for (const auto& [dataset, text] : record2) sets.push_back(IptcDataSet{2, dataset, text});
  return MakeIptcSegmentSets(sets);
}

Bytes MakeIptcSegmentSets(const std::vector<IptcDataSet>& dataSets, std::optional<size_t> cutTo) {
  Bytes iptc;
  for (const IptcDataSet& d : dataSets) {
    // In IPTC a set top bit in the length field marks the extended form, so the plain form ends at
    // 32767.
    if (d.value.size() > 32767) throw std::invalid_argument("IPTC value too long");
    iptc.push_back(0x1C);
    iptc.push_back(d.record);
    iptc.push_back(d.number);
    // A given length replaces the true one, while the value is still written whole.
    Put16BE(iptc, d.length ? *d.length : uint32_t(d.value.size()));
    PutText(iptc, d.value);
  }
  Bytes out;
  PutText(out, std::string_view("Photoshop 3.0\0", 14));
  PutText(out, "8BIM");
  Put16BE(out, 0x0404);  // resource: IPTC-NAA record
  out.push_back(0);      // empty Pascal name
  out.push_back(0);      // padded to an even length
  // States the full length even when cutTo shortens the data below. A cutTo at or beyond the end
  // changes nothing.
  Put32BE(out, uint32_t(iptc.size()));
  if (cutTo && *cutTo < iptc.size()) {
    out.insert(out.end(), iptc.begin(), iptc.begin() + ptrdiff_t(*cutTo));
    return out;
  }
  out.insert(out.end(), iptc.begin(), iptc.end());
  // The resource is padded to an even length, and the padding byte is not part of the size above.
  if (iptc.size() & 1) out.push_back(0);
  return out;
}

// -------------------------------------------------------------------- JPEG

namespace {

struct JpegError {
  // Must stay the first member: JpegErrorExit gets a pointer to mgr and casts it to the whole
  // struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// The library's own handler ends the process. This one jumps back into EncodeJpeg, because libjpeg
// does not expect the function to return.
void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Runs the encoder; only plain C data lives in this frame, so the jump back
// on a library error skips no C++ destructor. Answers false on failure.
bool EncodeJpeg(const Picture& p, const JpegOptions& o, unsigned char** data, unsigned long* size) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  // Set before the compressor is created, so that an error raised during creation also has a place
  // to return to.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, data, size);
  cinfo.image_width = JDIMENSION(p.width);
  cinfo.image_height = JDIMENSION(p.height);
  // Three components go in whatever the picture has; the row loop below leaves out the alpha byte.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, o.quality, TRUE);
  // Without the JFIF header an Exif segment can follow the start of the file directly, where Exif
  // expects it. keepJfif writes both.
  if (!o.exif.empty() && !o.keepJfif) cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts extra markers just between jpeg_start_compress and the first scanline, so the
  // segments are written here, in file order.
  for (const JpegSegment& seg : o.before)
    jpeg_write_marker(&cinfo, seg.marker, seg.body.data(), unsigned(seg.body.size()));
  if (!o.icc.empty()) {
    // Each chunk: the 12-byte tag, its number and the count, then data.
    constexpr size_t kChunk = 65519;
    // A segment body holds 65533 bytes, 14 of them taken by the tag and the two numbers. A profile
    // of 100000 bytes needs two chunks, of 65519 and 34481.
    const size_t count = (o.icc.size() + kChunk - 1) / kChunk;
    for (size_t i = 0; i < count; ++i) {
      Bytes body = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(i + 1), uint8_t(count)};
      const size_t at = i * kChunk, n = std::min(kChunk, o.icc.size() - at);
      body.insert(body.end(), o.icc.begin() + ptrdiff_t(at), o.icc.begin() + ptrdiff_t(at + n));
      jpeg_write_marker(&cinfo, JPEG_APP0 + 2, body.data(), unsigned(body.size()));
    }
  }
  if (!o.exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, o.exif.data(), unsigned(o.exif.size()));
  if (!o.iptc.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 13, o.iptc.data(), unsigned(o.iptc.size()));
  unsigned char row[3 * kMaxPictureSide];
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = int(cinfo.next_scanline);
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.pixels[(size_t(y) * size_t(p.width) + size_t(x)) * size_t(p.channels)];
      row[3 * x] = px[0];
      row[3 * x + 1] = px[1];
      row[3 * x + 2] = px[2];
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Bytes MakeJpeg(const Picture& p, const JpegOptions& o) {
  CheckPicture(p);
  // The segment's 16-bit length includes its own two bytes, which leaves 65533 for the body.
  if (o.exif.size() > 65533 || o.iptc.size() > 65533)
    throw std::invalid_argument("JPEG segment longer than 65533 bytes");
  for (const JpegSegment& seg : o.before)
    if (seg.body.size() > 65533 || seg.marker < 0xE0 || seg.marker > 0xEF)
      throw std::invalid_argument("JPEG segment longer than 65533 bytes or not APPn");
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const bool ok = EncodeJpeg(p, o, &data, &size);
  Bytes out;
  if (ok && data) out.assign(data, data + size);
  // The library allocates this buffer with malloc, so it is freed here, before the throw below can
  // leave the function.
  std::free(data);
  if (!ok) throw std::runtime_error("JPEG encoding failed");
  return out;
}

// --------------------------------------------------------------------- GIF

namespace {

// LZW codes of one frame without any dictionary growth: the minimum code
// size is 8, so every code is 9 bits wide, and a clear code goes out before
// the decoder's table could reach 512 entries and widen the codes.
Bytes GifImageData(const Bytes& indexes) {
  constexpr int kMinCodeSize = 8;
  constexpr uint32_t kClear = 1u << kMinCodeSize;
  constexpr uint32_t kEnd = kClear + 1;
  constexpr int kCodeBits = kMinCodeSize + 1;
  constexpr int kLiteralsPerClear = 250;  // table ends at 258 + 248 < 512

  Bytes codes;
  uint32_t bitBuffer = 0;
  int bitCount = 0;
  auto emit = [&](uint32_t code) {
    // Codes are packed from the lowest bit up. Clear (256) emits byte 0 and leaves one bit set;
    // index 5 then makes 5 * 2 + 1 = 11 and emits that byte, leaving two bits.
    bitBuffer |= code << bitCount;
    bitCount += kCodeBits;
    while (bitCount >= 8) {
      codes.push_back(uint8_t(bitBuffer));
      bitBuffer >>= 8;
      bitCount -= 8;
    }
  };
  // Starting at the limit makes the first code a clear code, as decoders expect.
  int sinceClear = kLiteralsPerClear;
  for (uint8_t index : indexes) {
    if (sinceClear == kLiteralsPerClear) {
      emit(kClear);
      sinceClear = 0;
    }
    emit(index);
    ++sinceClear;
  }
  emit(kEnd);
  // The last partial byte goes out with zeros in its unused upper bits.
  if (bitCount > 0) codes.push_back(uint8_t(bitBuffer));

  Bytes out;
  out.push_back(kMinCodeSize);
  // GIF data come in sub-blocks of at most 255 bytes: 600 bytes are split into 255, 255 and 90.
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), codes.begin() + ptrdiff_t(at), codes.begin() + ptrdiff_t(at + n));
  }
  out.push_back(0);  // block terminator
  return out;
}

}  // namespace

Bytes MakeGif(const GifAnimation& a) {
  if (a.width < 1 || a.height < 1 || a.width > kMaxPictureSide || a.height > kMaxPictureSide ||
      a.palette.empty() || a.palette.size() > 256 || a.frames.empty() || a.frames.size() > 1000)
    throw std::invalid_argument("GIF animation has an unsupported size or palette");
  const size_t pixels = size_t(a.width) * size_t(a.height);
  // The colour table's size is a power of two, at least 2. Five colours give 3 bits and 8 entries,
  // the unused ones filled with a default Rgba.
  int tableBits = 1;
  while ((size_t(1) << tableBits) < a.palette.size()) ++tableBits;

  Bytes out;
  PutText(out, "GIF89a");
  Put16(out, uint32_t(a.width));
  Put16(out, uint32_t(a.height));
  out.push_back(uint8_t(0x80 | ((tableBits - 1) << 4) | (tableBits - 1)));  // global table
  out.push_back(0);  // background colour index
  out.push_back(0);  // no aspect ratio
  for (size_t i = 0; i < (size_t(1) << tableBits); ++i) {
    const Rgba c = i < a.palette.size() ? a.palette[i] : Rgba{};
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
  // Application extension: loop count.
  out.insert(out.end(), {0x21, 0xFF, 11});
  PutText(out, "NETSCAPE2.0");
  out.insert(out.end(), {3, 1});
  Put16(out, uint32_t(a.loopCount));
  out.push_back(0);
  for (const Bytes& frame : a.frames) {
    if (frame.size() != pixels) throw std::invalid_argument("GIF frame has the wrong size");
    // Indexes are checked against the palette given, not the padded table, so a frame cannot use
    // the filler entries.
    for (uint8_t index : frame)
      if (index >= a.palette.size()) throw std::invalid_argument("GIF frame index outside the palette");
    // Graphic control extension: disposal "leave in place", the delay.
    out.insert(out.end(), {0x21, 0xF9, 4, 0x04});
    Put16(out, uint32_t(a.delayCs));
    out.insert(out.end(), {0, 0});
    // Image descriptor covering the screen, no local table.
    out.push_back(0x2C);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint32_t(a.width));
    Put16(out, uint32_t(a.height));
    out.push_back(0);
    const Bytes data = GifImageData(frame);
    out.insert(out.end(), data.begin(), data.end());
  }
  out.push_back(0x3B);  // trailer
  return out;
}

// -------------------------------------------------------------------- KVGF

Bytes MakeKvgf(const Picture& p, std::string_view fileName) {
  // The payload is a complete BMP file. OriginalSize records its length before packing; the packed
  // length is not stored, as the data run to the end.
  const Bytes bmp = MakeBmp(p);
  const std::pair<std::string, std::string> fields[] = {
      {"File", std::string(fileName)},
      {"Width", std::to_string(p.width)},
      {"Height", std::to_string(p.height)},
      {"OriginalSize", std::to_string(bmp.size())},
  };
  Bytes out;
  PutText(out, "KVGF");
  Put16(out, uint32_t(std::size(fields)));
  for (const auto& [name, value] : fields) {
    // Names and values are written alike: a 16-bit byte count, then the text without a terminator.
    for (const std::string* s : {&name, &value}) {
      if (s->size() > 0xFFFF) throw std::invalid_argument("KVGF field too long");
      Put16(out, uint32_t(s->size()));
      PutText(out, *s);
    }
  }
  const Bytes packed = DeflateRaw(bmp);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

std::string ColorCubeItemName(std::string_view profileName) {
  // The "]" is part of the item's name. In a container index NormalizeItemName turns it into ">",
  // so "sRGB" gives the section ColorSpaceExe_sRGB>.KVGFX.
  return "ColorSpaceExe_" + std::string(profileName) + "].KVGFX";
}

// --------------------------------------------------------------------- ICC

namespace {

// Takes over the profile and closes it on success and on failure, so callers must not use the
// handle afterwards.
Bytes SaveProfile(cmsHPROFILE profile) {
  if (!profile) throw std::runtime_error("Little CMS made no profile");
  cmsUInt32Number size = 0;
  Bytes out;
  // The first call, without a buffer, asks for the size; the second one writes the bytes.
  bool ok = cmsSaveProfileToMem(profile, nullptr, &size) && size > 0;
  if (ok) {
    out.resize(size);
    ok = cmsSaveProfileToMem(profile, out.data(), &size);
  }
  cmsCloseProfile(profile);
  if (!ok) throw std::runtime_error("Little CMS could not save the profile");
  return out;
}

}  // namespace

Bytes MakeSrgbProfile() { return SaveProfile(cmsCreate_sRGBProfile()); }

Bytes MakeGammaRgbProfile(double gamma) {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  if (!curve) throw std::runtime_error("Little CMS made no tone curve");
  // One curve serves red, green and blue, so it is freed once, after the profile has been made
  // from it.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return SaveProfile(profile);
}

// --------------------------------------------------------------------- WAV

Bytes MakeWav(const WavTone& t) {
  if (t.sampleRate < 1 || t.sampleRate > 384000 || t.channels < 1 || t.channels > 8 ||
      t.durationMs < 0 || t.durationMs > 600000)
    throw std::invalid_argument("WAV tone has unsupported parameters");
  const uint32_t frames = uint32_t(int64_t(t.sampleRate) * t.durationMs / 1000);
  const uint32_t blockAlign = uint32_t(t.channels) * 2;
  // The limits above keep this within 32 bits: 384000 Hz, 600 s and 16 bytes a frame come to
  // 3686400000.
  const uint32_t dataSize = frames * blockAlign;
  Bytes out;
  out.reserve(44 + dataSize);
  PutText(out, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 36 of the 44 header bytes remain, plus the
  // samples.
  Put32(out, 36 + dataSize);
  PutText(out, "WAVE");
  PutText(out, "fmt ");
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, uint32_t(t.channels));
  Put32(out, uint32_t(t.sampleRate));
  Put32(out, uint32_t(t.sampleRate) * blockAlign);
  Put16(out, blockAlign);
  Put16(out, 16);
  PutText(out, "data");
  Put32(out, dataSize);
  const double step = 2.0 * std::numbers::pi * t.frequency / t.sampleRate;
  for (uint32_t i = 0; i < frames; ++i) {
    // The same formula as in TonePcm. Change both together, or the two will no longer give equal
    // samples.
    const double v = std::sin(step * double(i)) * t.amplitude * 32767.0;
    const int16_t s = int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)));
    for (int c = 0; c < t.channels; ++c) Put16(out, uint16_t(s));
  }
  return out;
}

RawWav RawWav::For(uint32_t sampleRate, uint16_t channels, uint16_t bits, Bytes data) {
  RawWav w;
  w.sampleRate = sampleRate;
  w.channels = channels;
  w.bits = bits;
  // Fills in consistent values, which a caller can overwrite afterwards: 2 channels of 24 bits
  // give 6 bytes a frame, and 48000 Hz then gives 288000 bytes a second.
  w.blockAlign = uint16_t(uint32_t(channels) * bits / 8);
  w.byteRate = sampleRate * w.blockAlign;
  w.data = std::move(data);
  return w;
}

namespace {

void PutChunk(Bytes& out, const WavChunk& c) {
  if (c.id.size() != 4) throw std::invalid_argument("WAV chunk ids have four characters");
  PutText(out, c.id);
  // An override changes the stated size alone; the body is written whole. The padding byte below
  // is not counted in the size.
  Put32(out, c.size.value_or(uint32_t(c.body.size())));
  out.insert(out.end(), c.body.begin(), c.body.end());
  if (c.pad && c.body.size() % 2 == 1) out.push_back(0);
}

}  // namespace

Bytes MakeRawWav(const RawWav& w) {
  if (w.riffId.size() != 4) throw std::invalid_argument("the RIFF id has four characters");
  Bytes out;
  PutText(out, w.riffId);
  Put32(out, 0);  // below
  PutText(out, "WAVE");
  PutText(out, "fmt ");
  Put32(out, w.fmtSize.value_or(uint32_t(16 + w.fmtExtra.size())));
  Put16(out, w.tag);
  Put16(out, w.channels);
  Put32(out, w.sampleRate);
  Put32(out, w.byteRate);
  Put16(out, w.blockAlign);
  Put16(out, w.bits);
  out.insert(out.end(), w.fmtExtra.begin(), w.fmtExtra.end());
  for (const WavChunk& c : w.chunks) PutChunk(out, c);
  PutText(out, "data");
  Put32(out, w.dataSize.value_or(uint32_t(w.data.size())));
  out.insert(out.end(), w.data.begin(), w.data.end());
  for (const WavChunk& c : w.after) PutChunk(out, c);
  // The default size covers the chunks behind the data as well, so it can be set only once they
  // are written. The loop stores it over the placeholder, low byte first.
  const uint32_t riff = w.riffSize.value_or(uint32_t(out.size() - 8));
  for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(riff >> (8 * i));
  // Cutting comes last, so the sizes in the headers still describe the uncut file.
  if (w.cutAt && *w.cutAt < out.size()) out.resize(*w.cutAt);
  return out;
}

Bytes WavSamples(int bits, const std::vector<int32_t>& values) {
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) throw std::invalid_argument("WAV samples are 8 to 32 bits");
  Bytes out;
  out.reserve(values.size() * size_t(bits / 8));
  for (int32_t v : values) {
    if (bits == 8) {
      // 8-bit WAV samples are unsigned around 128: -128 becomes 0, 0 becomes 128 and 127 becomes
      // 255.
      out.push_back(uint8_t(v + 128));
      continue;
    }
    // Writes the low bytes first and drops the rest: at 24 bits, -2 becomes FE FF FF. Values
    // outside the range lose their upper bits.
    for (int b = 0; b < bits / 8; ++b) out.push_back(uint8_t(uint32_t(v) >> (8 * b)));
  }
  return out;
}

}  // namespace showwriter
