/*
 * Builds a ZIP archive in memory, entry by entry: each local header and its data go to the output
 * while the matching central directory record collects in a second buffer, which is appended once
 * the entries are done. Offsets are the output's size at the moment a part begins, so the order of
 * the appends matters. Overrides given by the caller replace computed values as they are, which
 * allows deliberately inconsistent archives.
 */
#include "tools/showwriter/swZip.h"

#include <zlib.h>

#include <stdexcept>

namespace showwriter {

Bytes RawDeflate(const uint8_t* Data, size_t Size, int Level) {
  z_stream z{};
  // Negative window bits select raw DEFLATE, without the zlib header and trailer, which ZIP does
  // not use.
  if (deflateInit2(&z, Level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound covers the worst case, so a single deflate call with Z_FINISH can end the stream;
  // the buffer is cut to total_out afterwards.
  Bytes out(deflateBound(&z, uLong(Size)) + 16);
  z.next_in = const_cast<Bytef*>(Data);
  z.avail_in = uInt(Size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

Bytes RawDeflate(const std::string& Data) {
  return RawDeflate(reinterpret_cast<const uint8_t*>(Data.data()), Data.size());
}

uint32_t ZipCrc32(const std::string& Data) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(Data.data()), uInt(Data.size())));
}

namespace {

void Put64(Bytes& out, uint64_t v) { PutInt64(out, int64_t(v)); }

// The fields a local header and a central directory entry share, from the
// version needed to the uncompressed size.
void PutEntryFields(Bytes& out, const ZipEntry& e, uint32_t Crc, uint32_t CompressedSize, uint32_t Size) {
  Put16(out, e.Zip64 ? 45 : 20);
  Put16(out, e.Flags);
  Put16(out, e.Method);
  Put16(out, e.DosTime);
  Put16(out, e.DosDate);
  Put32(out, Crc);
  Put32(out, CompressedSize);
  Put32(out, Size);
}

}  // namespace

Bytes WriteZip(const ZipArchive& Archive) {
  Bytes out, central;
  for (const ZipEntry& e : Archive.Entries) {
    Bytes data = e.Method == 8 ? RawDeflate(e.Data) : Bytes(e.Data.begin(), e.Data.end());
    uint32_t crc = e.Crc ? *e.Crc : ZipCrc32(e.Data);
    uint32_t localCrc = e.LocalCrc ? *e.LocalCrc : crc;
    uint64_t offset = out.size();
    uint32_t size32 = e.Zip64 ? 0xFFFFFFFFu : uint32_t(e.Data.size());
    uint32_t csize32 = e.Zip64 ? 0xFFFFFFFFu : uint32_t(data.size());

    Put32(out, 0x04034B50);
    PutEntryFields(out, e, localCrc, csize32, size32);
    Put16(out, uint32_t(e.Name.size()));
    // An id of 2 bytes, a length of 2 and two 8-byte sizes make 20; the central record adds the
    // 8-byte header offset, which makes 28.
    Put16(out, e.Zip64 ? 20 : 0);
    PutText(out, e.Name);
    if (e.Zip64) {
      Put16(out, 1);
      Put16(out, 16);
      Put64(out, e.Data.size());
      Put64(out, data.size());
    }
    out.insert(out.end(), data.begin(), data.end());

    Put32(central, 0x02014B50);
    Put16(central, uint32_t(e.Host) << 8 | 63);
    PutEntryFields(central, e, crc, csize32, size32);
    Put16(central, uint32_t(e.Name.size()));
    Put16(central, e.Zip64 ? 28 : 0);
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, e.ExternalAttributes);
    Put32(central, e.Zip64 ? 0xFFFFFFFFu : uint32_t(offset));
    PutText(central, e.Name);
    if (e.Zip64) {
      Put16(central, 1);
      Put16(central, 24);
      Put64(central, e.Data.size());
      Put64(central, data.size());
      Put64(central, offset);
    }
  }
  uint64_t cdOffset = out.size();
  out.insert(out.end(), central.begin(), central.end());
  uint64_t count = Archive.Entries.size();
  if (Archive.Zip64End) {
    uint64_t recordPos = out.size();
    Put32(out, 0x06064B50);
    // The record's size leaves out its signature and this field itself: 2 + 2 + 4 + 4 + 4 x 8 =
    // 44.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, central.size());
    Put64(out, cdOffset);
    Put32(out, 0x07064B50);
    Put32(out, 0);
    Put64(out, recordPos);
    Put32(out, 1);
  }
  Put32(out, 0x06054B50);
  Put16(out, Archive.DiskNumber ? *Archive.DiskNumber : 0);
  Put16(out, 0);
  // 0xFFFF here and 0xFFFFFFFF in the offset send a reader to the ZIP64 record for the real
  // values; the directory size between them is written as it is either way.
  Put16(out, Archive.Zip64End ? 0xFFFF : uint32_t(count));
  Put16(out, Archive.Zip64End ? 0xFFFF : uint32_t(count));
  Put32(out, uint32_t(central.size()));
  // An explicit offset wins even over the ZIP64 marker.
  Put32(out, Archive.DirectoryOffset ? *Archive.DirectoryOffset
                                     : Archive.Zip64End ? 0xFFFFFFFFu : uint32_t(cdOffset));
  Put16(out, uint32_t(Archive.Comment.size()));
  PutText(out, Archive.Comment);
  PutText(out, Archive.Trailing);
  return out;
}

}  // namespace showwriter
