// Writes the starting corpora of the fuzz targets into the folder given
// (one sub-folder per target): small valid inputs made by the program's own
// test writers and the show writer, covering every kind each parser knows.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BmpTestWriter.h"
#include "JpegTestWriter.h"
#include "IconTestSupport.h"
#include "PngTestSupport.h"
#include "fuzz/FuzzCommon.h"
#include "tools/iconpack/ipWriter.h"
#include "tests/common/PeTestWriter.h"
#include "tools/showwriter/swComposite.h"
#include "tools/showwriter/swEncode.h"
#include "tools/showwriter/swIniText.h"
#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swShow.h"
#include "tools/showwriter/swZip.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The folder every path is built on. main sets it before the first writer runs, and IconFiles also
// reads from below it.
fs::path gRoot;

// Writes one corpus file as root/Target/Name, so Put("bmp", "rle8", ...) gives bmp/rle8 under the
// root. Target folders are made on demand. A name used twice within one target replaces the
// earlier file, which is why the callers number or label their names.
void Put(const std::string& Target, const std::string& Name, const Bytes& Data) {
  const fs::path dir = gRoot / Target;
  fs::create_directories(dir);
  // Binary mode keeps the CR, LF and zero bytes exactly as given. The stream is a temporary, so
  // the file is flushed and closed when the statement ends, and IconFiles can read it back later
  // in the same run.
  std::ofstream(dir / Name, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()),
                                                    std::streamsize(Data.size()));
}

// Copies by the string's length, so zero bytes inside a std::string survive. A plain literal
// passed here is cut at its first zero byte when it turns into a std::string.
Bytes BytesOf(const std::string& S) { return Bytes(S.begin(), S.end()); }

// zlib-format data at Level.
Bytes ZlibCompress(const Bytes& In, int Level) {
  // compressBound gives the worst-case length, so the buffer is large enough for every level.
  // compress2 takes size as the capacity and sets it to the length written, to which the buffer is
  // then cut.
  uLongf size = compressBound(uLong(In.size()));
  Bytes out(size);
  compress2(out.data(), &size, In.data(), uLong(In.size()), Level);
  out.resize(size);
  return out;
}

// The raw deflate data inside zlib-format data: without the 2-byte header
// and the 4-byte checksum.
Bytes RawOf(const Bytes& Zlib) { return Bytes(Zlib.begin() + 2, Zlib.end() - 4); }

// Low byte first, whatever the machine's own order: 10 becomes 0A 00 00 00. This is the order in
// which the inflate_stream target puts its declared size together.
Bytes Le32(uint32_t V) { return {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)}; }

// A is taken by value, so the joined bytes are a new vector and the caller's data stays as it was.
Bytes Cat(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The samples mix CR LF, lone LF and lone CR line ends, empty names and values, nested objects and
// escapes. ZlibStreams, IconFiles and the numbered file names use them by index, so new samples
// belong at the end.
const std::vector<std::string> kTexts = {
    "[Main]\r\nName = First show\r\nCount=3\r\n",
    "; a comment\r\n\r\n[Slides]\r\nobject Slide1 : TSlide\r\n  Duration = 5000\r\n"
    "  object Caption : TText\r\n    Text = caf\xC3\xA9\r\n  end\r\nend\r\n= value without name\r\n",
    "[ spaced ] trailing\nkey=\nraw line without equals\rEND\n\robject Bare\nend\n[]\n",
    "[Escapes]\r\nText = line\\none\\ttab \\\\ back\r\nList = a,b,\"c d\"\r\n",
};

// Turns each sample into five files: three encodings for the stream reader, the bare bytes for the
// line parser and the escaped one-line form for the value reader.
void StructuredTexts() {
  int i = 0;
  for (const std::string& t : kTexts) {
    const std::string n = std::to_string(i++);
    Put("ini_reader", "plain" + n, BytesOf(t));
    Put("ini_reader", "utf8bom" + n, BytesOf("\xEF\xBB\xBF" + t));
    // FF FE is the byte-order mark of little-endian UTF-16, hence the zero after each byte below.
    // The two UTF-8 bytes of é, C3 A9, become two characters here, U+00C3 and U+00A9, not one.
    Bytes wide = {0xFF, 0xFE};
    for (unsigned char c : t) wide.insert(wide.end(), {c, 0});  // Latin-1 bytes widened
    Put("ini_reader", "utf16" + n, wide);
    Put("ini_lines", "text" + n, BytesOf(t));
    Put("ini_value_text", "text" + n, BytesOf(showwriter::EncodeIniValue(t)));
  }
  // E9, DC and EF are each followed by an ASCII character, so the text is not valid UTF-8 and has
  // no byte-order mark either. The literal is split after \xEF because the c of "code" is a hex
  // digit and would be read as part of the escape.
  Put("ini_reader", "ansi", BytesOf("[Main]\r\ncaf\xE9 = \xDCn\xEF" "code\r\n"));
}

// Three inputs at three levels, each written as a whole zlib stream, as raw deflate behind a
// declared size, and as raw deflate alone. All three forms come from the same compressed bytes.
void ZlibStreams() {
  const Bytes text = BytesOf(kTexts[1] + kTexts[0] + kTexts[1]);
  Bytes ramp(3000);
  // Keeps the low byte of the square: 17 gives 289, stored as 33. The pattern repeats every 128
  // bytes, so the higher levels find matches in data that is not text.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i * i);
  int i = 0;
  // The empty input still compresses to a final deflate block between header and checksum, so
  // RawOf has its six bytes to cut off.
  for (const Bytes& in : {text, ramp, Bytes{}}) {
    const std::string n = std::to_string(i++);
    // Level 0 only stores the data, 1 is zlib's fastest and 9 its strongest compression, so stored
    // and compressed blocks both occur.
    for (int level : {0, 1, 9}) {
      const std::string name = n + "-level" + std::to_string(level);
      const Bytes zlib = ZlibCompress(in, level);
      Put("zlib_stream", name, zlib);
      const Bytes raw = RawOf(zlib);
      Put("inflate_stream", name, Cat(Le32(uint32_t(in.size())), raw));
      Put("inflator", name, raw);
    }
  }
  // A declared size that differs from the data's.
  Put("inflate_stream", "short-declared", Cat(Le32(10), RawOf(ZlibCompress(text, 6))));
  // The target joins the four bytes in 64 bits, so this declares 4,294,967,295 bytes and not -1.
  // The data ends long before that.
  Put("inflate_stream", "unknown-size", Cat(Le32(0xFFFFFFFF), RawOf(ZlibCompress(text, 6))));
}

// An even ramp from black to white with the same value in all three colour bytes. With 16 entries,
// entry 1 is 255 * 1 / 15 = 17, or 0x111111, and the last is 0xFFFFFF. Count must be at least 2,
// because the step divides by Count - 1.
std::vector<uint32_t> GreyTable(uint32_t Count) {
  std::vector<uint32_t> t;
  for (uint32_t i = 0; i < Count; ++i) t.push_back((255 * i / (Count - 1)) * 0x010101u);
  return t;
}

// Rows of Height lines of Width pixels of Bits bits, padded to 4 bytes.
Bytes PixelRows(int32_t Width, int32_t Height, uint16_t Bits) {
  // Rounds the bits of a row up to whole 32-bit words. Seven pixels of 24 bits are 168 bits, (168
  // + 31) / 32 = 6 words, so 24 bytes; seven pixels of 1 bit take 4 bytes.
  const size_t stride = (size_t(Width) * Bits + 31) / 32 * 4;
  Bytes data(stride * size_t(Height));
  // 37 is odd, so all 256 byte values come up before the pattern repeats. The padding at the row
  // ends is filled too and is not zero.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11);
  return data;
}

// Covers each bit depth in both row orders and in the icon form, then the bit-field and run-length
// kinds. One layout is changed from step to step, so the order of the assignments matters.
void Bitmaps() {
  for (uint16_t bits : {1, 4, 8, 16, 24, 32}) {
    TBmpLayout s;
    s.Width = 7, s.Height = 5, s.Bits = bits;
    // Indexed depths get a full table of 2, 16 or 256 colours, so every index the filler bytes can
    // form has an entry. Deeper pixels hold their colour themselves.
    if (bits <= 8) s.Table = GreyTable(1u << bits);
    s.Data = PixelRows(s.Width, s.Height, bits);
    Put("bmp", "bits" + std::to_string(bits), MakeBmpBytes(s));
    // A negative height marks rows stored from the top down. The data is the same, so the picture
    // shows upside down compared with the file before it.
    s.Height = -s.Height;
    Put("bmp", "topdown" + std::to_string(bits), MakeBmpBytes(s));
    // The icon form: stored height twice the picture's, mask rows after.
    s.Height = 10;
    // The colour rows are still the five made above, and the doubled height of 10 counts the five
    // rows of the 1-bit mask as well. The mask has its own row length of 4 bytes, 20 in all.
    Put("dib", "bits" + std::to_string(bits), MakeDibBytes(s, PixelRows(7, 5, 1)));
  }
  // Bit fields (16 and 32 bits) and run-length data (8 and 4 bits).
  TBmpLayout f;
  // Compression 3 is the bit-field form: Table holds the red, green and blue masks here instead of
  // colours, 5, 6 and 5 bits wide.
  f.Width = 4, f.Height = 3, f.Bits = 16, f.Compression = 3;
  f.Table = {0xF800, 0x07E0, 0x001F};
  f.Data = PixelRows(4, 3, 16);
  Put("bmp", "bitfields16", MakeBmpBytes(f));
  // The same form with three 8-bit masks; the top byte of each pixel belongs to none of them.
  f.Bits = 32, f.Table = {0xFF0000, 0xFF00, 0xFF}, f.Data = PixelRows(4, 3, 32);
  Put("bmp", "bitfields32", MakeBmpBytes(f));
  TBmpLayout r;
  r.Width = 6, r.Height = 3, r.Bits = 8, r.Compression = 1, r.Table = GreyTable(256);
  // Run-length data is written by hand because its rows have no fixed length, so PixelRows does
  // not apply. The layout r is used again for the 4-bit form, which needs its own compression
  // number and a table of 16.
  r.Data = {3, 10, 0, 3, 1, 2, 3, 0, 0, 0, 2, 1, 1, 6, 200, 0, 0, 0, 1};
  Put("bmp", "rle8", MakeBmpBytes(r));
  r.Bits = 4, r.Compression = 2, r.Table = GreyTable(16);
  r.Data = {6, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 0, 6, 0x78, 0, 1};
  Put("bmp", "rle4", MakeBmpBytes(r));
  Put("bmp", "showwriter", showwriter::MakeBmp(showwriter::Picture::Solid(9, 4, {10, 200, 30})));
  // 6 × 16,777,219 pixels of RLE8 whose data is one end-of-bitmap code.
  Put("bmp", "rle8-tall-end-of-bitmap",
      Bytes{0x42, 0x4D, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x28, 0x00,
            0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00,
            0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
}

// Writes every pairing of colour type and bit depth that PNG allows, plain and interlaced, then a
// second version of the non-interlaced ones with extra chunks.
void PngFiles() {
  const Bytes icc = showwriter::MakeGammaRgbProfile(1.8);
  struct Kind {
    int ColorType;
    std::vector<int> Depths;
  };
  // The depths follow the PNG standard: palette pictures stop at 8 bits, and the types with colour
  // or alpha samples start there.
  for (const Kind& k : {Kind{0, {1, 2, 4, 8, 16}}, Kind{2, {8, 16}}, Kind{3, {1, 2, 4, 8}}, Kind{4, {8, 16}},
                        Kind{6, {8, 16}}}) {
    for (int depth : k.Depths) {
      for (bool interlaced : {false, true}) {
        // At 9 × 7 each of the seven Adam7 passes holds at least one pixel; below 5 × 5 some would
        // be empty. The last argument is 2, 4 or 16 for depths 1, 2 and 4 and stays at 16 for 8
        // and 16.
        pngtest::RawImage image = pngtest::Pattern(9, 7, k.ColorType, depth, interlaced, 1u << std::min(depth, 4));
        std::string name = "type" + std::to_string(k.ColorType) + "-" + std::to_string(depth) +
                           (interlaced ? "-adam7" : "");
        // Has to be written before the fields below are set, because the same image object then
        // becomes the "-extras" version.
        Put("png", name, pngtest::WritePng(image));
        if (interlaced) continue;
        // Transparency, gamma and a profile on the non-interlaced ones.
        if (k.ColorType == 3) {
          // Alpha for the first three palette entries: clear, half and opaque. By the PNG rules
          // entries without a value are opaque.
          image.Trns = {0, 128, 255};
        } else if (k.ColorType == 0 || k.ColorType == 2) {
          // Grey pictures use the gray member and RGB ones the three others, so setting all four
          // serves both types. Types 4 and 6 are left out, as PNG forbids this chunk where pixels
          // have their own alpha.
          image.HasTrnsColor = true;
          image.TrnsColor.gray = 1;
          image.TrnsColor.red = 1, image.TrnsColor.green = 2, image.TrnsColor.blue = 3;
        }
        // About 1 / 2.2, the usual value for pictures made for a screen.
        image.Gamma = 0.45455;
        // Only type2-8-extras and type6-8-extras get the profile. It describes RGB colours, so it
        // would not fit a grey picture.
        if (depth == 8 && (k.ColorType == 2 || k.ColorType == 6)) image.Icc = icc;
        Put("png", name + "-extras", pngtest::WritePng(image));
      }
    }
  }
  Put("png", "showwriter-rgba", showwriter::MakePng(showwriter::Picture::Solid(5, 3, {1, 2, 3, 128}, 4)));
}

void JpegFiles() {
  const Bytes icc = showwriter::MakeSrgbProfile();
  // 19 × 11 is no multiple of the 8-pixel JPEG block, so the blocks at the right and bottom edges
  // are only partly picture.
  for (J_COLOR_SPACE space : {JCS_RGB, JCS_GRAYSCALE, JCS_CMYK}) {
    TJpegFixture f;
    f.Width = 19, f.Height = 11, f.Space = space, f.Quality = 50;
    const std::string name = space == JCS_RGB ? "rgb" : space == JCS_GRAYSCALE ? "grey" : "cmyk";
    const Bytes plain = MakeJpeg(f);
    Put("jpeg", name, plain);
    f.Icc = icc;
    const Bytes withIcc = MakeJpeg(f);
    Put("jpeg", name + "-icc", withIcc);
    Put("jpeg_profile", name + "-icc", withIcc);
  }
  // A profile split over three segments, and a file without one.
  TJpegFixture f;
  // The signature that opens each ICC segment includes its closing zero byte. It is added as a
  // character because a literal's own terminator is not copied into a std::string.
  const Bytes part = BytesOf(std::string("ICC_PROFILE") + '\0');
  for (int seq = 1; seq <= 3; ++seq) {
    // Behind the signature come the segment's number, counted from 1, and the total of 3. A reader
    // joins the parts by these numbers.
    Bytes body = Cat(part, {uint8_t(seq), 3});
    // The first two parts take a third of the profile each, rounded down, and the last runs to the
    // end so that no byte is lost. A profile of 500 bytes would split into 166, 166 and 168.
    body.insert(body.end(), icc.begin() + (seq - 1) * std::ptrdiff_t(icc.size() / 3),
                seq == 3 ? icc.end() : icc.begin() + seq * std::ptrdiff_t(icc.size() / 3));
    // Marker APP2, the segment type that carries ICC profiles.
    f.Markers.push_back({JPEG_APP0 + 2, body});
  }
  Put("jpeg_profile", "split-icc", MakeJpeg(f));
  Put("jpeg_profile", "none", MakeJpeg(TJpegFixture{}));
  showwriter::JpegOptions exif;
  // Tag 0x0112 is the Exif orientation; 6 asks for a quarter turn clockwise, so the 16 × 9 picture
  // is shown upright as 9 × 16.
  exif.exif = showwriter::ExifBuilder().Short(showwriter::ExifBuilder::kImage, 0x0112, 6).Segment();
  Put("jpeg", "showwriter-exif", showwriter::MakeJpeg(showwriter::Picture::Solid(16, 9, {200, 10, 10}), exif));
}

// Exif in both byte orders, after JFIF and found by the scan, with IPTC
// data of records 1 and 2.
void ExifIptcFiles() {
  using showwriter::ExifBuilder;
  const showwriter::Picture picture = showwriter::Picture::Solid(8, 8, {10, 120, 200});
  // Returns the builder and not the finished segment, so each caller can still change the layout
  // before Segment(). All three files thus carry the same tags and differ only in byte order and
  // layout.
  auto exif = [](bool bigEndian) {
    ExifBuilder b;
    b.BigEndian(bigEndian)
        .Ascii(ExifBuilder::kImage, 0x010F, "Maker")
        .Ascii(ExifBuilder::kImage, 0x010E, "A description")
        .Short(ExifBuilder::kImage, 0x0112, 6)
        .Rational(ExifBuilder::kImage, 0x011A, 72, 1)
        .Ascii(ExifBuilder::kImage, 0x0132, "2012:05:17 14:30:05")
        .Ascii(ExifBuilder::kExif, 0x9003, "2012:05:17 14:30:05")
        .Undefined(ExifBuilder::kExif, 0x9286, Bytes{'A', 'S', 'C', 'I', 'I', 0, 0, 0, ' ', 'H', 'i', ' '})
        .Rational(ExifBuilder::kExif, 0x829A, 10, 2500)
        .Rational(ExifBuilder::kExif, 0x829D, 28, 10)
        .Rational(ExifBuilder::kExif, 0x9201, 69, 10)
        .Short(ExifBuilder::kExif, 0x8827, 400)
        .Short(ExifBuilder::kExif, 0x9209, 25);
    return b;
  };
  // The set of record 1 announces UTF-8 and stands ahead of the record 2 texts it applies to,
  // among them the two-byte ü. Set 80 is given twice, so a reader meets a repeated value.
  const Bytes iptc = showwriter::MakeIptcSegmentSets(
      {{1, 90, std::string(showwriter::kIptcUtf8Escape)}, {2, 90, "Z\xC3\xBCrich"}, {2, 80, "Ann"}, {2, 80, "Bob"},
       {2, 120, "A caption"}});
  showwriter::JpegOptions ii;
  ii.exif = exif(false).Segment();
  ii.iptc = iptc;
  Put("exif_iptc", "intel-iptc", showwriter::MakeJpeg(picture, ii));
  showwriter::JpegOptions mm;
  mm.exif = exif(true).ImageDirectoryAt(16).Segment();
  mm.keepJfif = true;
  Put("exif_iptc", "motorola-jfif", showwriter::MakeJpeg(picture, mm));
  showwriter::JpegOptions scan;
  scan.exif = exif(false).WrittenCount(ExifBuilder::kImage, 0).Segment();
  // An APP0 segment of 40 zero bytes has no JFIF signature, so it is a segment of that type that a
  // reader cannot take for a JFIF header.
  scan.before.push_back(showwriter::JpegSegment{0xE0, Bytes(40, 0)});
  scan.iptc = showwriter::MakeIptcSegment({{90, "Lyon"}});
  Put("exif_iptc", "scan-count0", showwriter::MakeJpeg(picture, scan));
}

void Containers() {
  showwriter::Picture p = showwriter::Picture::Solid(6, 5, {0, 90, 180});
  // One pixel of another colour keeps the picture from being uniform, unlike the one-pixel picture
  // below.
  p.SetPixel(2, 2, {255, 255, 0});
  Put("kvgfx", "picture", showwriter::MakeKvgf(p, "picture.bmp"));
  Put("kvgfx", "one-pixel", showwriter::MakeKvgf(showwriter::Picture::Solid(1, 1, {9, 9, 9}), "p.bmp"));
}

// Writes the same two animations for three targets, so the readers of all frames, of the first
// frame and of the atlas start from equal inputs.
void GifFiles() {
  showwriter::GifAnimation a;
  a.width = 7, a.height = 5;
  // Five colours are no power of two, while a GIF colour table holds 2, 4, 8 and so on, so the
  // table needs eight places.
  a.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int f = 0; f < 3; ++f) {
    Bytes frame(size_t(a.width * a.height));
    // Each frame starts one colour later: frame 0 runs 0, 1, 2, 3, 4, 0 and frame 1 runs 1, 2, 3,
    // 4, 0, 1. The remainder keeps every index inside the palette.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t((i + size_t(f)) % a.palette.size());
    a.frames.push_back(frame);
  }
  const Bytes animated = showwriter::MakeGif(a);
  // The animated bytes are finished by now, so the same description can be cut down to its first
  // frame.
  a.frames.resize(1);
  a.loopCount = 2;
  const Bytes still = showwriter::MakeGif(a);
  for (const char* target : {"gif", "gif_first_frame", "gif_atlas"}) {
    Put(target, "animated", animated);
    Put(target, "still", still);
  }
}

// A square icon image of size pixels: a frame of one colour around another.
iconpack::Image IconImage(int32_t Size) {
  // The top byte is alpha: FF here, 80 in the first row and 0 in the last pixel. One image thus
  // has opaque, half-transparent and fully transparent pixels.
  iconpack::Image image = icontest::Solid(Size, 0xFF2040C0);
  for (int32_t i = 0; i < Size; ++i) image.Pixels[size_t(i)] = 0x80FFFF00;  // half-transparent top row
  image.Pixels.back() = 0;                                                  // one transparent pixel
  return image;
}

void IconFiles() {
  const Bytes dib16 = iconpack::EncodeDib(IconImage(16));
  const Bytes dib32 = iconpack::EncodeDib(IconImage(32));
  const Bytes png = iconpack::EncodePng(IconImage(20));
  Put("ico", "dib", icontest::IcoFileBytes({{16, 16, dib16}, {32, 32, dib32}}));
  Put("ico", "png-and-dib", icontest::IcoFileBytes({{20, 20, png}, {16, 16, dib16}}));
  // Type 2 in the directory marks a cursor file, where 1 marks an icon.
  Put("ico", "cursor", icontest::IcoFileBytes({{16, 16, dib16}}, 2));
  // The palette icon images of the DIB decoder's corpus.
  int i = 0;
  // Reads back two files that Bitmaps wrote. Without them the streams would give no bytes and the
  // icons would hold empty images. The 7 × 5 in the directory repeats the size used there.
  for (const fs::path& dib : {gRoot / "dib" / "bits4", gRoot / "dib" / "bits8"}) {
    std::ifstream in(dib, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Put("ico", "palette" + std::to_string(i++), icontest::IcoFileBytes({{7, 5, bytes}}));
  }

  iconpack::PackWriter pack;
  pack.AddIconGroup("dlg_error", {IconImage(32), IconImage(16)});
  pack.AddIconGroup("16", {IconImage(16)});
  pack.AddItem("RCDATA", "settings", BytesOf(kTexts[0]));
  Put("resource_pack", "icons", pack.Finish());
  iconpack::PackWriter big;
  big.AddIconGroup("large", {IconImage(256)});
  Put("resource_pack", "png-icon", big.Finish());

  // Windows modules: an icon group over a DIB and a PNG image in a 32-bit
  // module, numbered and named data of type 10 in a 64-bit one.
  const Bytes group = {0, 0, 1, 0, 2, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 1, 0,
                       20, 20, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 2, 0};
  // Type 14 is a module's icon group and type 3 a single icon image. The group refers to its
  // images by number, so the numbers 1 and 2 have to agree with those in its entries.
  Put("module_resources", "pe32-icons",
      petest::WritePe({{14, 1, group}, {3, 1, dib16}, {3, 2, png}}, false).File);
  // Types and names each occur both as numbers and as text here, the two ways a resource directory
  // can label an entry.
  const petest::PeFile data =
      petest::WritePe({{10, 7, BytesOf("seven")}, {10, u"HELLO", BytesOf(kTexts[0])}, {u"PNG", 1, png}}, true);
  Put("module_resources", "pe32plus-data", data.File);
  // The same with the root's first entry pointing back at the root.
  Bytes looping = data.File;
  // The root directory's header takes 16 bytes and its first entry starts with a 4-byte label, so
  // the entry's offset field is at 20. The top bit means "subdirectory" and the other bits, all
  // zero, lead to the root itself. The change is made in a copy.
  petest::Patch32(looping, data.RsrcOffset + 20, 0x80000000);
  Put("module_resources", "looping", looping);
}


// ---------------------------------------------------------------------------
// What a show carries

using showwriter::IniNode;
using showwriter::ShowBuilder;

// A show with effects, text, a soundtrack of two tracks with cross-fades
// and a pause, a slide with a sound comment and one with videos, a help
// dialog and a custom one.
ShowBuilder RichShow() {
  // The references to tracks, slides and the picture are each used up before the next item of the
  // same kind is added, so none is held across a later add. Keep that order when extending the
  // show.
  ShowBuilder b;
  b.Effects().Set("time", 800);
  b.AddEffectDefinition("Fade", "dissolve", 2, true);
  b.AddEffectDefinition("Slide", "swap", 7, true);
  IniNode& t1 = b.AddMusicTrack("T1");
  b.AddMusicItem(t1, "A", "a.wav", 4000).Set("FadeIn", 300).Set("Volume", 80);
  b.AddMusicItem(t1, "B", "b.wav", 3000).Set("CrossMode", 0).Add("Cross", 1000);
  IniNode& t2 = b.AddMusicTrack("T2");
  b.AddMusicItem(t2, "C", "c.mp3", 2000).Set("CrossMode", 1).Add("Pause", 500).Set("FadeOut", 400);
  ShowBuilder::Slide& s1 = b.AddSlide(3000, "Fade");
  // The slide's own effect gets a time of 600, next to the 800 set in the common effects section
  // above.
  s1.effect->Set("time", 600);
  b.AddText(*s1.root, "Caption", "Slide <%SlideIndex%> of <%SlidesCount%>\nsecond line", "Sans", "#FFFF00");
  b.AddBox(*s1.root, "Box", 120, 40, "#3060C0");
  s1.section->Object("Music", "TMusic")
      .Object("Comment", "TSoundComment")
      .Add("FileName", "note.wav")
      .Add("Duration", 2500)
      .Add("FadeIn", 200);
  ShowBuilder::Slide& s2 = b.AddSlide(6000, "Slide");
  IniNode& picture = b.AddImage(*s2.root, "Picture", "p.png");
  b.AddKeyPoint(picture, "K0", 0).Add("ScaleX", 80).Add("ScaleY", 80);
  b.AddKeyPoint(picture, "K1", 2000).Add("ScaleX", 100).Add("ScaleY", 100).Add("Angle", 15);
  // The clip on the slide has the same name, file and length of 2000 as its entry in the line
  // below; change them together.
  b.AddVideo(*s2.root, "Clip", "clip.mp4", 2000).Set("StartGLMTime", 500).Set("StartVideoTime", 100);
  b.AddVideoClip("Clip", "clip.mp4", 2000, 1);
  // Unlike "Fade" and "Slide", "quick" has no effect definition in this show.
  b.AddSlide(9000, "quick");
  showwriter::AddYellowHelpDialog(b, true);
  b.Main().Set("opt_customdialogscount", 1).Set("custom_dialog1", "menu");
  b.Section("dialog_2_").Set("DialogPause", 0).Object("Container", "Root");
  b.Main().Set("opt_repeat", "repeat");
  return b;
}

std::string ProjectText(const ShowBuilder& Show) { return Show.Project().ToText(false); }

// Builds a few shows once and writes them as whole containers for two targets and as bare project
// text for two others, so container and project parsers start from the same content.
void ShowContents() {
  ShowBuilder rgb = showwriter::RgbShow("nextslide");
  ShowBuilder skinned = showwriter::RgbShow();
  showwriter::AddForwardExitSkin(skinned);
  ShowBuilder rich = RichShow();
  // Gives the picture named in RichShow real data. It has to come before the container is built
  // from this show further down.
  rich.AddFile("p.png", showwriter::MakePng(showwriter::Picture::Solid(8, 6, {200, 100, 0})), 1);
  Put("show_container", "rgb", rgb.Container().Build());
  Put("show_container", "stored", rgb.Container(0).Build());
  Put("show_container", "enciphered", showwriter::SecondShow().Container(2).Build());
  // Puts other bytes in front of the container, so a reader cannot expect it at the start of the
  // file.
  Put("show_container", "appended", skinned.Container().BuildAppended(BytesOf("#!a stand-in program\n")));
  showwriter::ContainerWriter broken = showwriter::SecondShow().Container();
  // The damage is set on this writer alone, after it is made and before Build(). The "second" file
  // further down comes from a fresh show and is not affected.
  broken.damage.strucposBeyondIndex = true;
  Put("show_container", "strucpos-beyond-index", broken.Build());
  Put("show_open", "rgb", rgb.Container().Build());
  Put("show_open", "skinned", skinned.Container().Build());
  Put("show_open", "rich", rich.Container().Build());
  Put("show_open", "second", showwriter::SecondShow().Container(2).Build());
  Put("project_slides", "rgb", BytesOf(ProjectText(rgb)));
  Put("project_slides", "rich", BytesOf(ProjectText(rich)));
  Put("project_slides", "skinned", BytesOf(ProjectText(skinned)));
  Put("soundtrack", "rich", BytesOf(ProjectText(rich)));
  Put("soundtrack", "rgb", BytesOf(ProjectText(rgb)));
  ShowBuilder repeat;
  repeat.AddMusicItem(repeat.AddMusicTrack("T"), "A", "a.wav", 1000);
  repeat.Music().FindObject("Options")->Set("IsRepeat", 1);
  repeat.AddSlide(3000);
  Put("soundtrack", "repeat", BytesOf(ProjectText(repeat)));
}

void Music() {
  showwriter::CompositeMusic one;
  one.duration = 1500;
  one.items.push_back({"a.wav", 0, 0, 1000, {}});
  Put("composite_music", "one-item", BytesOf(showwriter::CompositeDescription(one)));
  showwriter::CompositeMusic mix;
  mix.duration = 3000;
  // The envelope's last point, 2000, is the item's own length. The second item has two envelopes,
  // one of a single point and one that ends at its length of 1500.
  mix.items.push_back({"a.wav", 0, 200, 2000, {{{0, 0}, {500, 1000}, {1500, 1000}, {2000, 0}}}});
  mix.items.push_back({"b.mp3", 1000, 0, 1500, {{{0, 500}}, {{0, 1000}, {1500, 250}}}});
  // The overall envelope reaches from 0 to 3000, the whole duration of the mix.
  mix.mainVolume = {{{0, 800}, {3000, 200}}};
  Put("composite_music", "two-items-envelopes", BytesOf(showwriter::CompositeDescription(mix)));
  showwriter::CompositeMusic nested;
  nested.duration = 2000;
  // A complete description stands where the other items have a file name, so the parser meets a
  // composite inside a composite. The 1500 is the inner duration, and 500 + 1500 makes the outer
  // 2000.
  nested.items.push_back({showwriter::CompositeDescription(one), 500, 0, 1500, {}});
  Put("composite_music", "nested", BytesOf(showwriter::CompositeDescription(nested)));

  const showwriter::WavTone tone{22050, 1, 60};
  Put("wav_source", "mono-22050", showwriter::MakeWav(tone));
  Put("wav_source", "stereo-44100", showwriter::MakeWav({44100, 2, 40}));
  for (uint16_t bits : {8, 24, 32}) {
    std::vector<int32_t> values;
    // 37 and 200 share no factor, so each value from -100 to 99 comes up once: i = 6 gives 222 %
    // 200 - 100 = -78. The range fits the narrowest width, 8 bits.
    for (int i = 0; i < 200; ++i) values.push_back((i * 37) % 200 - 100);
    Put("wav_source", "bits" + std::to_string(bits),
        showwriter::MakeRawWav(showwriter::RawWav::For(8000, 2, bits, showwriter::WavSamples(bits, values))));
  }
  // 4354 channels at 721,577,472 Hz: the audio library opens it, the WAV
  // reader does not.
  Put("wav_source", "huge-rate",
      Bytes{0x52, 0x49, 0x46, 0x46, 0x3c, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00,
            0x00, 0x00, 0x01, 0x00, 0x02, 0x11, 0x00, 0x66, 0x02, 0x2b, 0x00, 0x10, 0x00, 0x01, 0x18, 0x00, 0x06, 0x00,
            0x64, 0x61, 0x74, 0x61, 0x18, 0x00, 0x00, 0xf9, 0xff, 0x7f, 0x01, 0x00, 0x2b, 0x02, 0x00, 0x00, 0x7a});
  // 44,100 Hz is an MPEG-1 rate and 22,050 Hz an MPEG-2 one, whose Layer III frames are laid out
  // differently, so the two files cover both.
  Put("mp3_source", "stereo-44100", showwriter::MakeMp3Tone({44100, 2, 100}, 64000));
  Put("mp3_source", "mono-22050", showwriter::MakeMp3Tone({22050, 1, 100}, 32000));
}

void Texts() {
  // Besides plain arithmetic there are edge cases: nested brackets, a product of 1e309 that is
  // beyond a double's range, and a division by zero.
  const char* formulas[] = {"1 + 2 * 3", "-(t - 1) / 2 + value", "sin(t * 3.14) * 100 + cos(0.5)",
                            "((((t))))", "1e308 * 10 / t", "max(t, 2, 3) - min(1, t)", "t / 0", "rnd(10) + abs(-t)"};
  int i = 0;
  for (const char* f : formulas) Put("formula", "f" + std::to_string(i++), BytesOf(f));
  // The text stands before a zero byte and the macro values, one to a line, after it. The third
  // sample has fewer lines than macros and one value that looks like a macro itself; the last has
  // no zero byte at all.
  const std::string macros[] = {
      std::string("Slide <%SlideIndex%> of <%SlidesCount%>") + '\0' + "3\n12",
      std::string("<%MainImg.FileName%> <%MainImg.PathNameExt%> <%MainImg.FolderName%>") + '\0' +
          "/home/user/Pictures/Holiday 2024/beach.photo.jpg\nC:\\\\pics\\\\x.png",
      std::string("Taken <%MainImg.Exif.Date%> at <%MainImg.Exif.Time%>, <%mainimg.iptc.captiondescription%>") +
          '\0' + "2012:05:17 14:30:05\n<%MainImg.Exif.Date%>",
      "no macros <% here %> <%Unknown%>",
  };
  i = 0;
  for (const std::string& m : macros) Put("text_macros", "t" + std::to_string(i++), BytesOf(m));
  // Each string is a whole command line, so quoting is part of the input: a path with a space, a
  // doubled quote inside quotes, and a negative number after an option.
  const char* lines[] = {"prog -slide 5 \"/tmp/my show.glmav\"", "prog -time 12 -cover -icc AdobeRGB",
                         "prog -filename /x/Project.glm -display 2 -noicc",
                         "prog \"a b\" -exename \"q\"\"r\" -filelog -slide -3"};
  i = 0;
  for (const char* l : lines) Put("command_line", "c" + std::to_string(i++), BytesOf(l));
  // Actions without an argument, with a number and with quoted text, in lower and mixed case.
  const char* actions[] = {"nextslide", "gotoslide(12)", "openwebsite(\"www.example.org\")",
                           "runpresentation(\"second.glmav\")", "writeemail(\"a@b.c\")", "PrevSlide", "exit"};
  i = 0;
  for (const char* a : actions) Put("action_string", "a" + std::to_string(i++), BytesOf(a));
}

void Archives() {
  using showwriter::ZipArchive;
  ZipArchive plain;
  // A compressed file, a folder entry marked by its closing slash, and a file inside that folder.
  plain.Entries = {{.Name = "one.txt", .Data = std::string(300, 'z'), .Method = 8},
                   {.Name = "dir/", .Data = ""},
                   {.Name = "dir/two.txt", .Data = "two"}};
  // The comment follows the archive's end record, so a reader has to search backwards for that
  // record and will not find it at a fixed distance from the end.
  plain.Comment = "an archive";
  Put("zip_archive", "deflated-and-stored", showwriter::WriteZip(plain));
  ZipArchive wide;
  // Asks for the 64-bit fields although the entry has only 100 bytes, so that form is covered
  // without a file of several GiB.
  wide.Entries = {{.Name = "big.bin", .Data = std::string(100, 'b'), .Method = 8, .Zip64 = true}};
  wide.Zip64End = true;
  Put("zip_archive", "zip64", showwriter::WriteZip(wide));
  ZipArchive posix;
  // Host 3 is Unix, where the upper 16 bits of the attributes hold the file mode: 0120000 marks a
  // symbolic link, 0777 its permissions, and the data is the link's target. The second entry's
  // checksum is set by hand to a wrong value.
  posix.Entries = {{.Name = "link", .Data = "target", .Host = 3, .ExternalAttributes = 0120777u << 16},
                  {.Name = "bad-crc.txt", .Data = "crc", .Crc = 1234}};
  Put("zip_archive", "unix-and-bad-crc", showwriter::WriteZip(posix));
}

// Skins: the show writer's, one of every kind of cell and face, a video
// bar's, and the grids without rows or columns that crashed the player.
void Skins() {
  ShowBuilder skinned;
  showwriter::AddForwardExitSkin(skinned);
  // Takes only the skin's text out of the files the show carries. The name must match the one the
  // show writer uses, or no "forward-exit" file is written.
  for (const showwriter::ShowFile& f : skinned.files())
    if (f.name == "skins/nav/skin.ini") Put("nav_skin", "forward-exit", f.data);
  // Cells are keyed as column:row, and all six of the 3 × 2 grid are present. One Bounds value has
  // spaces after its commas, and only some of the keys are given for each action and object.
  Put("nav_skin", "grid",
      BytesOf("[Common]\r\nColsCount=3\r\nRowsCount=2\r\nRecommendedScale=2.5\r\n"
              "[CellWithObjects]\r\nCell=2,1\r\nLeftOffset=10\r\nRightOffset=10\r\nTopOffset=5\r\nBottomOffset=5\r\n"
              "[Cell(1:1)]\r\nBounds=0,0,20,30\r\nflnm_Texture=a.png\r\n"
              "[Cell(2:1)]\r\nTextureType=Repeat\r\nBounds=0,0,4,30\r\nflnm_Texture=b.png\r\n"
              "[Cell(3:1)]\r\nBounds=0, 0, 12, 30\r\nflnm_Texture=c.png\r\n"
              "[Cell(1:2)]\r\nBounds=0,0,20,8\r\n[Cell(2:2)]\r\nBounds=0,0,4,8\r\n[Cell(3:2)]\r\nBounds=0,0,12,8\r\n"
              "[Action-home]\r\nActionType=Home\r\nAction=go\r\nBtnTextureNormalBounds=0,0,20,20\r\n"
              "flnm_BtnTextureNormal=home.png\r\nBtnTextureHoverBounds=2,2,20,20\r\nflnm_BtnTexturePressed=p.png\r\n"
              "flnm_BtnTextureNormalPlay=play.png\r\nBgTextureNormalBounds=0,0,40,30\r\nflnm_BgTextureNormal=bg.png\r\n"
              "[Action-exit]\r\nBtnTextureNormalBounds=0,0,20,20\r\nflnm_BtnTextureNormal=exit.png\r\n"
              "BgTextureNormalBounds=0,0,40,30\r\nflnm_BgTextureNormal=bg.png\r\n"
              "[Objects]\r\nCount=2\r\n[Object1]\r\nSpace=4\r\nShiftPressed=2\r\nGrayNormal=1\r\n"
              "[Object2]\r\nSpace=4\r\nGrayDisabled=1\r\n"));
  // The video form has no grid of cells; its layout comes from a section of pixel sizes and gaps.
  Put("nav_skin", "video",
      BytesOf("[Common]\r\nVideoStyle=1\r\nDefaultScale=2.5\r\nflnm_back=back.png\r\nBgLeft=4\r\nBgRight=4\r\n"
              "TrackLineLeft=2\r\nTrackLineRight=2\r\n[Pixel positions]\r\n"
              "BarSize=600,40\r\nBtnSize=32,32\r\nDigitSize=8,16\r\nTrackHeight=6\r\nVolumeControlLength=80\r\n"
              "LeftSpace=4\r\nButtonsTrackSpace=6\r\nTrackDigitsSpace=3\r\nDigitsSoundBtnSpace=5\r\n"
              "SoundBtnTrackSpace=7\r\nRightSpace=9\r\n"
              "[Trackbar]\r\nflnm_Line=line.png\r\nflnm_Polzun=thumb.png\r\n"
              "[Buttons]\r\nflnm_Normal=normal.png\r\nflnm_Hover=hover.png\r\nflnm_Click=click.png\r\n"));
  // Gives a column count but no row count, while the objects are placed in cell 1,1. The next file
  // is the reverse case.
  Put("nav_skin", "one-column-no-row",
      BytesOf("[Common]\r\nColsCount=1\r\n[CellWithObjects]\r\nCell=1,1\r\n"));
  Put("nav_skin", "one-row-no-column",
      BytesOf("[Common]\r\nRowsCount=1\r\n[CellWithObjects]\r\nCell=1,1\r\n"));
}
}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the target folder, is accepted; otherwise nothing is written and the
  // exit code is 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-corpus <folder>\n");
    return 2;
  }
  // Comes first because the writers below use the program's own code, which relies on its start-up
  // list having run.
  FuzzStart();
  gRoot = argv[1];
  StructuredTexts();
  ZlibStreams();
  // Must stay ahead of IconFiles, which takes two of its images from the dib folder written here.
  // The other writers do not read each other's files.
  Bitmaps();
  PngFiles();
  JpegFiles();
  ExifIptcFiles();
  Containers();
  GifFiles();
  IconFiles();
  ShowContents();
  Music();
  Texts();
  Archives();
  Skins();
  return 0;
}
