// The Exif block of a JPEG file as a flat set of text and number fields:
// camera make and model, orientation, dates and times, comment and
// description, exposure values and settings.
//
// ReadFromStream clears every field, finds the APP1 segment near the start
// of the stream, reads the TIFF header after "Exif", walks the first image
// directory (IFD0) and, when IFD0 points to it, the Exif sub-directory.
// Reading never raises for bad data: a stream that is not a JPEG, has no
// APP1 segment where it is looked for, or is cut short gives the fields read
// up to that point and empty ones after it. Nothing read from the file sizes
// an allocation beyond the 10000-byte cap of a string value.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"
#include "foundation/streams/kvStream.h"

class TExif : public TObject {
  KV_CLASS(TExif)
  // A reader with every field cleared.
  static TExif* Create() { return new TExif(); }

  // Clears every field, then reads the Exif data of the JPEG in Source from
  // its start. Source's position is left where reading ended; it is not
  // owned.
  void ReadFromStream(TStream* Source);
  // Texts empty, numbers 0.
  void Reset();

  // One 12-byte directory entry; Value as described at ReadEntry, Raw the
  // value field's bytes as stored.
  struct TEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint32_t Value = 0;
    uint8_t Raw[4] = {0, 0, 0, 0};
  };
  // Reads the entry at the stream's position. Multi-byte fields are little-
  // endian, byte-swapped with BigEndian; for types 1 and 3 only the low-order
  // byte of the short counts, except for tag 0x8827 (ISO speed), which keeps
  // its 16-bit value.
  TEntry ReadEntry();
  // Bytes as text: trailing zero bytes dropped, UTF-8 when valid, else the
  // system ANSI code page, then trailing characters up to ' ' removed.
  static String BytesToText(const uint8_t* Bytes, int32_t Count);

  String ImageDescription;
  String Make;
  String Model;
  uint8_t Orientation = 0;
  String OrientationText;
  String Copyright;
  uint8_t HasExif = 0;
  String DateTime;
  String DateTimeOriginal;
  String DateTimeDigitized;
  String UserComment;
  String ExposureTime;
  String FocalLength;
  String FNumber;
  String ShutterSpeed;
  String Aperture;
  String MaxAperture;
  uint8_t ExposureProgram = 0;
  String ExposureProgramText;
  uint32_t ExifImageWidth = 0;
  uint32_t ExifImageHeight = 0;
  int32_t XResolution = 0;
  int32_t YResolution = 0;
  uint8_t MeteringMode = 0;
  String MeteringModeText;
  uint8_t LightSource = 0;
  String LightSourceText;
  uint8_t Flash = 0;
  String FlashText;
  uint16_t ISOSpeed = 0;
  String Software;
  String Artist;
  String CompressedBitsPerPixel;
  // The reading stream, only during ReadFromStream.
  TStream* Stream = nullptr;
  uint32_t ExifOffset = 0;
  uint8_t BigEndian = 0;

  // Longest string value read; longer counts leave the field empty.
  static constexpr uint32_t kMaxStringBytes = 10000;

 private:
  void ReadBlock();
  void ReadDirectory(uint32_t Count, bool ExifDirectory);
  void HandleEntry(const TEntry& E, bool ExifDirectory);
  uint16_t Swap16(uint16_t V) const;
  uint32_t Swap32(uint32_t V) const;
  String ReadString(const TEntry& E);
  void ReadRational(const TEntry& E, uint32_t& Numerator, uint32_t& Denominator);
  String FractionText(const TEntry& E);
  String DecimalText(const TEntry& E);
  String ShutterSpeedText(const TEntry& E);
  void ReadUserComment(const TEntry& E);
  int32_t ReadNumerator(const TEntry& E);

  int64_t FBase = 0;
};

// The texts of the value tables ("Unknown" or "No Flash" for values not
// listed).
String ExifOrientationText(uint8_t Value);
String ExifExposureProgramText(uint8_t Value);
String ExifMeteringModeText(uint8_t Value);
String ExifLightSourceText(uint8_t Value);
String ExifFlashText(uint8_t Value);
