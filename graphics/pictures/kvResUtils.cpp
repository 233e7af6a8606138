/*
 * Reads named resources out of a pack file and turns icon groups and icon images into pictures.
 * OpenResourceFile picks the source for a file name; a pack source keeps its stream and parsed
 * index between calls, so its lookups need a successful Open first. Data is then fetched on
 * demand: the index gives an offset, GetData checks it and copies the bytes, and LoadStream wraps
 * them. TResIconGroup works on top of any source: Load must fill the entries before an image is
 * asked for, and each entry's Id leads back to the source for the image itself.
 */
#include "graphics/pictures/kvResUtils.h"

#include <algorithm>
#include <cstring>

#include "foundation/files/kvFileUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kvStringUtils.h"
#include "graphics/pictures/bmp/kvBitmapLoader.h"

namespace {

// The pack's magic and the smallest pack: magic, no item, the index length.
constexpr char kPackMagic[6] = {'K', 'V', 'R', 'E', 'S', '0'};
constexpr int64_t kMinPackSize = 14;
// The icon-group header: reserved, type, count.
constexpr int64_t kGroupHeaderSize = 6;
constexpr int32_t kResListFirstCapacity = 16;

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

// Nil ends the chain, so OpenResourceFile tests it before calling. An opener placed in front has
// to remember the earlier value and pass on the files it does not handle.
TResourceFileFactory ResourceFileFactory = nullptr;

// Name counts only for kinds other than the two icon ones. A named type called "icon" therefore
// shares the section of rtIcon.
String ResTypeSectionName(const TResType& ResType) {
  switch (ResType.Kind) {
    case rtIconGroup:
      return u"icogrp";
    case rtIcon:
      return u"icon";
    default:
      return ResType.Name;
  }
}

// TKvResSource::ListNames undoes this by dropping one leading "_", so the two must change
// together. Names already starting with "_" need the extra one too, or "_x" would be listed as
// "x".
String ResNameToKey(const String& Name) {
  KvAssertMsg(!Name.empty(), "Empty resource name");
  if ((Name[0] >= u'0' && Name[0] <= u'9') || Name[0] == u'_') return u"_" + Name;
  return Name;
}

// ---------------------------------------------------------------------------
// TResList

void TResList::Add(const String& Name) {
  // Names.size() is the capacity, and slots from Count on hold empty strings, so readers stop at
  // Count. The 17th name grows the vector from 16 to 32.
  if (Count >= int32_t(Names.size())) {
    Names.resize(Names.empty() ? size_t(kResListFirstCapacity) : Names.size() * 2);
    KvAssert(Count < int32_t(Names.size()));
  }
  Names[size_t(Count++)] = Name;
}

// ---------------------------------------------------------------------------
// TResSource

String TResSource::GetName(const TResType& ResType, int32_t Index) {
  // INT32_MAX is turned away because Index + 1 below would overflow.
  if (Index < 0 || Index == INT32_MAX) return String();
  // A source may return more names than asked for, or fewer, hence the check against Count.
  Ref<TResList> list = ListNames(ResType, Index + 1);
  if (list && Index < list->Count) return list->Names[size_t(Index)];
  return String();
}

Ref<TStream> TResSource::LoadStream(const TResType& ResType, const String& Name) {
  TByteDynArray data;
  GetData(data, ResType, Name);
  // A resource of zero length is answered like a missing one.
  if (data.empty()) return nullptr;
  try {
    return TMemStream::Create(data);
  } catch (const EStreamError&) {
    // Larger than a memory stream may grow.
    return nullptr;
  }
}

Ref<TMemStream> TMemStream::Create(const TByteDynArray& Data) {
  Ref<TMemStream> stream = New<TMemStream>();
  stream->SetSize(int64_t(Data.size()));
  // The bytes are copied, so Data may go while the stream lives.
  if (!Data.empty()) std::memcpy(stream->Memory(), Data.data(), Data.size());
  return stream;
}

// ---------------------------------------------------------------------------
// TKvResSource

bool TKvResSource::Open(TStream* AStream, bool TakeOwnership) {
  // Whatever was open goes first, even when AStream is nil or the new pack is refused.
  Close();
  if (!AStream) return false;
  // The reference is taken before anything is checked. With TakeOwnership a refused pack therefore
  // still uses up the caller's reference, and the caller must not release it again.
  Stream = TakeOwnership ? Ref<TStream>::Adopt(AStream) : Ref<TStream>(AStream);
  bool ok = false;
  try {
    Stream->SetPosition(0);
    const int64_t size = Stream->GetSize();
    if (size >= kMinPackSize) {
      char magic[6] = {};
      if (Stream->ReadData({reinterpret_cast<uint8_t*>(magic), 6}, 6) == 6 &&
          std::equal(std::begin(magic), std::end(magic), std::begin(kPackMagic))) {
        const int64_t end = size - 4;
        Stream->SetPosition(end);
        const int64_t length = Stream->ReadInteger();
        const int64_t indexStart = end - length;
        // With a size of 100 and an index length of 20, end is 96 and the index starts at 76. A
        // length of 95 would start it at 1, inside the magic, and a negative length would start it
        // past end; both are refused.
        if (indexStart >= 6 && indexStart <= end) {
          Ref<TMemoryStream> text = New<TMemoryStream>();
          Stream->SetPosition(indexStart);
          // The index gets a stream of its own, so the parser does not run into the length stored
          // after it.
          if (text->CopyFrom(Stream.Get(), length) == length) {
            text->SetPosition(0);
            Index = TIniFile::Create();
            ok = Index->LoadFromStream(text.Get());
          }
        }
      }
    }
  } catch (const EStreamError&) {
    ok = false;
  }
  // Also drops an index that was created but failed to load, so an open Stream implies a loaded
  // Index.
  if (!ok) Close();
  return ok;
}

void TKvResSource::Close() {
  Index = nullptr;
  Stream = nullptr;
}

void TKvResSource::Dispose() {
  Close();
  TResSource::Dispose();
}

// Nil means the pack is closed; a type without resources gives an empty list. MaxCount is ignored
// and the full list comes back.
Ref<TResList> TKvResSource::ListNames(const TResType& ResType, int32_t /*MaxCount*/) {
  if (!Stream) return nullptr;
  Ref<TResList> list = New<TResList>();
  list->ResType = ResType;
  // A missing section is added to the in-memory index and lists nothing.
  TIniSection* section = Index->ForceSection(ResTypeSectionName(ResType));
  for (int32_t i = 0; i < section->Count; ++i) {
    TIniItem* item = section->Items[size_t(i)];
    if (!item->IsValue()) continue;
    String name = item->GetName();
    if (!name.empty() && name[0] == u'_') name.erase(0, 1);
    // A key of "_" alone names no resource: listing it as the empty name
    // would make every lookup of the list raise "Empty resource name".
    if (name.empty()) continue;
    list->Add(name);
  }
  return list;
}

void TKvResSource::GetData(TByteDynArray& Data, const TResType& ResType, const String& Name) {
  Data.clear();
  if (!Stream) return;
  const String key = ResNameToKey(Name);
  // A missing key reads as 0, which no item can have since the magic is there, so the offset test
  // below covers it.
  const int64_t offset = Index->ReadInteger(ResTypeSectionName(ResType), key, 0);
  try {
    const int64_t size = Stream->GetSize();
    if (offset <= 0 || offset + 4 >= size) return;
    Stream->SetPosition(offset);
    // The count comes from the file: a negative one, or one that runs past
    // the end, gives no data.
    const int64_t length = Stream->ReadInteger();
    // The sum is made in 64 bits, so a huge count cannot wrap. With size 100 and offset 50, a
    // length of 45 passes and 46 is refused.
    if (length < 0 || length + offset + 4 >= size) return;
    // Filled apart from Data, so a short read leaves the caller with empty data, not part of an
    // item.
    TByteDynArray bytes(static_cast<size_t>(length));
    if (Stream->ReadData(bytes, int32_t(length)) != int32_t(length)) return;
    Data = std::move(bytes);
  } catch (const EStreamError&) {
    Data.clear();
  }
}

// ---------------------------------------------------------------------------
// TIconDirEntry

bool TIconDirEntry::Read(TStream* Stream) {
  uint8_t b[kSize];
  // A short read returns before any field is changed.
  if (Stream->ReadData(b, kSize) != kSize) return false;
  Width = b[0];
  Height = b[1];
  ColorCount = b[2];
  Reserved = b[3];
  Planes = uint16_t(b[4] | b[5] << 8);
  if (Planes == 0) Planes = 1;
  BitCount = uint16_t(b[6] | b[7] << 8);
  // Each byte is widened to unsigned before the shift; as an int, a top byte of 0x80 or more would
  // not fit when shifted by 24.
  BytesInRes = uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16 | uint32_t(b[11]) << 24;
  Id = uint16_t(b[12] | b[13] << 8);
  return true;
}

// ---------------------------------------------------------------------------
// TResIconGroup

Ref<TResIconGroup> TResIconGroup::Create(TResSource* ASource, bool AOwnsSource) {
  KvAssertMsg(ASource != nullptr, "TResIconGroup: no source");
  Ref<TResIconGroup> group = New<TResIconGroup>();
  // A plain pointer: a source that is not owned must outlive the group.
  group->Source = ASource;
  group->OwnsSource = AOwnsSource;
  return group;
}

void TResIconGroup::Clear() {
  Entries.clear();
  Count = 0;
}

void TResIconGroup::Dispose() {
  Clear();
  if (OwnsSource && Source) Free(Source);
  Source = nullptr;
  TRefObject::Dispose();
}

bool TResIconGroup::Load(const String& GroupName) {
  Clear();
  if (GroupName.empty()) return false;
  Ref<TStream> stream = Source->LoadStream(TResType{rtIconGroup, String()}, GroupName);
  if (!stream) return false;
  const int64_t size = stream->GetSize();
  // Guarantees the three header words below can be read.
  if (size < kGroupHeaderSize) return false;
  stream->ReadWord();  // reserved, not tested
  const uint16_t type = stream->ReadWord();
  const uint16_t count = stream->ReadWord();
  if (type != 1 || count < 1) return false;
  // A well-formed group is exactly 6 + 14 × count bytes: 34 for two entries. Shorter data fails
  // inside the loop, longer data at the position test after it.
  for (int32_t i = 0; i < count; ++i) {
    Ref<TIconDirEntry> entry = New<TIconDirEntry>();
    if (size - stream->GetPosition() < TIconDirEntry::kSize || !entry->Read(stream.Get())) {
      Clear();
      return false;
    }
    Entries.push_back(entry);
    Count = int32_t(Entries.size());
  }
  // The data must end exactly after the last entry; a refused group keeps
  // no entries.
  if (stream->GetPosition() == size && Count > 0) return true;
  Clear();
  return false;
}

Ref<TImage> TResIconGroup::LoadImage(int32_t Index) {
  if (Index < 0 || Index >= Count) return nullptr;
  // Icon images are named by their decimal number: Id 16 asks for "16", which a pack looks up as
  // "_16" in its "icon" section.
  const String name = IntToStr(Entries[size_t(Index)]->Id);
  Ref<TStream> stream = Source->LoadStream(TResType{rtIcon, String()}, name);
  if (!stream) return nullptr;
  return LoadIconImageStream(stream.Get(), name);
}

// Only the entry picked is loaded; if its data cannot be read the answer is nil, and no other
// entry is tried.
Ref<TImage> TResIconGroup::BestImage(int32_t Width, int32_t Height) {
  if (Count < 1) return nullptr;
  // 1. The fallback is entry 0; the choice starts empty but compares against
  // entry 0's values.
  int32_t fallback = 0;
  int32_t best = -1;
  const TIconDirEntry* first = Entries[0].Get();
  // Sizes go through IconDimension, otherwise a stored 0 would compare as the smallest size
  // instead of 256.
  int32_t lw = IconDimension(first->Width), lh = IconDimension(first->Height), lbc = first->BitCount;
  int32_t bw = lw, bh = lh, bbc = lbc;
  // 2. Smaller than asked in a dimension: the largest or deepest becomes the
  // fallback; otherwise the smallest or deepest becomes the choice.
  for (int32_t i = 1; i < Count; ++i) {
    const TIconDirEntry* e = Entries[size_t(i)].Get();
    const int32_t w = IconDimension(e->Width), h = IconDimension(e->Height), bc = e->BitCount;
    // Being too small in one dimension is enough to rule an entry out as the choice. For 32 × 32
    // among square entries of 48, 32 and 16 at equal depth, entry 1 is chosen because 32 is below
    // 48, and 16 lands here without replacing the fallback.
    if (Width > w || Height > h) {
      if (bc > lbc || w > lw || h > lh) {
        fallback = i;
        lw = w, lh = h, lbc = bc;
      }
    } else if (bc > bbc || w < bw || h < bh) {
      best = i;
      bw = w, bh = h, bbc = bc;
    }
  }
  // 3. The choice, else the fallback.
  return LoadImage(best >= 0 ? best : fallback);
}

// ---------------------------------------------------------------------------
// Icon images and locations

Ref<TImage> LoadIconImageStream(TStream* Stream, const String& Name) {
  try {
    const int64_t start = Stream->GetPosition();
    uint8_t head[8] = {};
    const int32_t n = Stream->ReadData(head, 8);
    // The signature was only peeked at: either decoder has to start at the first byte of the
    // image.
    Stream->SetPosition(start);
    if (n == 8 && std::equal(std::begin(head), std::end(head), std::begin(kPngSignature)))
      return ::LoadImage(Stream, u".png", false);
    Ref<TDirectBitmap> bitmap = DecodeDibStream(Stream);
    if (!bitmap) return nullptr;
    return ImageFromBitmapHook(bitmap.Detach(), true, Name);
  } catch (const EStreamError&) {
    // Data cut short inside the colours or the mask.
    return nullptr;
  }
}

void SplitIconLocation(const String& Spec, String& Path, int32_t& Index) {
  // The last comma splits, so a path with commas survives when an index follows: "a,b.dll,3" gives
  // "a,b.dll" and 3.
  const size_t comma = Spec.rfind(u',');
  if (comma == String::npos) {
    Path = Spec;
    Index = 0;
  } else {
    // Spec is read again for the index after Path is set, so the caller must not pass the same
    // string for both.
    Path = Spec.substr(0, comma);
    Index = StrToIntDef(Spec.substr(comma + 1), 0);
  }
  if (!Path.empty()) Path = ExpandAppPath(Path);
}

Ref<TResSource> OpenResourceFile(const String& FileName) {
  String ext;
  const String raw = ExtractFileExt(FileName);
  // Folding the case lets ".KVRES" match as well.
  CaseFoldRange(ext, raw, 1, int32_t(raw.size()));
  if (ext == u".kvres") {
    if (Ref<TStream> stream = kvStream::ReadFile(FileName)) {
      Ref<TKvResSource> pack = New<TKvResSource>();
      // Detach and the ownership flag go together: the pack takes over the stream's only local
      // reference and releases it itself if it refuses the file.
      if (pack->Open(stream.Detach(), true)) return pack;
    }
  }
  return ResourceFileFactory ? ResourceFileFactory(FileName) : nullptr;
}
