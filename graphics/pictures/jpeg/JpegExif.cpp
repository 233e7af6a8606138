/*
 * Reads the Exif data of a JPEG stream into the plain fields and display texts of TExif.
 * ReadFromStream resets the object and runs ReadBlock, which finds the APP1 segment, works out the
 * byte order and the base of offsets, and reads the first directory and then the Exif directory it
 * points to. Each directory entry is decoded by ReadEntry and passed to HandleEntry, which stores
 * the tags it knows. FBase, BigEndian and the stream position are shared by these methods, so a
 * helper that follows an offset has to put the position back for the next entry.
 */
#include "graphics/pictures/jpeg/JpegExif.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/runtime/kxTypes.h"
#include "foundation/streams/kvStreamUtils.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/strings/kxStringUtils.h"

namespace {

// Tag numbers as they are after the byte-order swap in ReadEntry. HandleEntry decides in which of
// the two directories each is honoured.
constexpr uint16_t kTagImageDescription = 0x010E;
constexpr uint16_t kTagMake = 0x010F;
constexpr uint16_t kTagModel = 0x0110;
constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagXResolution = 0x011A;
constexpr uint16_t kTagYResolution = 0x011B;
constexpr uint16_t kTagSoftware = 0x0131;
constexpr uint16_t kTagDateTime = 0x0132;
constexpr uint16_t kTagArtist = 0x013B;
constexpr uint16_t kTagCopyright = 0x8298;
constexpr uint16_t kTagExifOffset = 0x8769;
constexpr uint16_t kTagExposureTime = 0x829A;
constexpr uint16_t kTagFNumber = 0x829D;
constexpr uint16_t kTagExposureProgram = 0x8822;
constexpr uint16_t kTagISOSpeed = 0x8827;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagDateTimeDigitized = 0x9004;
constexpr uint16_t kTagCompressedBitsPerPixel = 0x9102;
constexpr uint16_t kTagShutterSpeed = 0x9201;
constexpr uint16_t kTagAperture = 0x9202;
constexpr uint16_t kTagMaxAperture = 0x9205;
constexpr uint16_t kTagMeteringMode = 0x9207;
constexpr uint16_t kTagLightSource = 0x9208;
constexpr uint16_t kTagFlash = 0x9209;
constexpr uint16_t kTagFocalLength = 0x920A;
constexpr uint16_t kTagUserComment = 0x9286;
constexpr uint16_t kTagExifImageWidth = 0xA002;
constexpr uint16_t kTagExifImageHeight = 0xA003;

// How many bytes the APP1 scan looks at.
constexpr int32_t kScanBytes = 2000;

struct TValueText {
  int32_t Value;
  const char16_t* Text;
};

// A linear search, since the values have gaps, such as the jump to 255 in the metering modes; the
// table's order does not matter.
String LookUp(const TValueText* Table, size_t Count, uint8_t Value, const char16_t* Otherwise) {
  for (size_t i = 0; i < Count; ++i)
    if (Table[i].Value == Value) return Table[i].Text;
  return Otherwise;
}

constexpr TValueText kOrientations[] = {
    {1, u"Normal"},
    {2, u"Mirrored"},
    {3, u"Rotated 180"},
    {4, u"Rotated 180, mirrored"},
    {5, u"Rotated 90 left, mirrored"},
    {6, u"Rotated 90 right"},
    {7, u"Rotated 90 right, mirrored"},
    {8, u"Rotated 90 left"},
};

constexpr TValueText kExposurePrograms[] = {
    {0, u"Unknown"},           {1, u"Manual Control"},  {2, u"Normal Program"},
    {3, u"Aperture Priority"}, {4, u"Shutter Priority"}, {5, u"Creative Program"},
    {6, u"Action Program"},    {7, u"Portrait Mode"},    {8, u"Landscape Mode"},
};

constexpr TValueText kMeteringModes[] = {
    {0, u"Unknown"}, {1, u"Average"},    {2, u"Center Weighted Average"},
    {3, u"Spot"},    {4, u"Multi Spot"}, {5, u"Pattern"},
    {6, u"Partial"}, {255, u"Other"},
};

// "Flourescent" is the program's spelling.
constexpr TValueText kLightSources[] = {
    {0, u"Unknown"},           {1, u"Daylight"},          {2, u"Flourescent"},
    {3, u"Tungsten"},          {10, u"Flash"},            {17, u"Standard Light A"},
    {18, u"Standard Light B"}, {19, u"Standard Light C"}, {20, u"D55"},
    {21, u"D65"},              {22, u"D75"},              {255, u"Other"},
};

constexpr TValueText kFlashes[] = {
    {0, u"No Flash"}, {1, u"Flash"}, {5, u"Flash No Strobe"}, {7, u"Flash Strobe"}, {25, u"Flash (Auto)"},
};

// Takes the row count from the array type, so a table can grow without a number to keep in step.
template <size_t N>
String LookUp(const TValueText (&Table)[N], uint8_t Value, const char16_t* Otherwise) {
  return LookUp(Table, N, Value, Otherwise);
}

String AsciiToString(const char* Text) {
  String r;
  for (const char* p = Text; *p; ++p) r += char16_t(uint8_t(*p));
  return r;
}

// Reads exactly Count bytes or raises EStreamReadError.
void ReadExact(TStream* S, uint8_t* Buffer, int32_t Count) {
  // A request for zero bytes succeeds without touching the stream.
  if (Count > 0 && S->ReadData(TWriteBuffer(Buffer, size_t(Count)), Count) != Count) throw EStreamReadError();
}

}  // namespace

String ExifOrientationText(uint8_t Value) { return LookUp(kOrientations, Value, u"Unknown"); }
String ExifExposureProgramText(uint8_t Value) { return LookUp(kExposurePrograms, Value, u"Unknown"); }
String ExifMeteringModeText(uint8_t Value) { return LookUp(kMeteringModes, Value, u"Unknown"); }
String ExifLightSourceText(uint8_t Value) { return LookUp(kLightSources, Value, u"Unknown"); }
String ExifFlashText(uint8_t Value) { return LookUp(kFlashes, Value, u"No Flash"); }

// Assigning a fresh object also resets fields added later. The stream pointer is carried over
// because it is not part of the result.
void TExif::Reset() {
  TStream* keep = Stream;
  *this = TExif();
  Stream = keep;
}

// The callers assemble their numbers as little-endian, so only big-endian files need the swap: the
// bytes 01 12 arrive as 0x1201 and become 0x0112.
uint16_t TExif::Swap16(uint16_t V) const { return BigEndian ? uint16_t((V >> 8) | (V << 8)) : V; }

uint32_t TExif::Swap32(uint32_t V) const {
  return BigEndian ? (V >> 24) | ((V >> 8) & 0xFF00) | ((V << 8) & 0xFF0000) | (V << 24) : V;
}

void TExif::ReadFromStream(TStream* Source) {
  // The cache serves the many small reads and only borrows Source. It lives as long as this call,
  // which is why Stream is cleared at the end.
  Ref<TCachedReadStream> cache = TCachedReadStream::Create(Source, false, 1024);
  Reset();
  Stream = cache.Get();
  try {
    ReadBlock();
  } catch (const EStreamError&) {
    // A short read ends the reading; the fields read so far stay.
  }
  Stream = nullptr;
}

void TExif::ReadBlock() {
  TStream* s = Stream;
  // The JPEG has to begin at the start of the stream; the position the caller left is ignored.
  s->SetPosition(0);
  uint8_t soi[2] = {0, 0};
  ReadExact(s, soi, 2);
  if (soi[0] != 0xFF || soi[1] != 0xD8) return;

  // Marker, segment length and five identifier bytes; bytes that are not
  // there read as zeros.
  uint8_t head[9];
  // Clearing the buffer first keeps bytes of an earlier segment from passing for a marker after a
  // short read. This read does not raise, unlike ReadExact.
  auto readHead = [&] {
    for (uint8_t& b : head) b = 0;
    s->ReadData(TWriteBuffer(head, sizeof head), int32_t(sizeof head));
  };
  auto isMarker = [&](uint8_t m) { return head[0] == 0xFF && head[1] == m; };

  readHead();
  if (isMarker(0xE0)) {
    // Taken to be the 16-byte JFIF segment.
    s->SetPosition(20);
    readHead();
  }
  if (!isMarker(0xE1)) {
    // The search goes on from behind the bytes already read as a head.
    const int64_t start = s->GetPosition();
    std::vector<uint8_t> scan(size_t(kScanBytes), 0);
    const int32_t n = s->ReadData(TWriteBuffer(scan.data(), scan.size()), kScanBytes);
    if (n > 0) {
      s->SetPosition(start);
      // Two bytes are compared at each step, so the bound keeps i + 1 inside what was really read.
      // The first match ends the search.
      for (int32_t i = 0; i <= n - 3; ++i) {
        if (scan[size_t(i)] == 0xFF && scan[size_t(i) + 1] == 0xE1) {
          // Reading the head again from the marker leaves the stream 9 bytes behind it, just as in
          // the direct case; FBase is computed from that position.
          s->SetPosition(start + i);
          readHead();
          break;
        }
      }
    }
  }
  if (!isMarker(0xE1)) return;

  // Set before the header is read, so it stays 1 even if a short read ends the rest.
  HasExif = 1;
  // "Exif" and its two zero bytes: the second zero byte is the next one.
  FBase = s->GetPosition() + 1;
  // One leftover zero byte, 2 bytes of byte order, 2 of signature, 4 of directory offset and 2
  // more, which are the entry count if the directory follows directly.
  uint8_t header[11];
  ReadExact(s, header, 11);
  // Has to be known before the first Swap16 or Swap32 call below.
  BigEndian = header[1] == 'M' && header[2] == 'M' ? 1 : 0;
  const uint32_t ifd0 = Swap32(uint32_t(header[5]) | uint32_t(header[6]) << 8 | uint32_t(header[7]) << 16 |
                               uint32_t(header[8]) << 24);
  uint16_t count;
  // An offset of 8 is the end of the 8-byte header, so the count is already in the buffer and the
  // stream stands at the first entry. Any other offset needs a seek and a read of its own.
  if (ifd0 == 8) {
    count = Swap16(uint16_t(header[9] | header[10] << 8));
  } else {
    s->SetPosition(FBase + ifd0);
    count = Swap16(s->ReadWord());
  }
  // A count of 0 is not believed: up to 100 entries are tried, and a zero tag or a short read ends
  // them sooner.
  ReadDirectory(count == 0 ? 100 : count, false);

  // Followed only after the first directory is finished, because its entries are read one after
  // another from the stream.
  if (ExifOffset != 0) {
    s->SetPosition(FBase + ExifOffset);
    count = Swap16(s->ReadWord());
    if (count != 0) ReadDirectory(count, true);
  }
}

void TExif::ReadDirectory(uint32_t Count, bool ExifDirectory) {
  for (uint32_t i = 0; i < Count; ++i) {
    const TEntry e = ReadEntry();
    // A zero tag is taken as the end of the directory, whatever the count says.
    if (e.Tag == 0) break;
    HandleEntry(e, ExifDirectory);
  }
}

// An entry is 12 bytes: tag, type, count, and four bytes that hold either the value itself or an
// offset from FBase. Raw keeps those four in file order for short strings; Value is the number
// made of them.
TExif::TEntry TExif::ReadEntry() {
  uint8_t b[12];
  ReadExact(Stream, b, 12);
  TEntry e;
  e.Tag = Swap16(uint16_t(b[0] | b[1] << 8));
  e.Type = Swap16(uint16_t(b[2] | b[3] << 8));
  e.Count = Swap32(uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24);
  for (int i = 0; i < 4; ++i) e.Raw[i] = b[8 + i];
  const uint32_t v = uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16 | uint32_t(b[11]) << 24;
  // Small types sit at the front of the four bytes, so a 32-bit swap would misplace them. In a
  // big-endian file orientation 6 is stored as 00 06 and taken from b[9]. ISO speed needs both
  // bytes: 400 is stored as 01 90 and gives 0x0190.
  if (e.Type == 1 || e.Type == 3) {
    if (BigEndian)
      e.Value = e.Tag == kTagISOSpeed ? uint32_t(b[8]) << 8 | b[9] : b[9];
    else
      e.Value = e.Tag == kTagISOSpeed ? v : b[8];
  } else {
    e.Value = Swap32(v);
  }
  return e;
}

// Drops the zero terminator and padding, then tries UTF-8 and falls back to the ANSI conversion if
// the bytes are not valid UTF-8. Nothing but zeros gives an empty text.
String TExif::BytesToText(const uint8_t* Bytes, int32_t Count) {
  while (Count > 0 && Bytes[Count - 1] == 0) --Count;
  String text;
  if (Count > 0 && !Utf8BufferToWide(Bytes, Count - 1, 0, Count, text))
    AnsiBufferToWide(text, Bytes, Count - 1, 0, Count, 0);
  String r;
  TrimRightBlanks(r, text);
  return r;
}

String TExif::ReadString(const TEntry& E) {
  // The limit is checked before the buffer is allocated, as the count comes straight from the
  // file.
  if (E.Count > kMaxStringBytes) return String();
  // Up to four bytes are stored in the entry itself; Value is then no offset and must not be
  // followed.
  if (E.Count <= 4) return BytesToText(E.Raw, int32_t(E.Count));
  std::vector<uint8_t> bytes(E.Count);
  const int64_t keep = Stream->GetPosition();
  Stream->SetPosition(FBase + E.Value);
  ReadExact(Stream, bytes.data(), int32_t(E.Count));
  // Returns to the next directory entry. If the read above raises, this is skipped, but then
  // ReadFromStream ends the reading anyway.
  Stream->SetPosition(keep);
  return BytesToText(bytes.data(), int32_t(E.Count));
}

// A rational is two 32-bit numbers, 8 bytes in all, so it never fits in the entry and Value is an
// offset.
void TExif::ReadRational(const TEntry& E, uint32_t& Numerator, uint32_t& Denominator) {
  const int64_t keep = Stream->GetPosition();
  Stream->SetPosition(FBase + E.Value);
  Numerator = Swap32(Stream->ReadDWord());
  Denominator = Swap32(Stream->ReadDWord());
  Stream->SetPosition(keep);
}

String TExif::FractionText(const TEntry& E) {
  uint32_t num, den;
  ReadRational(E, num, den);
  if (den == 1000000) return u"0";
  // Shortens to a numerator of 1 where it divides evenly: 10/1250 becomes 1/125, while 10/25
  // stays. The test for zero also guards the modulo.
  if (num != 0 && den % num == 0) {
    den /= num;
    num = 1;
  }
  return IntToStr(int32_t(num)) + u"/" + IntToStr(int32_t(den));
}

String TExif::DecimalText(const TEntry& E) {
  uint32_t num, den;
  ReadRational(E, num, den);
  // A zero denominator gives no number, so no text.
  if (den == 0) return String();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", double(num) / double(den));
  String r = AsciiToString(buffer);
  // At most one zero is dropped, so one decimal always remains: 28/10 gives "2.80" and then "2.8",
  // 4/1 gives "4.0".
  if (!r.empty() && r.back() == u'0') r.pop_back();
  return r;
}

// The stored value is a base-2 logarithm of the speed: 7/1 gives 2^7 = 128 and the text "1/128
// seconds".
String TExif::ShutterSpeedText(const TEntry& E) {
  uint32_t num, den;
  ReadRational(E, num, den);
  // With a zero denominator a nonzero numerator gives infinity, which takes the last branch; 0/0
  // is not a number, fails both comparisons and gives an empty text.
  const float v = float(double(num) / double(den));
  if (v <= 16000) {
    // 2^v is finite only up to about 1024; beyond that there is no number
    // to write, so the field stays empty as between the bounds.
    const double t = std::pow(2.0, double(v));
    if (!std::isfinite(t)) return String();
    // Large enough for the longest finite double, which has 309 digits before the point.
    std::vector<char> buffer(512);
    std::snprintf(buffer.data(), buffer.size(), "1/%.0f seconds", t);
    return AsciiToString(buffer.data());
  }
  if (v >= 65535) return u"1 seconds";
  return String();
}

void TExif::HandleEntry(const TEntry& E, bool ExifDirectory) {
  // The two directories have separate tag lists, so a tag found in the wrong one is ignored.
  if (!ExifDirectory) {
    switch (E.Tag) {
      case kTagImageDescription: ImageDescription = ReadString(E); break;
      case kTagMake: Make = ReadString(E); break;
      case kTagModel: Model = ReadString(E); break;
      case kTagOrientation:
        Orientation = uint8_t(E.Value);
        OrientationText = ExifOrientationText(Orientation);
        break;
      case kTagCopyright: Copyright = ReadString(E); break;
      case kTagDateTime: DateTime = ReadString(E); break;
      case kTagUserComment:
        // Here a comment is taken only if none is there yet, whereas the Exif directory, read
        // later, replaces it.
        if (UserComment.empty()) ReadUserComment(E);
        break;
      case kTagXResolution: XResolution = ReadNumerator(E); break;
      case kTagYResolution: YResolution = ReadNumerator(E); break;
      case kTagSoftware: Software = ReadString(E); break;
      case kTagArtist: Artist = ReadString(E); break;
      // Only remembered here; ReadBlock follows it once this directory is done.
      case kTagExifOffset: ExifOffset = E.Value; break;
      default: break;
    }
    return;
  }
  switch (E.Tag) {
    case kTagDateTimeOriginal: DateTimeOriginal = ReadString(E); break;
    case kTagDateTimeDigitized: DateTimeDigitized = ReadString(E); break;
    case kTagUserComment: ReadUserComment(E); break;
    case kTagExposureTime: ExposureTime = FractionText(E) + u" seconds"; break;
    case kTagFocalLength: FocalLength = FractionText(E) + u" mm"; break;
    case kTagFNumber: FNumber = DecimalText(E); break;
    case kTagShutterSpeed: ShutterSpeed = ShutterSpeedText(E); break;
    case kTagAperture: Aperture = DecimalText(E); break;
    case kTagMaxAperture: MaxAperture = DecimalText(E); break;
    case kTagExposureProgram:
      ExposureProgram = uint8_t(E.Value);
      ExposureProgramText = ExifExposureProgramText(ExposureProgram);
      break;
    case kTagExifImageWidth: ExifImageWidth = E.Value; break;
    case kTagExifImageHeight: ExifImageHeight = E.Value; break;
    case kTagMeteringMode:
      MeteringMode = uint8_t(E.Value);
      MeteringModeText = ExifMeteringModeText(MeteringMode);
      break;
    case kTagLightSource:
      LightSource = uint8_t(E.Value);
      LightSourceText = ExifLightSourceText(LightSource);
      break;
    case kTagFlash:
      Flash = uint8_t(E.Value);
      FlashText = ExifFlashText(Flash);
      break;
    case kTagISOSpeed: ISOSpeed = uint16_t(E.Value); break;
    case kTagCompressedBitsPerPixel: CompressedBitsPerPixel = DecimalText(E); break;
    default: break;
  }
}

void TExif::ReadUserComment(const TEntry& E) {
  String text = ReadString(E);
  if (text.size() > 5 && text.compare(0, 5, u"ASCII") == 0) {
    // The 8-byte character-code field: "ASCII" and three zero bytes.
    String rest = text.size() > 8 ? text.substr(8) : String();
    TrimSpaces(text, rest);
  }
  // A comment without the "ASCII" prefix arrives here as ReadString gave it, and only blanks at
  // its end are removed.
  TrimRightBlanks(UserComment, text);
}

// Reads just the first number of the rational, so 72/1 gives 72, and restores the position as
// ReadRational does.
int32_t TExif::ReadNumerator(const TEntry& E) {
  const int64_t keep = Stream->GetPosition();
  Stream->SetPosition(FBase + E.Value);
  const uint32_t num = Swap32(Stream->ReadDWord());
  Stream->SetPosition(keep);
  return int32_t(num);
}
