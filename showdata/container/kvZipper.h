// Reading of ZIP archives: the central directory (ZIP64 records included)
// and the entries, stored (method 0) or deflated (method 8, raw DEFLATE
// through zlib), unpacked into files below an output folder or into streams
// that the events supply. Nothing here writes archives.
//
// An archive is outside input: every structure is read with its bounds
// checked, and a damaged one ends in an EZipError, never in a read past a
// buffer. Entry names that would leave the output folder (absolute names,
// drives, ".." components) are refused before anything of the entry is
// written. Symbolic-link entries are unpacked as ordinary files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStreamUtils.h"

class EZipError : public Exception {
  KV_CLASS(EZipError)
  using Exception::Exception;
};

// Days since 1899-12-30 with the time of day as the fraction.
using TZipDateTime = double;

// year = 1980 + bits 9-15, month bits 5-8, day bits 0-4 (month and day at
// least 1); hours bits 11-15, minutes bits 5-10, seconds 2 × bits 0-4.
TZipDateTime DosDateTimeToDateTime(uint16_t DosDate, uint16_t DosTime);
// File attributes of a Unix mode (archive, hidden, system, directory,
// symbolic link, read-only).
uint32_t UnixModeToFileAttributes(const String& Name, uint32_t Mode);

// Host systems (the high byte of "version made by").
inline constexpr uint8_t kZipHostFAT = 0;
inline constexpr uint8_t kZipHostUnix = 3;
inline constexpr uint8_t kZipHostHPFS = 6;
inline constexpr uint8_t kZipHostNTFS = 10;
inline constexpr uint8_t kZipHostVFAT = 14;
inline constexpr uint8_t kZipHostOSX = 19;

// Open modes handed to the events.
inline constexpr uint32_t kZipOpenRead = 0x0020;   // read, others barred from writing
inline constexpr uint32_t kZipCreate = 0xFF00;     // create (or replace) the file

class TZipFileEntry : public TRefObject {
  KV_CLASS(TZipFileEntry)
  TZipFileEntry();

  // '\' becomes '/'.
  void SetArchiveFileName(const String& Name);
  // '\' becomes '/', the separator of our paths.
  void SetDiskFileName(const String& Name);
  // ArchiveFileName, or DiskFileName when that is empty.
  String EffectiveArchiveName() const;
  bool IsFolder() const;
  bool IsSymbolicLink() const;
  // Copies both names, Size, DateTime, OS and Attributes.
  virtual void Assign(const TZipFileEntry* Source);

  String ArchiveFileName;
  String DiskFileName;
  int64_t Size = 0;
  TZipDateTime DateTime = 0;
  uint8_t OS = kZipHostFAT;
  uint32_t Attributes = 0;
  int32_t CompressionLevel = 2;
};

// What the central directory and the local header add.
class TFullZipFileEntry : public TZipFileEntry {
  KV_CLASS(TFullZipFileEntry)
  void Assign(const TZipFileEntry* Source) override;

  int64_t CompressedSize = 0;
  uint32_t CRC32 = 0;
  uint16_t BitFlags = 0;
  uint16_t CompressMethod = 0;
  int64_t HeaderPos = 0;
};

// The collections: they hold a reference to each entry.
template <class T>
class TZipEntryCollection : public TRefObject {
 public:
  int32_t Count() const { return int32_t(FItems.size()); }
  T* Get(int32_t Index) const { return FItems.at(size_t(Index)).Get(); }
  T* Add() {
    FItems.push_back(New<T>());
    return FItems.back().Get();
  }
  void Clear() { FItems.clear(); }

 protected:
  void Dispose() override {
    FItems.clear();
    TRefObject::Dispose();
  }

 private:
  std::vector<Ref<T>> FItems;
};

class TZipFileEntries : public TZipEntryCollection<TZipFileEntry> {
  KV_CLASS(TZipFileEntries)
};

class TFullZipFileEntries : public TZipEntryCollection<TFullZipFileEntry> {
  KV_CLASS(TFullZipFileEntries)
};

using TOnOpenArchive = TMethod<TLibraryStream*(TObject* Sender, const String& ArchiveName, uint32_t Mode)>;
using TOnCloseArchive = TMethod<void(TObject* Sender, TLibraryStream*& Stream)>;
using TOnEntryStream = TMethod<void(TObject* Sender, TLibraryStream*& Stream, TFullZipFileEntry* Entry)>;
using TOnCreateEntryFile = TMethod<TLibraryStream*(TObject* Sender, const String& FileName, uint32_t Mode)>;
using TOnEntryEnd = TMethod<void(TObject* Sender, double Ratio)>;
using TOnEntryPercent = TMethod<void(TObject* Sender, int32_t Percent)>;

// Copies or inflates one entry's data from In to Out with the ZIP CRC-32.
class TDeCompressor : public TObject {
  KV_CLASS(TDeCompressor)
  TDeCompressor(TLibraryStream* In, TLibraryStream* Out, int32_t BufferSize)
      : InStream(In), OutStream(Out), BufferSize(BufferSize) {}

  // Count compressed bytes from InStream's position.
  virtual void DeCompress(int64_t Count) = 0;
  // The finished CRC-32 (inverted).
  uint32_t Crc32() const { return ~FCrc; }
  void UpdateCrc(const uint8_t* Bytes, size_t Count);

  TLibraryStream* InStream;
  TLibraryStream* OutStream;
  int32_t BufferSize;
  // Per cent of the archive's size between two OnEntryPercent calls (1 when 0).
  int32_t ProgressStep = 1;
  int64_t ArchiveSize = 0;
  TObject* Sender = nullptr;
  TOnEntryPercent OnEntryPercent;

 protected:
  uint32_t FCrc = 0xFFFFFFFFu;
};

// Compression method 8: raw DEFLATE.
class TInflater : public TDeCompressor {
  KV_CLASS(TInflater)
  using TDeCompressor::TDeCompressor;

  void DeCompress(int64_t Count) override { Inflate(Count); }
  void Inflate(int64_t Count);
};

// The table of the reflected CRC-32 of ZIP (polynomial 0xEDB88320).
const uint32_t* ZipCrcTable();

class TUnZipper : public TObject {
  KV_CLASS(TUnZipper)
  TUnZipper();
  ~TUnZipper() override;
  TUnZipper(const TUnZipper&) = delete;
  TUnZipper& operator=(const TUnZipper&) = delete;

  void SetArchiveName(const String& Name);
  void SetOutputFolder(const String& Folder);
  const String& ArchiveName() const { return FArchiveName; }
  const String& OutputFolder() const { return FOutputFolder; }

  // Unpacks the entries named in Files (every entry when Files is empty).
  void ExtractAll();
  void Clear();

  // The steps, public for callers that drive them.
  void OpenArchive();
  void CloseArchive();
  void ReadCentralDirectory();
  void ExtractEntry(TFullZipFileEntry* Entry);
  void ReportEntryEnd(const TFullZipFileEntry* Entry);
  // The ratio ReportEntryEnd passes on.
  static double EntryRatio(int64_t Uncompressed, int64_t Compressed);

  // Archive names to unpack (sorted); empty for all.
  TStringList* Files;
  TFullZipFileEntries* Entries;
  int32_t BufferSize = 16384;

  TOnOpenArchive OnOpenArchive;
  TOnCloseArchive OnCloseArchive;
  TOnEntryStream OnCreateEntryStream;
  TOnCreateEntryFile OnCreateEntryFile;
  TOnEntryStream OnOpenEntryStream;
  TOnEntryStream OnEntryStreamDone;
  TOnEntryEnd OnEntryEnd;
  TOnEntryPercent OnEntryPercent;

 private:
  void FindEndRecords(int64_t& CdOffset, int64_t& EntryCount, uint32_t& Disk, uint32_t& CdDisk);
  void ReadLocalHeader(TFullZipFileEntry* Entry);
  void UnpackData(TFullZipFileEntry* Entry, TLibraryStream* Out);
  void OpenEntryOutput(TFullZipFileEntry* Entry, const String& OutName, TLibraryStream*& Out);
  void CloseEntryOutput(TFullZipFileEntry* Entry, TLibraryStream*& Out);
  void SetFileDetails(TFullZipFileEntry* Entry, const String& OutName);
  void ReadExact(void* Buffer, int64_t Count);
  void SeekTo(int64_t Pos);
  [[noreturn]] void RaiseCorrupt();

  String FArchiveName;
  String FOutputFolder;
  TLibraryStream* FArchive = nullptr;
  bool FUnzipping = false;
};
