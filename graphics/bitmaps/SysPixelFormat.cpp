/*
 * Turns pixel format names such as "A8R8G8B8" into shared format objects and supplies the
 * converter from one format to another. Formats sit in hash chains and converters in a chain on
 * their source format. Both chains are searched without a lock and grow only at the head, under a
 * lock. A missing converter is built on demand as a plain copy, a byte map or a set of bit tables,
 * unless a special one was registered for that pair. InitSysPixelFormat has to run first, because
 * it prepares the lock, the standard formats and the special converters.
 */
#include "graphics/bitmaps/SysPixelFormat.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvByteString.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kxThreads2.h"

namespace {

// Formats: 16 chains by the name's hash, and the lock that serialises
// creation.
constexpr uint32_t PixelFormatBucketMask = 15;
std::array<std::atomic<TCommonPixelFormat*>, 16> PixelFormatBuckets{};
// Usable only after SysLockInit, which InitSysPixelFormat calls before it creates the first
// format.
TSysLock PixelFormatLock;

// Widest channel a bit converter builds a lookup table for (2^16 entries),
// and the widest pixel it reads or writes as one integer.
constexpr int32_t MaxBitTableBits = 16;
// A pixel is gathered in a uint64_t, so 64 bits is the most the bit converter can hold.
constexpr int32_t MaxBitPixelBits = 64;

// Walks a format chain from Head down to (not including) Stop.
TCommonPixelFormat* FindFormat(TCommonPixelFormat* Head, TCommonPixelFormat* Stop, const TByteString& Name) {
  // Needs no lock: an entry's Next is set before the entry is published and new entries go in at
  // the head, so a walk from a loaded head sees a complete chain.
  for (TCommonPixelFormat* f = Head; f != Stop; f = f->Next)
    if (f->Name == Name) return f;
  return nullptr;
}

// Walks a converter chain from Head down to (not including) Stop.
TPixelConverter* FindConverter(TPixelConverter* Head, TPixelConverter* Stop, TCommonPixelFormat* Dest) {
  for (TPixelConverter* c = Head; c != Stop; c = c->Next)
    if (c->Dest == Dest) return c;
  return nullptr;
}

// Returns the one shared object for a name, so formats can be compared by pointer. The common case
// is a hit without the lock. Otherwise the format is built first and the chain checked again under
// the lock, because another thread may have added the same name meanwhile; the unused new object
// is then released by its Ref.
TCommonPixelFormat* FindOrCreateByName(const TByteString& Name) {
  std::atomic<TCommonPixelFormat*>& bucket =
      PixelFormatBuckets[ByteStrHash(Name, 0, int32_t(Name.Length())) & PixelFormatBucketMask];
  // Acquire pairs with the release store below, so a thread that sees a new head also sees its
  // parsed fields and its converter lock.
  TCommonPixelFormat* seen = bucket.load(std::memory_order_acquire);
  if (TCommonPixelFormat* hit = FindFormat(seen, nullptr, Name)) return hit;

  // Parse before taking the lock: a bad name is a programming error and
  // raises here.
  Ref<TCommonPixelFormat> created = New<TCommonPixelFormat>();
  KvAssert(ParsePixelFormatName(Name, *created));
  // Must exist before the format is published, since GetPixelConverter locks it as soon as another
  // thread finds the format.
  created->ConverterLock = New<TCriticalSection>();

  TScopedLock guard(PixelFormatLock);
  // Only the entries pushed since the unlocked walk can hold the name now.
  TCommonPixelFormat* head = bucket.load(std::memory_order_acquire);
  if (TCommonPixelFormat* hit = FindFormat(head, seen, Name)) return hit;
  // Linked before the store: a reader that loads the new head at once must still reach the older
  // entries.
  created->Next = head;
  TCommonPixelFormat* result = created.Detach();  // the table keeps it
  bucket.store(result, std::memory_order_release);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Formats

void TCommonPixelFormat::Dispose() {
  // The converters of this source; the rest of the bucket chain belongs to
  // the table.
  TPixelConverter* c = Converters.exchange(nullptr);
  while (c) {
    // Next is read before Free, as c may be gone afterwards.
    TPixelConverter* next = c->Next;
    Free(c);
    c = next;
  }
  ConverterLock = nullptr;
  TPixelFormat::Dispose();
}

// Reads letter and width pairs, highest bits first, into parts stored lowest bits first. "R5G6B5"
// becomes B5, G6, R5 with 16 bits, 2 bytes and BitPacked set. Returns false for an empty name, an
// unknown letter or a zero or oversized width, leaving Format untouched; only an excessive total
// is noticed after the flags have been rewritten.
bool ParsePixelFormatName(const TByteString& Name, TCommonPixelFormat& Format) {
  // 1.-2. Letters start a channel (a second letter before the digits
  // replaces the first); the digits that follow complete it.
  TPartList parts;
  TPixelPart current;
  bool haveLetter = false;
  const std::string_view text = Name.View();
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // Reached only when the name starts with a digit, because the loop below consumes a whole
      // run of digits.
      if (!haveLetter) return false;
      int64_t width = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        width = width * 10 + (text[i] - '0');
        // Checked after each digit, so the 64-bit width cannot overflow however long the run is.
        if (width > INT32_MAX) return false;
        ++i;
      }
      // Each stored part has at least one bit, which also keeps the byte count below at 1 or more.
      if (width < 1) return false;
      current.Bits = int32_t(width);
      parts.push_back(current);
      haveLetter = false;
      continue;
    }
    current = TPixelPart();
    current.Letter = c;
    // A and Y share kind 4; b, g, r, y are premultiplied. Lower-case a and
    // x are not letters of the grammar.
    switch (c) {
      case 'A': case 'Y': current.Kind = pkAY; break;
      case 'B': current.Kind = pkB; break;
      case 'G': current.Kind = pkG; break;
      case 'R': current.Kind = pkR; break;
      case 'X': current.Kind = pkX; break;
      case 'y': current.Kind = pkAY; current.Premultiplied = 1; break;
      case 'b': current.Kind = pkB; current.Premultiplied = 1; break;
      case 'g': current.Kind = pkG; current.Premultiplied = 1; break;
      case 'r': current.Kind = pkR; current.Premultiplied = 1; break;
      default: return false;
    }
    haveLetter = true;
    ++i;
  }
  // 3. Lowest bits first.
  if (parts.empty()) return false;
  // A part's position then follows from adding up the widths before it, which is how both generic
  // converters locate channels.
  std::reverse(parts.begin(), parts.end());

  // 4. The flags follow from the parts.
  int64_t bits = 0;
  Format.HasRGB = Format.HasLuma = Format.HasAlpha = Format.Premultiplied = Format.BitPacked = false;
  for (const TPixelPart& p : parts) {
    // Relies on the red, green and blue kinds being consecutive.
    if (p.Kind >= pkR && p.Kind <= pkB) Format.HasRGB = true;
    // Alpha and luma have the same kind, so only the letter tells them apart here.
    if (p.Kind == pkAY) (p.Letter == 'A' ? Format.HasAlpha : Format.HasLuma) = true;
    if (p.Premultiplied) Format.Premultiplied = true;
    if (p.Bits % 8 != 0) Format.BitPacked = true;
    bits += p.Bits;
  }
  if (bits > INT32_MAX - 8) return false;
  Format.Name = Name;
  Format.BitsPerPixel = int32_t(bits);
  // Rounds up to whole bytes: 15 bits give 14 / 8 + 1 = 2, 16 give 2 and 17 give 3.
  Format.BytesPerPixel = (Format.BitsPerPixel - 1) / 8 + 1;
  // Taken before the move on the next line, after which parts no longer has a dependable size.
  Format.PartCount = int32_t(parts.size());
  Format.Parts = std::move(parts);
  return true;
}

TPixelFormat* FindOrCreatePixelFormat(const String& Name) {
  std::string utf8;
  WideToUtf8(utf8, Name);
  return FindOrCreateByName(TByteString(std::string_view(utf8)));
}

// Converter chains are matched by format pointer, so a format object of another class is replaced
// by the shared one of the same name. Null stays null.
TCommonPixelFormat* PixelFormatOf(TPixelFormat* F) {
  if (!F) return nullptr;
  if (auto* common = dynamic_cast<TCommonPixelFormat*>(F)) return common;
  return FindOrCreateByName(F->Name);
}

// ---------------------------------------------------------------------------
// Converter lookup

TPixelConverter* GetPixelConverter(TPixelFormat* Dest, TPixelFormat* Source) {
  // The chain searched belongs to the source, and so does the lock, so building converters for
  // different sources does not block one another. A null format on either side gives nullptr.
  TCommonPixelFormat* dest = PixelFormatOf(Dest);
  TCommonPixelFormat* source = PixelFormatOf(Source);
  if (!dest || !source) return nullptr;
  TPixelConverter* seen = source->Converters.load(std::memory_order_acquire);
  if (TPixelConverter* hit = FindConverter(seen, nullptr, dest)) return hit;

  TScopedLock guard(source->ConverterLock);
  TPixelConverter* head = source->Converters.load(std::memory_order_acquire);
  // Stops at seen, since everything from there down was already searched without the lock.
  if (TPixelConverter* hit = FindConverter(head, seen, dest)) return hit;
  TPixelConverter* created = CreateConverter(dest, source, head);
  source->Converters.store(created, std::memory_order_release);
  return created;
}

// Takes over the caller's reference and puts the converter at the head of the source's chain, so
// it is found before an older one for the same pair. The older one stays in the chain, and
// pointers to it remain usable.
void RegisterPixelConverter(TPixelFormat* Dest, TPixelFormat* Source, TConvertOperator* Converter) {
  KvAssert(Converter != nullptr);
  // A set Dest means the converter is already in a chain; linking it again would overwrite its
  // Next and cut that chain.
  KvAssert(Converter->Dest == nullptr);
  TCommonPixelFormat* dest = PixelFormatOf(Dest);
  TCommonPixelFormat* source = PixelFormatOf(Source);
  KvAssert(dest != nullptr && source != nullptr);
  TScopedLock guard(source->ConverterLock);
  Converter->Dest = dest;
  Converter->Next = source->Converters.load(std::memory_order_acquire);
  source->Converters.store(Converter, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Generic converters

void TConvertOperator::ConvertBytes(std::span<uint8_t> Dst, std::span<const uint8_t> Src, int32_t DstOffset,
                                    int32_t SrcOffset, int32_t Count) {
  // Count is in pixels and both offsets are in bytes here. The caller makes sure that both runs
  // lie inside their spans.
  ConvertRun(Dst.data() + DstOffset, Src.data() + SrcOffset, Count);
}

void TConvertOperator::ConvertWords(std::span<uint16_t> Dst, std::span<const uint8_t> Src, int32_t DstOffset,
                                    int32_t SrcOffset, int32_t Count) {
  // DstOffset counts 16-bit words while SrcOffset still counts bytes. The two colour versions
  // below likewise count DstOffset in whole colours.
  ConvertRun(Dst.data() + DstOffset, Src.data() + SrcOffset, Count);
}

void TConvertOperator::ConvertColors(std::span<TFColor> Dst, std::span<const uint8_t> Src, int32_t DstOffset,
                                     int32_t SrcOffset, int32_t Count) {
  ConvertRun(Dst.data() + DstOffset, Src.data() + SrcOffset, Count);
}

void TConvertOperator::ConvertColorsA(std::span<TFColorA> Dst, std::span<const uint8_t> Src, int32_t DstOffset,
                                      int32_t SrcOffset, int32_t Count) {
  ConvertRun(Dst.data() + DstOffset, Src.data() + SrcOffset, Count);
}

void TDirectConvertor::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  // memmove allows the two runs to overlap, and a zero or negative Count does nothing.
  if (Count > 0) std::memmove(Dst, Src, size_t(Count) * size_t(BytesPerPixel));
}

namespace {

// Byte converter map. Each part is a whole number of bytes. With 8-bit parts
// on both sides every part is one byte; for wider parts ("A16R16G16B16") the
// destination's bytes are filled from the most significant down with the
// source's bytes from the most significant down, repeating them when the
// destination is wider: 16 → 8 keeps the high byte, 8 → 16 writes v × 257,
// and a missing alpha fills every byte with 0xFF.
TConvertByte BuildByteMap(const TCommonPixelFormat& Dest, const TCommonPixelFormat& Source) {
  TConvertByte m;
  std::vector<int32_t> srcOffset, dstOffset;
  for (const TPixelPart& p : Source.Parts) {
    // SrcStep doubles as the running byte offset, and ends up as the size of a source pixel.
    srcOffset.push_back(m.SrcStep);
    m.SrcStep += p.Bits / 8;
  }
  for (const TPixelPart& p : Dest.Parts) {
    dstOffset.push_back(m.DstStep);
    m.DstStep += p.Bits / 8;
  }
  // 2. The source part of each kind (a later part wins).
  int32_t pos[5] = {-1, -1, -1, -1, -1};
  // X parts are left out, so an X in the destination finds no source and is filled with its
  // constant. Luma and alpha share a slot, so "Y8" to "A8" copies the value.
  for (int32_t i = 0; i < Source.PartCount; ++i)
    if (Source.Parts[size_t(i)].Kind != pkX) pos[Source.Parts[size_t(i)].Kind] = i;
  // 3. Copied bytes where the kind has a source, constants elsewhere.
  for (int32_t j = 0; j < Dest.PartCount; ++j) {
    const TPixelPart& dp = Dest.Parts[size_t(j)];
    const int32_t dBytes = dp.Bits / 8;
    const int32_t i = pos[dp.Kind];
    for (int32_t k = 0; k < dBytes; ++k) {
      const int32_t fromTop = dBytes - 1 - k;
      if (i >= 0) {
        const int32_t sBytes = Source.Parts[size_t(i)].Bits / 8;
        // The modulo repeats the source from its top byte: for 16 to 24 bits, fromTop 0, 1, 2
        // picks the high, low and high byte. For 16 to 8 only the high byte is taken.
        m.SrcIndex.push_back(srcOffset[size_t(i)] + sBytes - 1 - fromTop % sBytes);
        m.DstIndex.push_back(dstOffset[size_t(j)] + k);
      } else {
        m.ConstIndex.push_back(dstOffset[size_t(j)] + k);
        m.ConstValue.push_back(DefaultByKind[dp.Kind]);
      }
    }
  }
  m.MapCount = int32_t(m.SrcIndex.size());
  m.ConstCount = int32_t(m.ConstIndex.size());
  return m;
}

}  // namespace

void TByteConvertor::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dst);
  auto* s = static_cast<const uint8_t*>(Src);
  for (int32_t n = 0; n < Count; ++n) {
    // Dst must not be Src when the map reorders bytes. Swapping red and blue writes d[0] = s[2]
    // first, and d[2] = s[0] would then read the byte just overwritten.
    for (int32_t i = 0; i < Map.MapCount; ++i) d[Map.DstIndex[size_t(i)]] = s[Map.SrcIndex[size_t(i)]];
    for (int32_t i = 0; i < Map.ConstCount; ++i) d[Map.ConstIndex[size_t(i)]] = uint8_t(Map.ConstValue[size_t(i)]);
    s += Map.SrcStep;
    d += Map.DstStep;
  }
}

namespace {

// Shifting a 64-bit value by 64 is undefined in C++, so the full mask is a case of its own.
uint64_t LowMask(int32_t Bits) { return Bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << Bits) - 1; }

// A value of S bits widened or narrowed to D bits: widening fills the new
// low bits with ones (except for 0), narrowing drops the low bits.
uint32_t ScaleBits(uint32_t V, int32_t S, int32_t D) {
  if (V == 0 || S == D) return V;
  // From 5 to 8 bits, 31 becomes 248 | 7 = 255 and 16 becomes 128 | 7 = 135. Full intensity stays
  // full, and the test above keeps 0 at 0.
  if (D > S) return uint32_t((uint64_t(V) << (D - S)) | LowMask(D - S));
  return V >> (S - D);
}

// Bit converter tables.
TBitConvert BuildBitTables(const TCommonPixelFormat& Dest, const TCommonPixelFormat& Source) {
  KvAssert(Source.BitsPerPixel <= MaxBitPixelBits && Dest.BitsPerPixel <= MaxBitPixelBits);
  TBitConvert t;
  t.Source = TConvertFormat{Source.Parts, Source.PartCount};
  t.Dest = TConvertFormat{Dest.Parts, Dest.PartCount};
  // 1. Widths per kind and the pixel sizes. A pixel whose bits are not a
  //    whole number of bytes still occupies its last byte.
  int32_t srcBits[5] = {}, dstBits[5] = {};
  for (const TPixelPart& p : Source.Parts) srcBits[p.Kind] = p.Bits;
  for (const TPixelPart& p : Dest.Parts) dstBits[p.Kind] = p.Bits;
  t.SrcBytes = Source.BytesPerPixel;
  t.DstBytes = Dest.BytesPerPixel;
  for (int k = 0; k < 5; ++k) t.Constant[k] = DefaultByKind[k];
  // 2. One table per distinct (source width, destination width) pair.
  for (int k = pkR; k <= pkAY; ++k) {
    const int32_t s = srcBits[k], d = dstBits[k];
    if (s == 0 || d == 0) {
      t.TableOffset[k] = -1;
      // The default is an 8-bit value and has to fit the destination: an alpha of 255 becomes 1 in
      // a one-bit channel. A kind the destination lacks needs no constant.
      t.Constant[k] = d == 0 ? 0 : ScaleBits(t.Constant[k], 8, d);
      continue;
    }
    // Checked only for channels present on both sides; a wide source channel that the destination
    // drops needs no table.
    KvAssert(s <= MaxBitTableBits && d <= 32);
    bool shared = false;
    for (int e = pkR; e < k; ++e) {
      // For "R5G6B5" to "A8R8G8B8", red gets 32 entries at offset 0, green 64 at offset 32, and
      // blue reuses red's table.
      if (t.TableOffset[e] >= 0 && srcBits[e] == s && dstBits[e] == d) {
        t.TableOffset[k] = t.TableOffset[e];
        shared = true;
        break;
      }
    }
    if (shared) continue;
    // 3. Entry v of s bits becomes d bits.
    t.TableOffset[k] = int32_t(t.Table.size());
    const uint32_t entries = uint32_t(1) << s;
    for (uint32_t v = 0; v < entries; ++v) t.Table.push_back(ScaleBits(v, s, d));
  }
  return t;
}

}  // namespace

void TBitConvertor::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dst);
  auto* s = static_cast<const uint8_t*>(Src);
  const TBitConvert& t = Tables;
  for (int32_t n = 0; n < Count; ++n) {
    // 4. Read the source pixel as a little-endian integer and split it.
    uint64_t w = 0;
    for (int32_t i = t.SrcBytes - 1; i >= 0; --i) w = (w << 8) | s[i];
    uint32_t value[5] = {};
    for (const TPixelPart& p : t.Source.Parts) {
      // Parts are stored lowest first, so the mask takes the current part and the shift below
      // brings the next one down.
      value[p.Kind] = uint32_t(w & LowMask(p.Bits));
      w = p.Bits >= 64 ? 0 : w >> p.Bits;
    }
    // Build the destination from its lowest part up.
    uint64_t out = 0;
    int32_t shift = 0;
    for (const TPixelPart& p : t.Dest.Parts) {
      uint64_t v = 0;
      // X bits are written as zero but still advance the shift, keeping the parts above them in
      // place.
      if (p.Kind != pkX) {
        const int32_t offset = t.TableOffset[p.Kind];
        // A negative offset marks a kind missing from the source, for which the scaled constant is
        // used.
        v = offset < 0 ? t.Constant[p.Kind] : t.Table[size_t(offset) + value[p.Kind]];
      }
      if (shift < 64) out |= (v & LowMask(p.Bits)) << shift;
      shift += p.Bits;
    }
    for (int32_t i = 0; i < t.DstBytes; ++i) d[i] = uint8_t(out >> (8 * i));
    s += t.SrcBytes;
    d += t.DstBytes;
  }
}

// Picks the cheapest generic converter that fits: a copy for the same format, a byte map when
// every part on both sides is whole bytes, and bit tables as soon as one side is packed. The
// caller publishes the result as the new head while holding the source's lock.
TPixelConverter* CreateConverter(TCommonPixelFormat* Dest, TCommonPixelFormat* Source, TPixelConverter* Next) {
  Ref<TConvertOperator> c;
  // Comparing pointers is enough, because there is one shared object per name.
  if (Dest == Source) {
    auto direct = New<TDirectConvertor>();
    direct->BytesPerPixel = Source->BytesPerPixel;
    c = direct;
  } else if (!Dest->BitPacked && !Source->BitPacked) {
    auto bytes = New<TByteConvertor>();
    bytes->Map = BuildByteMap(*Dest, *Source);
    c = bytes;
  } else {
    auto bits = New<TBitConvertor>();
    bits->Tables = BuildBitTables(*Dest, *Source);
    c = bits;
  }
  c->Dest = Dest;
  c->Next = Next;
  return c.Detach();  // the source's chain keeps it
}

// ---------------------------------------------------------------------------
// Special converters

void TAYtoRGBConvertor::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dst);
  auto* s = static_cast<const uint8_t*>(Src);
  // The single value goes to all three channels, so the same code serves either channel order.
  for (int32_t n = 0; n < Count; ++n, d += 3) d[0] = d[1] = d[2] = s[n];
}

void TAYto16Convertor::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dst);
  auto* s = static_cast<const uint8_t*>(Src);
  for (int32_t n = 0; n < Count; ++n, d += 2) {
    const uint32_t v5 = s[n] >> 3;
    // For 200, v5 is 25 and the six-bit green is 50, giving 51200 + 1600 + 25 = 52825. Without
    // Green6 the top bit stays 0.
    const uint32_t w = Green6 ? (v5 << 11) | (uint32_t(s[n] >> 2) << 5) | v5 : (v5 << 10) | (v5 << 5) | v5;
    d[0] = uint8_t(w);
    d[1] = uint8_t(w >> 8);
  }
}

void TRGBToRGBA::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dst);
  auto* s = static_cast<const uint8_t*>(Src);
  for (int32_t n = 0; n < Count; ++n, d += 4, s += 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    // An opaque pixel has the same bytes in straight and premultiplied form, so this converter is
    // also registered for premultiplied destinations.
    d[3] = 255;
  }
}

void TRGBAToRGB::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dst);
  auto* s = static_cast<const uint8_t*>(Src);
  for (int32_t n = 0; n < Count; ++n, d += 3, s += 4) {
    // Alpha is dropped without being applied to the colours.
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

void TR5G6B5ToBGR8::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dst);
  auto* s = static_cast<const uint8_t*>(Src);
  for (int32_t n = 0; n < Count; ++n, d += 3, s += 2) {
    const uint32_t w = s[0] | (uint32_t(s[1]) << 8);
    // The low bits are left at zero, so 31 becomes 248 and a green of 63 becomes 252, unlike the
    // generic tables, which give 255.
    d[0] = uint8_t((w & 31) << 3);
    d[1] = uint8_t(((w >> 5) & 63) << 2);
    d[2] = uint8_t(((w >> 11) & 31) << 3);
  }
}

void TX1R5G5B5ToBGR8::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dst);
  auto* s = static_cast<const uint8_t*>(Src);
  for (int32_t n = 0; n < Count; ++n, d += 3, s += 2) {
    const uint32_t w = s[0] | (uint32_t(s[1]) << 8);
    // The topmost of the 16 bits is never read.
    d[0] = uint8_t((w & 31) << 3);
    d[1] = uint8_t(((w >> 5) & 31) << 3);
    d[2] = uint8_t(((w >> 10) & 31) << 3);
  }
}

void TBGRAToPremulBGRA::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dst);
  auto* s = static_cast<const uint8_t*>(Src);
  for (int32_t n = 0; n < Count; ++n, d += 4, s += 4) {
    const uint32_t a = s[3];
    if (a == 0) {
      // The colours under zero alpha are lost here and cannot be restored by the reverse
      // converter.
      d[0] = d[1] = d[2] = d[3] = 0;
    } else if (a < 255) {
      // A channel of 255 at alpha 128 becomes 32640 >> 8 = 127. Each byte is read before it is
      // overwritten, so Dst may be the same memory as Src.
      d[0] = uint8_t((s[0] * a) >> 8);
      d[1] = uint8_t((s[1] * a) >> 8);
      d[2] = uint8_t((s[2] * a) >> 8);
      d[3] = uint8_t(a);
    } else {
      // Copied because the formula would darken opaque pixels: 255 * 255 >> 8 is 254.
      std::memmove(d, s, 4);
    }
  }
}

void TPremulBGRAToBGRA::ConvertRun(void* Dst, const void* Src, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dst);
  auto* s = static_cast<const uint8_t*>(Src);
  for (int32_t n = 0; n < Count; ++n, d += 4, s += 4) {
    const uint32_t a = s[3];
    if (a > 0 && a < 255) {
      // 65280 is 255 * 256, so a channel no larger than alpha stays within 255. At alpha 128, k is
      // 510 and 127 comes back as 253, so a round trip is not exact.
      const uint32_t k = 65280 / a;
      d[0] = uint8_t((s[0] * k) >> 8);
      d[1] = uint8_t((s[1] * k) >> 8);
      d[2] = uint8_t((s[2] * k) >> 8);
      d[3] = uint8_t(a);
    } else {
      // Alpha 0 also lands here, which keeps it out of the division.
      std::memmove(d, s, 4);
    }
  }
}

// ---------------------------------------------------------------------------
// Start-up

namespace {

TPixelFormat* StandardFormat(const char16_t* Name) { return FindOrCreatePixelFormat(Name); }

void CreateStandardPixelFormats() {
  pfY8 = StandardFormat(u"Y8");
  pfA8 = StandardFormat(u"A8");
  pfR8G8B8 = StandardFormat(u"R8G8B8");
  pfA8R8G8B8 = StandardFormat(u"A8R8G8B8");
  pfA16R16G16B16 = StandardFormat(u"A16R16G16B16");
  pfB8G8R8 = StandardFormat(u"B8G8R8");
  pfA8B8G8R8 = StandardFormat(u"A8B8G8R8");
  pfR5G6B5 = StandardFormat(u"R5G6B5");
  pfX1R5G5B5 = StandardFormat(u"X1R5G5B5");
  pfX8B8G8R8 = StandardFormat(u"X8B8G8R8");
  pfA8r8g8b8 = StandardFormat(u"A8r8g8b8");
  pfA8b8g8r8 = StandardFormat(u"A8b8g8r8");
}

template <class T, class... Args>
void Register(TPixelFormat* Dest, TPixelFormat* Source, Args... args) {
  // Detach hands the reference to the source's chain, whose Dispose frees it.
  RegisterPixelConverter(Dest, Source, New<T>(args...).Detach());
}

void RegisterSpecialConverters() {
  // "Y8" and "A8" have no red, green or blue part, so the generic byte map would write constants
  // instead of spreading the grey value.
  Register<TAYtoRGBConvertor>(pfB8G8R8, pfA8);
  Register<TAYtoRGBConvertor>(pfB8G8R8, pfY8);
  Register<TAYtoRGBConvertor>(pfR8G8B8, pfA8);
  Register<TAYtoRGBConvertor>(pfR8G8B8, pfY8);
  Register<TAYto16Convertor>(pfR5G6B5, pfA8, true);
  Register<TAYto16Convertor>(pfR5G6B5, pfY8, true);
  Register<TAYto16Convertor>(pfX1R5G5B5, pfA8, false);
  Register<TAYto16Convertor>(pfX1R5G5B5, pfY8, false);
  Register<TRGBToRGBA>(pfA8B8G8R8, pfB8G8R8);
  Register<TRGBToRGBA>(pfA8R8G8B8, pfR8G8B8);
  Register<TRGBAToRGB>(pfB8G8R8, pfA8B8G8R8);
  Register<TRGBAToRGB>(pfR8G8B8, pfA8R8G8B8);
  Register<TR5G6B5ToBGR8>(pfR8G8B8, pfR5G6B5);
  Register<TX1R5G5B5ToBGR8>(pfR8G8B8, pfX1R5G5B5);
  Register<TRGBToRGBA>(pfA8r8g8b8, pfR8G8B8);
  Register<TRGBToRGBA>(pfA8b8g8r8, pfB8G8R8);
  // The generic converters ignore the Premultiplied flag and would copy the channels unscaled, so
  // these four pairs need converters of their own.
  Register<TBGRAToPremulBGRA>(pfA8r8g8b8, pfA8R8G8B8);
  Register<TBGRAToPremulBGRA>(pfA8b8g8r8, pfA8B8G8R8);
  Register<TPremulBGRAToBGRA>(pfA8R8G8B8, pfA8r8g8b8);
  Register<TPremulBGRAToBGRA>(pfA8B8G8R8, pfA8b8g8r8);
}

}  // namespace

void InitSysPixelFormat() {
  // The order matters: creating a format takes the lock, and registering converters needs the
  // standard format pointers to be set.
  SysLockInit(PixelFormatLock);
  GetPixelConverterHook = GetPixelConverter;
  CreatePixelFormatHook = FindOrCreatePixelFormat;
  CreateStandardPixelFormats();
  RegisterSpecialConverters();
}
