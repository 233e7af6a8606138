#include "showdata/container/kvGlmUnpack.h"

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <string>

#include "foundation/ini/kvIniParser2.h"
#include "foundation/streams/kvStreamUtils.h"
#include "foundation/streams/kxZLib.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "platform/files/osFiles.h"
#include "showdata/container/kvGlmContainerKey.h"

namespace {
std::atomic<int32_t> ShowTextLines{kMaxShowTextLines};
}  // namespace

int32_t MaxShowTextLines() { return ShowTextLines.load(); }

int32_t SetMaxShowTextLines(int32_t Lines) {
  return ShowTextLines.exchange(Lines > 0 ? Lines : kMaxShowTextLines);
}

String NormalizeItemName(const String& Name) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  String r;
  r.reserve(Name.size());
  for (char16_t c : Name) {
    if (c == u'[') {
      r += u'<';
    } else if (c == u']') {
      r += u'>';
    } else if (c < 32) {
      r += u'#';
      r += kHex[c >> 4];
      r += kHex[c & 15];
    } else {
      r += c;
    }
  }
  return r;
}

TIniSection* TUnpackStruc::FindItemSection(const String& Name) {
  if (!Ini) return nullptr;
  const String key = NormalizeItemName(Name);
  // An empty name would answer the document itself.
  if (key.empty()) return nullptr;
  return Ini->FindSection(key);
}

// Inflating ----------------------------------------------------------------------

namespace {

// An inflated item: its memory is charged to the picture budget while it
// lives (items are mostly pictures, and a picture's file inflated whole can
// be far larger than its pixels).
class TInflatedItemStream : public TMemoryStream {
  KV_CLASS(TInflatedItemStream)
  TPictureCharge Charge;  // the stream's capacity

 protected:
  void Dispose() override {
    TMemoryStream::Dispose();
    Charge.Release();
  }
};

}  // namespace

Ref<TMemoryStream> InflateWhole(TStream* Source, int64_t Limit) {
  Limit = std::min(Limit, kMaxMemoryStreamSize);
  Ref<TInflatedItemStream> out = New<TInflatedItemStream>();
  z_stream z;
  std::memset(&z, 0, sizeof(z));
  ZCheck(inflateInit2(&z, -15));
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  constexpr int32_t kChunk = 65536;
  TByteDynArray in(kChunk), buf(kChunk);
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const int32_t n = Source->ReadData(TWriteBuffer(in.data(), in.size()), kChunk);
      // The data ends before its last block.
      if (n <= 0) ZCheck(Z_BUF_ERROR);
      z.next_in = in.data();
      z.avail_in = uInt(n);
    }
    z.next_out = buf.data();
    z.avail_out = uInt(kChunk);
    r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_NEED_DICT) r = Z_DATA_ERROR;
    if (r == Z_BUF_ERROR) r = Z_OK;  // no progress this round: more input follows
    ZCheck(r);
    const int32_t produced = kChunk - int32_t(z.avail_out);
    if (produced > 0) {
      if (out->GetSize() + produced >= Limit) throw EStreamError(std::string_view("Inflated item too large"));
      // The growth is charged as it is made (refused past the budget in a
      // strict scope, the stream going with it).
      out->WriteData(TReadBuffer(buf.data(), size_t(produced)), produced);
      out->Charge.Force(int64_t(out->Capacity()) - out->Charge.Bytes());
    }
  }
  out->SetPosition(0);
  return out;
}

Ref<TStream> OpenItemStream(TStream* Source, int64_t Position, int64_t Size, int32_t Method, bool OwnsSource,
                            const TByteString& Key) {
  if (!Source) return nullptr;
  Ref<TPartialStream> window = TPartialStream::Create(Source, Position, Size, OwnsSource);
  switch (Method) {
    case 1: {
      window->SetPosition(0);
      return InflateWhole(window.Get(), kMaxMemoryStreamSize);
    }
    case 2:
      return TCryptStream::Create(window.Get(), true, Key);
    default:
      return window;
  }
}

// The reader ---------------------------------------------------------------------

Ref<TGlmUnpack> TGlmUnpack::Create(const String& FileName) {
  Ref<TGlmUnpack> u = New<TGlmUnpack>();
  u->FileName = FileName;
  u->ContainerKey = TByteString(::ContainerKey);
  u->Stream = OpenFileStreamRead(FileName);
  if (!u->Stream) {
    // A file there that may not be read (or in a folder that may not be
    // read) says so and why; only a missing one is "not found".
    const String Reason = os::ReadFailureReason(FileName);
    u->ErrorText = Reason.empty() ? String(kShowFileNotFound) : kShowFileUnreadable + (u" (" + Reason + u")");
    return u;
  }
  bool ok = false;
  try {
    ok = u->ReadIndex();
  } catch (...) {
    // A trailer pointing outside the file, an index that does not inflate or
    // a short read: the container is damaged.
    u->ErrorText = kShowFileDamaged;
    u->ErrorFound = u"the index at its end cannot be read";
    try {
      throw;
    } catch (const Exception& E) {
      if (!E.Message().empty()) u->ErrorFound += u": " + E.Message();
    } catch (...) {
    }
    ok = false;
  }
  if (!ok) u->Close();
  return u;
}

bool TGlmUnpack::FindContainerEnd(int64_t& Start) {
  const int64_t size = Stream->GetSize();
  auto markerAt = [&](int64_t pos) {
    char m[4];
    Stream->SetPosition(pos);
    if (Stream->ReadData(TWriteBuffer(reinterpret_cast<uint8_t*>(m), 4), 4) != 4) return false;
    return std::memcmp(m, kContainerMarker, 4) == 0;
  };
  if (size < 4) return false;
  if (markerAt(size - 4)) {
    ContainerEnd = size;
    Start = 0;
    return true;
  }
  if (size < 12) return false;
  if (markerAt(size - 12)) {
    ContainerEnd = size - 8;
    Stream->SetPosition(size - 8);
    const int64_t length = Stream->ReadInt64();
    // A length outside the file leaves the index position outside it too.
    if (length < 0 || length > ContainerEnd) throw EStreamError(std::string_view("its length points outside the file"));
    Start = ContainerEnd - length;
    return true;
  }
  return false;
}

bool TGlmUnpack::ReadIndex() {
  // 1.
  if (!Stream) return false;
  int64_t start = 0;
  if (!FindContainerEnd(start)) return false;
  FileSize = Stream->GetSize();
  // 2.
  if (ContainerEnd < 12) throw EStreamError(std::string_view("the file is shorter than its end"));
  Stream->SetPosition(ContainerEnd - 12);
  const int64_t offset = Stream->ReadInt64();
  if (offset < 0 || offset > ContainerEnd - 12 - start)
    throw EStreamError(std::string_view("its place points outside the file"));
  const int64_t p = start + offset;
  // 3. The window raises when it does not fit; the text stops at the show
  // texts' ceilings (a longer one is damaged).
  Ref<TPartialStream> window = TPartialStream::Create(Stream.Get(), p, (ContainerEnd - 12) - p, false);
  window->SetPosition(0);
  Ref<TMemoryStream> text = InflateWhole(window.Get(), kMaxShowTextSize + 1);
  window = nullptr;
  Index = New<TUnpackStruc>();
  Index->Ini = TIniFile::Create();
  bool tooManyLines = false;
  Index->Ini->LoadFromStream(text.Get(), MaxShowTextLines(), &tooManyLines);
  text = nullptr;
  if (tooManyLines) throw EStreamError(std::string_view("it has more lines than a show may hold"));
  // 4.
  TIniSection* protection = Index->Ini->FindSection(u"$protection$");
  TIniItem* strucpos = ::FindItem(protection, u"strucpos");
  if (strucpos && strucpos->Value.View() != std::to_string(p)) {
    constexpr int64_t kNotANumber = INT64_MIN;
    const int64_t s = ByteStrToInt64Def(strucpos->Value, kNotANumber);
    if (s == kNotANumber || s > p) {
      ErrorText = kShowFileDamaged;
      ErrorFound = u"the index's own record of its place is wrong";
      return false;
    }
    ItemBase = p - s;
  }
  // 5.
  Version = GetString(::FindItem(protection, u"glmversion"));
  return true;
}

bool TGlmUnpack::FindItem(const String& Name, int64_t& Position, int64_t& Size, int32_t& Method) {
  if (!IsValid() || !Index) return false;
  TIniSection* section = Index->FindItemSection(Name);
  if (!section) return false;
  TIniItem* ps = ::FindItem(section, u"_ps");
  TIniItem* sz = ::FindItem(section, u"_sz");
  Position = GetInt64(ps, 0) + ItemBase;
  Size = GetInt64(sz, 0);
  Method = GetInteger(::FindItem(section, u"_pm"), 0);
  return ps && sz;
}

Ref<TStream> TGlmUnpack::OpenItem(int64_t Position, int64_t Size, int32_t Method) {
  return OpenItemStream(Stream.Get(), Position, Size, Method, false, ContainerKey);
}

Ref<TStream> TGlmUnpack::OpenFileStream() {
  if (!IsValid()) return nullptr;
  return OpenFileStreamRead(FileName);
}

Ref<TInflatedItemData> TGlmUnpack::InflatedItem(int64_t Position, const String& Name) {
  if (!IsValid()) return nullptr;
  std::lock_guard<std::mutex> guard(InflatedLock);
  Ref<TInflatedItemData>& data = Inflated[Position];
  // The data may take the file's bytes to its end (a window outside the
  // file does not open: the data is damaged).
  if (!data) data = New<TInflatedItemData>(FileName, Position, FileSize - Position, Name);
  return data;
}

int32_t TGlmUnpack::InflatedItemCount() {
  std::lock_guard<std::mutex> guard(InflatedLock);
  return int32_t(Inflated.size());
}

void TGlmUnpack::Close() {
  {
    std::lock_guard<std::mutex> guard(InflatedLock);
    Inflated.clear();
  }
  Index = nullptr;
  Stream = nullptr;
}

void TGlmUnpack::Dispose() {
  Close();
  TRefObject::Dispose();
}

bool ReadShowVersion(const String& FileName, String& Version) {
  try {
    Ref<TGlmUnpack> u = TGlmUnpack::Create(FileName);
    if (!u->IsValid()) return false;
    Version = u->Version;
    return true;
  } catch (...) {
    return false;
  }
}
