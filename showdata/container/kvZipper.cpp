/*
 * Unpacks ZIP archives. TUnZipper::ExtractAll opens the archive stream, locates the end records in
 * its tail, reads the central directory into Entries and then unpacks the chosen entries one by
 * one. The directory says where an entry starts, and the local header read there may replace the
 * directory's values before the data is copied or inflated. The steps share FArchive and its
 * position: each header reader leaves the stream just behind what it read, and UnpackData starts
 * from there. Structural damage found on the way is raised as EZipError, which ends the run.
 */
#include "showdata/container/kvZipper.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/files/kxFileUtils.h"
#include "foundation/streams/kxFileStream.h"
#include "platform/files/osFiles.h"
#include "platform/kernel/time/osLocalTime.h"

namespace {

constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kEnd64LocatorSig = 0x07064B50;
constexpr uint32_t kEnd64Sig = 0x06064B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kLocalSig = 0x04034B50;
// Sizes of the fixed parts only; names, extra fields and comments follow them with lengths stored
// inside the record.
constexpr int64_t kEndRecordSize = 22;
constexpr int64_t kEnd64LocatorSize = 20;
constexpr int64_t kEnd64RecordSize = 56;
constexpr int64_t kCentralSize = 46;
constexpr int64_t kLocalSize = 30;
// The end record with the longest comment, and some room before it.
constexpr int64_t kEndSearchSize = 65686;
// Entries are counted and indexed with int32_t, so a larger directory could not be addressed.
constexpr int64_t kMaxEntries = 2147483647;

// The Get functions assemble little-endian values byte by byte, so neither the host's byte order
// nor the alignment of p matters. The caller guarantees that enough bytes follow p.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

String AsciiText(const std::string& s) { return String(s.begin(), s.end()); }

String Replaced(String s, char16_t from, char16_t to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

// Position errors: positions above 2^63 - 1.
int64_t CheckedPosition(uint64_t Pos) {
  constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
  // Stream positions are signed, so a larger value would turn negative in the cast below.
  if (Pos > kMax)
    throw EZipError(u"Position/offset " + AsciiText(std::to_string(Pos)) + u" is larger than maximum supported " +
                    AsciiText(std::to_string(kMax)) + u".");
  return int64_t(Pos);
}

// Names are UTF-8 when flag bit 11 says so, else taken byte for byte (the
// ASCII names of every archive we unpack read the same either way).
String DecodeName(const std::vector<uint8_t>& Bytes, uint16_t Flags) {
  std::string bytes(Bytes.begin(), Bytes.end());
  if (Flags & 0x0800) {
    String out;
    size_t i = 0;
    while (i < bytes.size()) {
      uint8_t c = uint8_t(bytes[i]);
      uint32_t cp = 0xFFFD;
      // The lead byte gives the sequence length, and 0 marks a byte that cannot start one.
      // Example: 0xC3 0xA9 has length 2, the lead contributes 0xC3 & 0x1F = 3, and (3 << 6) | 0x29
      // gives U+00E9. A sequence cut off by the end of the name leaves cp at U+FFFD.
      size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 1) {
        cp = c;
      } else if (n > 1 && i + n <= bytes.size()) {
        cp = c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
          uint8_t cc = uint8_t(bytes[i + k]);
          if ((cc & 0xC0) != 0x80) {
            cp = 0xFFFD;
            // Only the bytes accepted so far are skipped, so the byte that broke the sequence is
            // decoded again as a possible start.
            n = k;
            break;
          }
          cp = (cp << 6) | (cc & 0x3F);
        }
      }
      // Advances by at least one byte, otherwise an invalid lead byte would loop forever.
      i += n ? n : 1;
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which gives
      // 0xD83D and 0xDE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 + (cp >> 10)));
        out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(char16_t(cp));
      }
    }
    return out;
  }
  return String(Bytes.begin(), Bytes.end());
}

// Whether the name, joined to the output folder, would leave it: a leading
// separator, a drive, or a ".." component.
bool LeavesFolder(const String& Name) {
  if (Name.empty()) return false;
  if (Name[0] == u'/' || Name[0] == u'\\') return true;
  if (Name.size() >= 2 && Name[1] == u':') return true;
  size_t start = 0;
  while (start <= Name.size()) {
    size_t end = Name.find_first_of(u"/\\", start);
    if (end == String::npos) end = Name.size();
    if (Name.compare(start, end - start, u"..") == 0) return true;
    // Steps over the separator. After the last component start becomes size + 1, which ends the
    // loop.
    start = end + 1;
  }
  return false;
}

// The ZIP64 block (tag 1) of an extra field: it holds, in order, a 64-bit
// value for each of Values whose 32-bit field reads 0xFFFFFFFF (a value of
// 0 included, such as the first entry's header position).
void ReadZip64Extra(const std::vector<uint8_t>& Extra, std::initializer_list<uint64_t*> Values) {
  size_t i = 0;
  while (i + 4 <= Extra.size()) {
    uint16_t tag = Get16(&Extra[i]);
    uint16_t size = Get16(&Extra[i + 2]);
    size_t data = i + 4;
    // A block that claims more bytes than the field holds ends the search, and the values stay as
    // they were.
    if (data + size > Extra.size()) return;
    if (tag == 1) {
      size_t p = data;
      for (uint64_t* v : Values) {
        // Values that fitted their 32-bit field take no room in the block, so p must not move for
        // them. Example: with size and compressed size at 0xFFFFFFFF and a position of 100, the
        // block supplies 16 bytes and the position stays 100. The caller's order of Values must
        // therefore be the order of the format.
        if (*v != 0xFFFFFFFFu) continue;
        if (p + 8 > data + size) break;
        *v = Get64(&Extra[p]);
        p += 8;
      }
      return;
    }
    i = data + size;
  }
}

// Days from 1899-12-30 to the civil date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end of the year and makes the
  // month lengths regular. Example: 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0, and adding 25569 gives the result.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;  // 1970-01-01 is day 25569
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

TZipDateTime DosDateTimeToDateTime(uint16_t DosDate, uint16_t DosTime) {
  int year = 1980 + (DosDate >> 9);
  int month = std::max(1, (DosDate >> 5) & 0x0F);
  int day = std::max(1, DosDate & 0x1F);
  // Month 13-15 and day 29-31 of short months run on into the next ones.
  int64_t days = DaysFromCivil(year, 1, 1);
  // The two year starts cancel out, leaving the first day of the month. Month 13 of 2024 gives (13
  // - 1) / 12 = 1 and 12 % 12 + 1 = 1, so January 2025.
  days += DaysFromCivil(year + (month - 1) / 12, (month - 1) % 12 + 1, 1) - DaysFromCivil(year, 1, 1);
  days += day - 1;
  int hours = DosTime >> 11;
  int minutes = (DosTime >> 5) & 0x3F;
  int seconds = 2 * (DosTime & 0x1F);
  return double(days) + (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0;
}

// Mode is the 16-bit Unix mode, already shifted down from the upper half of the stored attributes.
// The top four bits select the file type, and 0x80 is the owner's write permission. Example:
// 0x81A4 (a regular file, 0644) gives just the archive attribute, and 0x8124 (0444) adds
// read-only.
uint32_t UnixModeToFileAttributes(const String& Name, uint32_t Mode) {
  uint32_t attr = os::FILE_ATTRIBUTE_ARCHIVE;
  if (!Name.empty() && Name[0] == u'.' && Name != u"." && Name != u"..") attr |= os::FILE_ATTRIBUTE_HIDDEN;
  switch (Mode & 0xF000) {
    // Pipes, character devices, block devices and sockets have no counterpart among the attributes
    // and are marked as system files.
    case 0x1000:
    case 0x2000:
    case 0x6000:
    case 0xC000: attr |= os::FILE_ATTRIBUTE_SYSTEM; break;
    case 0x4000: attr |= os::FILE_ATTRIBUTE_DIRECTORY; break;
    case 0xA000: attr |= os::FILE_ATTRIBUTE_REPARSE_POINT; break;
    default: break;
  }
  if ((Mode & 0x80) == 0) attr |= os::FILE_ATTRIBUTE_READONLY;
  return attr;
}

const uint32_t* ZipCrcTable() {
  // Built on the first call and kept for the life of the program; C++ makes this initialisation
  // happen once even with several threads.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // One step for each bit of the index, lowest bit first. Index 128 shifts down to 1 in seven
      // steps, and the eighth yields 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table.data();
}

// ---------------------------------------------------------------------------
// Entries

TZipFileEntry::TZipFileEntry() {
  // A new entry takes the current time.
  os::SYSTEMTIME now;
  os::GetLocalTime(&now);
  DateTime = double(DaysFromCivil(now.wYear, now.wMonth, now.wDay)) +
             (now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond) / 86400.0;
}

void TZipFileEntry::SetArchiveFileName(const String& Name) { ArchiveFileName = Replaced(Name, u'\\', u'/'); }

void TZipFileEntry::SetDiskFileName(const String& Name) { DiskFileName = Replaced(Name, u'\\', u'/'); }

String TZipFileEntry::EffectiveArchiveName() const { return ArchiveFileName.empty() ? DiskFileName : ArchiveFileName; }

// A trailing separator decides first, because it also works for entries that carry no attributes.
// After that, Attributes is read according to OS: as a Unix mode for the Unix and OSX hosts, as
// file attributes for the others.
bool TZipFileEntry::IsFolder() const {
  if (!DiskFileName.empty() && (DiskFileName.back() == u'/' || DiskFileName.back() == u'\\')) return true;
  if (Attributes == 0) return false;
  if (OS == kZipHostUnix || OS == kZipHostOSX) return (Attributes & 0xF000) == 0x4000;
  return (Attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool TZipFileEntry::IsSymbolicLink() const {
  if (Attributes == 0) return false;
  if (OS == kZipHostUnix || OS == kZipHostOSX) return (Attributes & 0xF000) == 0xA000;
  return (Attributes & os::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void TZipFileEntry::Assign(const TZipFileEntry* Source) {
  ArchiveFileName = Source->ArchiveFileName;
  DiskFileName = Source->DiskFileName;
  Size = Source->Size;
  DateTime = Source->DateTime;
  OS = Source->OS;
  Attributes = Source->Attributes;
}

void TFullZipFileEntry::Assign(const TZipFileEntry* Source) {
  TZipFileEntry::Assign(Source);
  // A plain entry as Source has none of these fields, and the ones here then keep their previous
  // values.
  if (auto* full = dynamic_cast<const TFullZipFileEntry*>(Source)) {
    CompressedSize = full->CompressedSize;
    CRC32 = full->CRC32;
    BitFlags = full->BitFlags;
    CompressMethod = full->CompressMethod;
    HeaderPos = full->HeaderPos;
  }
}

// ---------------------------------------------------------------------------
// Decompressors

void TDeCompressor::UpdateCrc(const uint8_t* Bytes, size_t Count) {
  // Continues from FCrc, so a block may be fed in pieces of any size as long as their order is
  // kept. FCrc holds the running value before the final inversion, which Crc32 applies.
  const uint32_t* table = ZipCrcTable();
  uint32_t crc = FCrc;
  for (size_t i = 0; i < Count; ++i) crc = (crc >> 8) ^ table[(crc ^ Bytes[i]) & 0xFF];
  FCrc = crc;
}

// Reads at most Count bytes from InStream, so the input cannot run into the next entry. The loop
// ends when zlib reports the end of the DEFLATE stream, not when Count is used up; running out of
// input before that is an error.
void TInflater::Inflate(int64_t Count) {
  const size_t size = size_t(std::max(BufferSize, 1024));
  std::vector<uint8_t> in(size), out(size);
  z_stream z{};
  // Negative window bits tell zlib to expect raw DEFLATE, without a zlib or gzip header.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EZipError(u"Cannot initialise the inflater.");
  int64_t remaining = Count;
  int64_t written = 0;
  const int32_t step = ProgressStep > 0 ? ProgressStep : 1;
  int64_t nextReport = 0;
  if (OnEntryPercent) {
    OnEntryPercent(Sender, 0);
    nextReport = ArchiveSize > 0 ? ArchiveSize * step / 100 : 0;
  }
  try {
    int r = Z_OK;
    while (r != Z_STREAM_END) {
      if (z.avail_in == 0) {
        int32_t want = int32_t(std::min<int64_t>(remaining, int64_t(size)));
        // Having nothing left to read is not an error yet, since zlib may still hold output that
        // did not fit the last buffer.
        int32_t got = want > 0 ? InStream->Read(in.data(), want) : 0;
        if (got < 0) got = 0;
        remaining -= got;
        z.next_in = in.data();
        z.avail_in = uInt(got);
      }
      z.next_out = out.data();
      z.avail_out = uInt(size);
      r = inflate(&z, Z_NO_FLUSH);
      size_t produced = size - z.avail_out;
      // No progress with no input left: the data ends early or is damaged.
      if (r == Z_BUF_ERROR && produced == 0 && z.avail_in == 0) r = Z_DATA_ERROR;
      // Z_BUF_ERROR just means that zlib could not go on with the buffers it had, so the loop
      // continues with fresh ones.
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) throw EZipError(u"Corrupt ZIP data.");
      if (produced > 0) {
        UpdateCrc(out.data(), produced);
        if (OutStream->Write(out.data(), int32_t(produced)) != int32_t(produced))
          throw EZipError(u"Cannot write unpacked data.");
        written += int64_t(produced);
        if (OnEntryPercent && ArchiveSize > 0 && written >= nextReport) {
          // The output can be larger than the archive, hence the limit: 30000 bytes written from
          // an archive of 20000 would be 150 per cent and is reported as 100.
          OnEntryPercent(Sender, int32_t(std::min<int64_t>(written * 100 / ArchiveSize, 100)));
          // At least one byte ahead, since the step rounds to 0 in an archive under 100 bytes with
          // a step of 1.
          nextReport = written + std::max<int64_t>(ArchiveSize * step / 100, 1);
        }
      }
    }
  } catch (...) {
    // z_stream has no destructor, so zlib's memory must be released on this path too, including
    // when a stream or an event handler throws.
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  if (OnEntryPercent) OnEntryPercent(Sender, 100);
}

// ---------------------------------------------------------------------------
// TUnZipper

TUnZipper::TUnZipper() : Files(New<TStringList>().Detach()), Entries(New<TFullZipFileEntries>().Detach()) {
  Files->SetSorted(true);
}

TUnZipper::~TUnZipper() {
  // Null unless a caller that drives the steps itself left the archive open; OnCloseArchive is not
  // called from here.
  delete FArchive;
  FreeAndNil(Files);
  FreeAndNil(Entries);
}

void TUnZipper::SetArchiveName(const String& Name) {
  // FUnzipping is set by ExtractAll for the length of its run, so event handlers cannot change the
  // names under it.
  if (FUnzipping) throw EZipError(u"Changing output file name is not allowed while (un)zipping.");
  FArchiveName = Name;
}

void TUnZipper::SetOutputFolder(const String& Folder) {
  if (FUnzipping) throw EZipError(u"Changing output file name is not allowed while (un)zipping.");
  FOutputFolder = Folder;
}

// Empties the selection along with the entries read, so a following ExtractAll unpacks everything
// unless Files is filled again.
void TUnZipper::Clear() {
  Files->Clear();
  Entries->Clear();
}

void TUnZipper::RaiseCorrupt() { throw EZipError(u"Corrupt ZIP file " + FArchiveName + u"."); }

// Read may return fewer bytes than asked for, so it is repeated until Count is reached; a return
// of 0 or less before that counts as corruption. The pieces of 1 MiB keep each request within
// int32_t. A Count of 0 touches neither the buffer nor the stream.
void TUnZipper::ReadExact(void* Buffer, int64_t Count) {
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    int32_t want = int32_t(std::min<int64_t>(Count, 1 << 20));
    int32_t got = FArchive->Read(p, want);
    if (got <= 0) RaiseCorrupt();
    p += got;
    Count -= got;
  }
}

// The position right at the end of the stream is accepted; a ReadExact of at least one byte there
// then fails.
void TUnZipper::SeekTo(int64_t Pos) {
  if (Pos < 0 || Pos > FArchive->GetSize() || FArchive->Seek(Pos, 0) != Pos) RaiseCorrupt();
}

void TUnZipper::OpenArchive() {
  TLibraryStream* stream = nullptr;
  if (OnOpenArchive) stream = OnOpenArchive(this, FArchiveName, kZipOpenRead);
  // A handler that returns null leaves the opening to the file system. The stream belongs to this
  // object in either case.
  if (!stream) {
    Ref<TStream> file = OpenReadFileStream(FArchiveName);
    if (!file) throw EZipError(u"Cannot open ZIP file " + FArchiveName + u".");
    stream = TLibraryStreamAdapter::Create(file).release();
  }
  FArchive = stream;
}

void TUnZipper::CloseArchive() {
  // The handler gets FArchive by reference. If it frees the stream itself it must set it to null,
  // because whatever is left there is deleted next.
  if (OnCloseArchive) OnCloseArchive(this, FArchive);
  delete FArchive;
  FArchive = nullptr;
}

// Takes the values of the classic end record first and replaces them when a ZIP64 locator stands
// directly before it.
void TUnZipper::FindEndRecords(int64_t& CdOffset, int64_t& EntryCount, uint32_t& Disk, uint32_t& CdDisk) {
  const int64_t fileSize = FArchive->GetSize();
  const int64_t tailSize = std::min(fileSize, kEndSearchSize);
  if (tailSize < kEndRecordSize) RaiseCorrupt();
  std::vector<uint8_t> tail(static_cast<size_t>(tailSize));
  SeekTo(fileSize - tailSize);
  ReadExact(tail.data(), tailSize);
  int64_t found = -1;
  for (int64_t p = tailSize - kEndRecordSize; p >= 0; --p) {
    const uint8_t* r = &tail[size_t(p)];
    // Searches backwards and accepts a signature only if the record's comment ends exactly at the
    // end of the file, which rules out most chance matches inside a comment or data. Without a
    // comment the first position tried already fits: p + 22 + 0 == tailSize.
    if (Get32(r) == kEndSig && p + kEndRecordSize + Get16(r + 20) == tailSize) {
      found = p;
      break;
    }
  }
  if (found < 0) RaiseCorrupt();
  const uint8_t* end = &tail[size_t(found)];
  Disk = Get16(end + 4);
  CdDisk = Get16(end + 6);
  EntryCount = Get16(end + 10);
  CdOffset = Get32(end + 16);
  const int64_t endPos = fileSize - tailSize + found;
  // Too little room before the end record for a locator, so the classic values stand.
  if (endPos < kEnd64LocatorSize) return;
  uint8_t locator[kEnd64LocatorSize];
  SeekTo(endPos - kEnd64LocatorSize);
  ReadExact(locator, kEnd64LocatorSize);
  if (Get32(locator) != kEnd64LocatorSig) return;
  int64_t recordPos = CheckedPosition(Get64(locator + 8));
  uint8_t record[kEnd64RecordSize];
  SeekTo(recordPos);
  ReadExact(record, kEnd64RecordSize);
  if (Get32(record) != kEnd64Sig) RaiseCorrupt();
  Disk = Get32(record + 16);
  CdDisk = Get32(record + 20);
  uint64_t total = Get64(record + 32);
  if (total > uint64_t(kMaxEntries))
    throw EZipError(u"Encountered " + AsciiText(std::to_string(total)) + u" file entries; maximum supported is " +
                    AsciiText(std::to_string(kMaxEntries)) + u".");
  EntryCount = int64_t(total);
  int64_t offset = CheckedPosition(Get64(record + 48));
  // An offset of 0 keeps the one from the classic record.
  if (offset != 0) CdOffset = offset;
}

void TUnZipper::ReadCentralDirectory() {
  int64_t cdOffset = 0, count = 0;
  uint32_t disk = 0, cdDisk = 0;
  FindEndRecords(cdOffset, count, disk, cdDisk);
  if (disk != cdDisk) throw EZipError(u"A central directory split over multiple disks is unsupported.");
  SeekTo(cdOffset);
  Entries->Clear();
  std::vector<uint8_t> name, extra;
  // The count comes from the archive and nothing is reserved for it in advance; if it is too high,
  // reading the next record fails.
  for (int64_t i = 0; i < count; ++i) {
    uint8_t h[kCentralSize];
    ReadExact(h, kCentralSize);
    if (Get32(h) != kCentralSig) RaiseCorrupt();
    uint16_t nameLen = Get16(h + 28), extraLen = Get16(h + 30), commentLen = Get16(h + 32);
    name.resize(nameLen);
    extra.resize(extraLen);
    ReadExact(name.data(), nameLen);
    ReadExact(extra.data(), extraLen);
    if (commentLen) SeekTo(FArchive->GetPosition() + commentLen);
    TFullZipFileEntry* e = Entries->Add();
    // The high byte of "version made by" is the host system: 0x0314 gives 3, Unix. It decides how
    // Attributes is read everywhere else.
    e->OS = uint8_t(Get16(h + 4) >> 8);
    e->BitFlags = Get16(h + 8);
    e->CompressMethod = Get16(h + 10);
    e->DateTime = DosDateTimeToDateTime(Get16(h + 14), Get16(h + 12));
    e->CRC32 = Get32(h + 16);
    uint64_t compressed = Get32(h + 20), size = Get32(h + 24), pos = Get32(h + 42);
    // The ZIP64 block stores the uncompressed size before the compressed one, although the 32-bit
    // fields of the header stand the other way round.
    ReadZip64Extra(extra, {&size, &compressed, &pos});
    e->CompressedSize = CheckedPosition(compressed);
    e->Size = CheckedPosition(size);
    e->HeaderPos = CheckedPosition(pos);
    uint32_t attr = Get32(h + 38);
    // Unix hosts keep the mode in the upper half: 0x81A40000 becomes 0x81A4, the form that
    // IsFolder, IsSymbolicLink and UnixModeToFileAttributes test.
    if (e->OS == kZipHostUnix || e->OS == kZipHostOSX) attr >>= 16;
    e->Attributes = attr;
    String n = DecodeName(name, e->BitFlags);
    e->SetArchiveFileName(n);
    e->SetDiskFileName(n);
  }
}

// Needs HeaderPos from the directory and leaves FArchive at the first byte of the entry's data,
// where UnpackData begins. Flags, method, time and names are replaced outright by the local ones;
// CRC and sizes are replaced only when they are not 0.
void TUnZipper::ReadLocalHeader(TFullZipFileEntry* Entry) {
  SeekTo(Entry->HeaderPos);
  uint8_t h[kLocalSize];
  ReadExact(h, kLocalSize);
  if (Get32(h) != kLocalSig) RaiseCorrupt();
  uint16_t nameLen = Get16(h + 26), extraLen = Get16(h + 28);
  std::vector<uint8_t> name(nameLen), extra(extraLen);
  ReadExact(name.data(), nameLen);
  ReadExact(extra.data(), extraLen);
  Entry->BitFlags = Get16(h + 6);
  Entry->CompressMethod = Get16(h + 8);
  Entry->DateTime = DosDateTimeToDateTime(Get16(h + 12), Get16(h + 10));
  uint32_t crc = Get32(h + 14);
  if (crc != 0) Entry->CRC32 = crc;
  uint64_t compressed = Get32(h + 18), size = Get32(h + 22);
  ReadZip64Extra(extra, {&size, &compressed});
  // Sizes written after the data (flag bit 3) are 0 here: the directory's stay.
  if (compressed != 0) Entry->CompressedSize = CheckedPosition(compressed);
  if (size != 0) Entry->Size = CheckedPosition(size);
  // From here on the local name counts, so checks on the name must come after this method.
  String n = DecodeName(name, Entry->BitFlags);
  Entry->SetArchiveFileName(n);
  Entry->SetDiskFileName(n);
}

// The saving in per cent of the unpacked size, negative when packing made the data larger: 100 to
// 25 gives 75, and 50 to 60 gives -20. An empty side gives 0, which also avoids a division by
// zero.
double TUnZipper::EntryRatio(int64_t Uncompressed, int64_t Compressed) {
  if (Uncompressed == 0 || Compressed == 0) return 0;
  if (Uncompressed >= Compressed) return double(Uncompressed - Compressed) * 100 / double(Uncompressed);
  return -(double(Compressed - Uncompressed) * 100 / double(Uncompressed));
}

void TUnZipper::ReportEntryEnd(const TFullZipFileEntry* Entry) {
  if (OnEntryEnd) OnEntryEnd(this, EntryRatio(Entry->Size, Entry->CompressedSize));
}

// Tries three sources in order: OnCreateEntryStream, OnCreateEntryFile, then a file of our own.
// Folders are created only when the first supplied no stream. OnOpenEntryStream comes last and
// sees the stream that will be written.
void TUnZipper::OpenEntryOutput(TFullZipFileEntry* Entry, const String& OutName, TLibraryStream*& Out) {
  Out = nullptr;
  if (OnCreateEntryStream) OnCreateEntryStream(this, Out, Entry);
  if (!Out) {
    String folder = ExtractFilePath(OutName, false);
    if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder))
      throw EZipError(u"Cannot create folder " + folder + u".");
    if (OnCreateEntryFile) Out = OnCreateEntryFile(this, OutName, kZipCreate);
    if (!Out) {
      Ref<TStream> file = OpenWriteFileStream(OutName, true);
      if (!file) throw EZipError(u"Cannot create file " + OutName + u".");
      Out = TLibraryStreamAdapter::Create(file).release();
    }
  }
  if (OnOpenEntryStream) OnOpenEntryStream(this, Out, Entry);
}

void TUnZipper::CloseEntryOutput(TFullZipFileEntry* Entry, TLibraryStream*& Out) {
  // With a handler the stream passes to it, and it is the handler's to free; otherwise it is
  // deleted here, which closes the file.
  if (OnEntryStreamDone)
    OnEntryStreamDone(this, Out, Entry);
  else
    delete Out;
  Out = nullptr;
  ReportEntryEnd(Entry);
}

// Expects FArchive at the start of the data, as ReadLocalHeader leaves it, and Entry with the
// sizes and CRC already merged.
void TUnZipper::UnpackData(TFullZipFileEntry* Entry, TLibraryStream* Out) {
  switch (Entry->CompressMethod) {
    case 0: {
      std::vector<uint8_t> buffer(size_t(std::max(BufferSize, 1024)));
      int64_t remaining = Entry->CompressedSize;
      while (remaining > 0) {
        int32_t want = int32_t(std::min<int64_t>(remaining, int64_t(buffer.size())));
        ReadExact(buffer.data(), want);
        if (Out->Write(buffer.data(), want) != want) throw EZipError(u"Cannot write unpacked data.");
        remaining -= want;
      }
      break;
    }
    case 8: {
      TInflater inflater(FArchive, Out, BufferSize);
      inflater.Sender = this;
      inflater.OnEntryPercent = OnEntryPercent;
      inflater.ArchiveSize = FArchive->GetSize();
      inflater.Inflate(Entry->CompressedSize);
      // The checksum is complete only after the last block, so by the time a mismatch is raised
      // the data has already gone to Out.
      if (inflater.Crc32() != Entry->CRC32)
        throw EZipError(u"Invalid CRC checksum while unzipping " + Entry->ArchiveFileName + u".");
      break;
    }
    default:
      throw EZipError(u"Unsupported compression format " + AsciiText(std::to_string(Entry->CompressMethod)));
  }
}

void TUnZipper::SetFileDetails(TFullZipFileEntry* Entry, const String& OutName) {
  // The DOS time is local time: its UTC instant, found through the local
  // offset at (about) that instant.
  constexpr double kDaysTo1601 = 109205.0;  // 1601-01-01 to 1899-12-30
  // FILETIME counts units of 100 ns from 1601. Rounding to whole seconds first removes the error
  // of the day fraction. Example: DateTime 25569 (1970-01-01) gives 134774 days, or 11644473600
  // seconds.
  int64_t local = int64_t(std::llround((Entry->DateTime + kDaysTo1601) * 86400.0)) * 10000000;
  if (local > 0) {
    int64_t utc = local;
    // The first pass takes the offset at the local time as if it were UTC, the second at the
    // corrected instant. With an offset of two hours, local 12:00 becomes 10:00, and the second
    // pass confirms it.
    for (int i = 0; i < 2; ++i) {
      os::FILETIME probe{os::DWORD(uint64_t(utc)), os::DWORD(uint64_t(utc) >> 32)}, shifted{};
      if (!os::FileTimeToLocalFileTime(&probe, &shifted)) break;
      int64_t offset = int64_t(uint64_t(shifted.dwLowDateTime) | uint64_t(shifted.dwHighDateTime) << 32) - utc;
      utc = local - offset;
    }
    os::FILETIME ft{os::DWORD(uint64_t(utc)), os::DWORD(uint64_t(utc) >> 32)};
    // Windows opens a folder only with the backup flag. The time is set before the attributes
    // because a read-only file could no longer be opened for writing. If opening fails, the time
    // is left as it is.
    int64_t h = FileAPI->CreateFile(OutName, os::GENERIC_WRITE, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                                    os::OPEN_EXISTING, nullptr, os::FILE_FLAG_BACKUP_SEMANTICS, kInvalidHandle);
    if (h != kInvalidHandle) {
      os::SetFileTime(reinterpret_cast<os::HANDLE>(intptr_t(h)), nullptr, nullptr, &ft);
      FileAPI->CloseHandle(h);
    }
  }
  if (Entry->Attributes == 0) return;
  uint32_t attr;
  switch (Entry->OS) {
    case kZipHostFAT:
    case kZipHostHPFS:
    case kZipHostNTFS:
    case kZipHostVFAT: attr = Entry->Attributes; break;
    case kZipHostUnix:
    case kZipHostOSX: attr = UnixModeToFileAttributes(ExtractFileName(OutName), Entry->Attributes); break;
    // For other hosts the meaning of the stored attributes is not known here, so the file keeps
    // those it was created with.
    default: return;
  }
  // A read-only folder still takes new files where the attribute comes
  // from; here it would refuse the entries unpacked into it.
  if (Entry->IsFolder()) attr &= ~uint32_t(os::FILE_ATTRIBUTE_READONLY);
  FileAPI->SetFileAttributes(OutName, attr);
}

// Reads the local header first, because the flags and the name tested below come from it. The
// refusals all come before any output is opened or any folder is created.
void TUnZipper::ExtractEntry(TFullZipFileEntry* Entry) {
  ReadLocalHeader(Entry);
  const String& name = Entry->ArchiveFileName;
  if (Entry->BitFlags & 1) throw EZipError(u"Cannot unzip item \"" + name + u"\" : encryption is not supported.");
  if (Entry->BitFlags & 0x20) throw EZipError(u"Cannot unzip item \"" + name + u"\" : Patch sets are not supported.");
  if (LeavesFolder(name)) throw EZipError(u"Cannot unzip item \"" + name + u"\" : path leaves the output folder.");
  String outName = name;
  if (!OnCreateEntryStream && !FOutputFolder.empty()) outName = IncludeTrailingBackslash(FOutputFolder) + name;
  TLibraryStream* out = nullptr;
  if (OnCreateEntryStream) {
    OpenEntryOutput(Entry, outName, out);
    try {
      // Folders and symbolic links still get their stream opened and closed, but no data is
      // written to it.
      if (!Entry->IsSymbolicLink() && !Entry->IsFolder()) UnpackData(Entry, out);
    } catch (...) {
      // The handler gets its stream back after a failure too, and OnEntryEnd is still called. On
      // the file path below, a failure just deletes the stream.
      CloseEntryOutput(Entry, out);
      throw;
    }
    CloseEntryOutput(Entry, out);
    return;
  }
  if (Entry->IsFolder()) {
    if (!ForceDirectories(ExcludeTrailingBackslash(outName)))
      throw EZipError(u"Cannot create folder " + outName + u".");
  } else {
    OpenEntryOutput(Entry, outName, out);
    try {
      UnpackData(Entry, out);
    } catch (...) {
      delete out;
      throw;
    }
    CloseEntryOutput(Entry, out);
  }
  // Runs after the output is closed, since later writes would change the file time again. The
  // trailing separator of a folder name is removed first.
  SetFileDetails(Entry, ExcludeTrailingBackslash(outName));
}

// The inner handler closes the archive and the outer one clears FUnzipping, so a failed opening
// also leaves the object ready for another run. The first entry that fails ends the run, and files
// already unpacked stay.
void TUnZipper::ExtractAll() {
  FUnzipping = true;
  try {
    OpenArchive();
    try {
      ReadCentralDirectory();
      for (int32_t i = 0; i < Entries->Count(); ++i) {
        TFullZipFileEntry* e = Entries->Get(i);
        int32_t index;
        // Compares the directory's name, in which '\' has become '/', so the names in Files must
        // be written with '/'.
        if (Files->GetCount() == 0 || Files->Find(e->ArchiveFileName, index)) ExtractEntry(e);
      }
    } catch (...) {
      CloseArchive();
      throw;
    }
    CloseArchive();
  } catch (...) {
    FUnzipping = false;
    throw;
  }
  FUnzipping = false;
}
