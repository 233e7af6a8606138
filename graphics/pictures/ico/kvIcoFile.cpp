#include "graphics/pictures/ico/kvIcoFile.h"

#include "foundation/runtime/kxExceptions.h"
#include "graphics/pictures/kvResUtils.h"

Ref<TIcoFile> TIcoFile::Create(TStream* AStream, bool AOwnsStream, const String& AFileName) {
  KvAssertMsg(AStream != nullptr, "TIcoFile: no stream");
  Ref<TIcoFile> file = New<TIcoFile>();
  file->Stream = AStream;
  file->OwnsStream = AOwnsStream;
  file->FileName = AFileName;
  file->ReadDirectory();
  return file;
}

void TIcoFile::Dispose() {
  if (OwnsStream && Stream) Free(Stream);
  Stream = nullptr;
  Entries.clear();
  TRefObject::Dispose();
}

void TIcoFile::ReadDirectory() {
  Start = Stream->GetPosition();
  uint8_t header[kHeaderSize];
  if (Stream->ReadData(header, kHeaderSize) != kHeaderSize) return;
  const uint16_t reserved = uint16_t(header[0] | header[1] << 8);
  const uint16_t type = uint16_t(header[2] | header[3] << 8);
  const uint16_t count = uint16_t(header[4] | header[5] << 8);
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) return;
  // At most 65535 entries of 16 bytes: the whole directory is read at once,
  // and a directory cut short leaves the file without images.
  TByteDynArray dir(size_t(count) * kEntrySize);
  if (Stream->ReadData(dir, int32_t(dir.size())) != int32_t(dir.size())) return;
  Entries.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* b = dir.data() + i * kEntrySize;
    TIconDirEntry& e = Entries[i];
    e.Width = b[0];
    e.Height = b[1];
    e.ColorCount = b[2];
    e.Reserved = b[3];
    e.Planes = uint16_t(b[4] | b[5] << 8);
    e.BitCount = uint16_t(b[6] | b[7] << 8);
    e.BytesInRes = uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16 | uint32_t(b[11]) << 24;
    e.ImageOffset = uint32_t(b[12]) | uint32_t(b[13]) << 8 | uint32_t(b[14]) << 16 | uint32_t(b[15]) << 24;
  }
  IsCursor = type != 1;
  Count = count;
}

Ref<TImage> TIcoFile::LoadImage(int32_t Index) {
  if (Index < 0 || Index >= Count) return nullptr;
  try {
    Stream->SetPosition(Start + Entries[size_t(Index)].ImageOffset);
  } catch (const EStreamError&) {
    return nullptr;
  }
  return LoadIconImageStream(Stream, FileName);
}

Ref<TImage> TIcoFile::FindBestImage(int32_t Width, int32_t Height, bool UseMipLevel) {
  // 1.-2. In file order: S the largest (or deepest) of the images smaller
  // than asked in both dimensions, G the smallest (or deepest) of the others.
  int32_t smaller = -1, other = -1;
  int32_t sw = 0, sh = 0, sbc = 0, gw = 0, gh = 0, gbc = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const TIconDirEntry& e = Entries[size_t(i)];
    const int32_t w = IconDimension(e.Width), h = IconDimension(e.Height), bc = e.BitCount;
    if (Width > w && Height > h) {
      if (smaller < 0 || w > sw || h > sh || bc > sbc) {
        smaller = i;
        sw = w, sh = h, sbc = bc;
      }
    } else if (other < 0 || w < gw || h < gh || bc > gbc) {
      other = i;
      gw = w, gh = h, gbc = bc;
    }
  }
  // 3. G, else S.
  const int32_t chosen = other >= 0 ? other : smaller;
  if (chosen < 0) return nullptr;
  Ref<TImage> image = LoadImage(chosen);
  if (!image || !UseMipLevel || Width < 1 || Height < 1) return image;
  // 4. Down the mip levels while a level is at least twice the asked size.
  TPoint size = image->Params.Size;
  int32_t level = 0;
  TBitmap* levelBitmap = nullptr;
  while (size.X >= 2 * int64_t(Width) && size.Y >= 2 * int64_t(Height)) {
    TBitmap* next = image->Store->GetLevelBitmap(level + 1, nullptr, nullptr);
    if (!next) break;
    ++level;
    levelBitmap = next;
    size = next->Size();
  }
  if (level == 0) return image;
  // The level's picture keeps the full one (which owns the level) as a tag.
  Ref<TImage> result = ImageFromBitmapHook(levelBitmap, false, FileName);
  if (!result) return image;
  result->Store->AddTag(image.Detach());
  return result;
}
