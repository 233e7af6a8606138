// Media files for test shows, made in memory: BMP (24-bit), PNG (RGB or RGBA,
// built by hand with zlib for the image data), JPEG (through libjpeg-turbo,
// with optional Exif APP1 and IPTC APP13 segments built by hand), animated
// GIF (a small encoder that sends a clear code often enough that the LZW
// codes never grow) and WAV (PCM 16-bit sine tones).
//
// Everything is deterministic: the same arguments give the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/showwriter/swContainer.h"

namespace showwriter {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Pixels top row first, each pixel R, G, B (and A when channels is 4).
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 3;
  Bytes pixels;

  static Picture Solid(int width, int height, Rgba colour, int channels = 3);
  void SetPixel(int x, int y, Rgba colour);
  Rgba Pixel(int x, int y) const;
};

// Limits: pictures up to 16384 pixels a side, animations up to 1000 frames.
inline constexpr int kMaxPictureSide = 16384;

Bytes MakeBmp(const Picture& picture);  // 24-bit, bottom-up, rows padded to 4 bytes
Bytes MakePng(const Picture& picture);  // colour type 2 (RGB) or 6 (RGBA), 8 bits
// An RGB picture of one colour, made without holding its pixels: a
// 16384 x 16384 picture compresses to under a megabyte. With interlaced,
// an RGBA picture (alpha 255) in the seven Adam7 passes, each row filter
// type 0.
Bytes MakeSolidPng(int width, int height, Rgba colour, bool interlaced = false);

// Exif data for a JPEG APP1 segment in TIFF layout: tags of the first image
// directory and of the Exif sub-directory (its pointer, tag 0x8769, is added
// when that directory has tags). Little-endian ("II") with IFD0 at offset 8
// unless told otherwise.
class ExifBuilder {
 public:
  enum Directory { kImage, kExif };
  ExifBuilder& Ascii(Directory dir, uint16_t tag, std::string_view text);
  ExifBuilder& Short(Directory dir, uint16_t tag, uint16_t value);
  ExifBuilder& Long(Directory dir, uint16_t tag, uint32_t value);
  ExifBuilder& Rational(Directory dir, uint16_t tag, uint32_t numerator, uint32_t denominator);
  // Type 7: the bytes as given, count = their number, no terminator.
  ExifBuilder& Undefined(Directory dir, uint16_t tag, const Bytes& data);
  // An entry written as given: type, count and the 4-byte value field (in
  // the file's byte order), with nothing stored elsewhere.
  ExifBuilder& Raw(Directory dir, uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField);
  // Motorola byte order ("MM").
  ExifBuilder& BigEndian(bool on = true);
  // IFD0 at this offset from the TIFF header (8 or more; zeros before it).
  ExifBuilder& ImageDirectoryAt(uint32_t offset);
  // The entry count written for a directory instead of its number of tags.
  ExifBuilder& WrittenCount(Directory dir, uint16_t count);
  // The segment body: "Exif\0\0" and the TIFF data.
  Bytes Segment() const;

  struct Tag {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes data;  // the value bytes, little-endian
    std::optional<uint32_t> rawValue = std::nullopt;
  };

 private:
  ExifBuilder& Put(Directory dir, Tag tag);
  std::vector<Tag> dirs_[2];
  bool bigEndian_ = false;
  uint32_t imageAt_ = 8;
  std::optional<uint16_t> counts_[2];
};

// The body of an APP13 segment holding IPTC record 2 data sets:
// "Photoshop 3.0\0", one "8BIM" resource 0x0404 with the data sets.
Bytes MakeIptcSegment(const std::vector<std::pair<uint8_t, std::string>>& record2);

// One IPTC data set of any record; length, when set, is the length field
// written (the value's length when unset).
struct IptcDataSet {
  uint8_t record = 2;
  uint8_t number = 0;
  std::string value;
  std::optional<uint16_t> length = std::nullopt;
};
// As above with data sets of any record; cutTo, when set, keeps only that
// many bytes of the resource's data (its size field still says the whole).
Bytes MakeIptcSegmentSets(const std::vector<IptcDataSet>& dataSets, std::optional<size_t> cutTo = std::nullopt);
// The value of data set 1:90 that marks the texts as UTF-8.
inline constexpr std::string_view kIptcUtf8Escape = "\x1B%G";

// A segment written as given: marker (0xE0..0xEF for APPn) and body.
struct JpegSegment {
  uint8_t marker = 0xE0;
  Bytes body;
};

// Every field has its own initializer, so a designated initializer names
// only the fields it changes ({.quality = 90}).
struct JpegOptions {
  int quality = 95;
  Bytes exif{};  // APP1 body (ExifBuilder::Segment); no JFIF header when set ...
  bool keepJfif = false;  // ... unless this is set
  std::vector<JpegSegment> before{};  // written after the JFIF header, before APP1
  Bytes iptc{};  // APP13 body (MakeIptcSegment)
  // An ICC profile, written as APP2 "ICC_PROFILE" chunks numbered from 1.
  Bytes icc{};
};
Bytes MakeJpeg(const Picture& picture, const JpegOptions& options = {});

// An animated GIF: every frame covers the whole screen and holds indexes
// into the global palette (at most 256 colours). Delays in 1/100 s;
// loopCount 0 loops forever.
struct GifAnimation {
  int width = 0;
  int height = 0;
  std::vector<Rgba> palette;
  std::vector<Bytes> frames;
  int delayCs = 10;
  int loopCount = 0;
};
Bytes MakeGif(const GifAnimation& animation);

// The program's packed picture container: "KVGF", the text fields "File",
// "Width", "Height" and "OriginalSize", then the BMP file as raw DEFLATE.
Bytes MakeKvgf(const Picture& picture, std::string_view fileName);

// The show item that holds a stored colour cube for a profile name.
std::string ColorCubeItemName(std::string_view profileName);

// ICC profiles made by Little CMS: sRGB, and an RGB profile with the sRGB
// primaries and white point but a plain gamma curve (1.0 gives a profile
// whose transform to sRGB visibly changes mid tones).
Bytes MakeSrgbProfile();
Bytes MakeGammaRgbProfile(double gamma);

// PCM 16-bit WAV holding a sine tone in every channel.
struct WavTone {
  int sampleRate = 44100;
  int channels = 2;
  int durationMs = 1000;
  double frequency = 440.0;
  double amplitude = 0.5;  // of full scale
};
Bytes MakeWav(const WavTone& tone);

// A WAV file written field by field as given, for readers' edge cases.
struct WavChunk {
  std::string id;                 // four characters
  Bytes body;
  std::optional<uint32_t> size;   // the size field; the body's length when unset
  bool pad = true;                // a zero byte after an odd-sized body
};
struct RawWav {
  std::string riffId = "RIFF";
  std::optional<uint32_t> riffSize;  // the file's length - 8 when unset
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t sampleRate = 44100;
  uint32_t byteRate = 176400;
  uint16_t blockAlign = 4;
  uint16_t bits = 16;
  Bytes fmtExtra;                    // bytes after the 16 of the fmt body
  std::optional<uint32_t> fmtSize;   // 16 + fmtExtra's length when unset
  std::vector<WavChunk> chunks;      // between "fmt " and "data"
  Bytes data;
  std::optional<uint32_t> dataSize;  // data's length when unset
  std::vector<WavChunk> after;       // chunks after "data"
  std::optional<size_t> cutAt;       // the file cut to this many bytes

  // Consistent header fields for the format.
  static RawWav For(uint32_t sampleRate, uint16_t channels, uint16_t bits, Bytes data);
};
Bytes MakeRawWav(const RawWav& wav);
// Sample values as WAV stores them: 8-bit as unsigned (value + 128), wider
// as little-endian signed, bits / 8 bytes each.
Bytes WavSamples(int bits, const std::vector<int32_t>& values);

}  // namespace showwriter
