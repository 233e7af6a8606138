// Icon and cursor files (".ico", ".cur"): the directory of images and the
// choice of the image that fits a wanted size best, optionally narrowed to
// one of its mip levels. Each image is PNG data or a device-independent
// bitmap with its transparency mask (see LoadIconImageStream).
//
// The file is read from the stream's position at creation, so an icon file
// inside another file or a memory stream reads the same. A directory that
// is malformed or cut short gives a file without images; nothing raises.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "graphics/pictures/kvImage.h"

class TIcoFile : public TRefObject {
  KV_CLASS(TIcoFile)
  // One 16-byte directory entry.
  struct TIconDirEntry {
    uint8_t Width = 0;  // 0 means 256
    uint8_t Height = 0;
    uint8_t ColorCount = 0;
    uint8_t Reserved = 0;
    uint16_t Planes = 0;    // hot-spot x of a cursor
    uint16_t BitCount = 0;  // hot-spot y of a cursor
    uint32_t BytesInRes = 0;
    uint32_t ImageOffset = 0;  // from Start
  };
  static constexpr int32_t kHeaderSize = 6;
  static constexpr int32_t kEntrySize = 16;

  String FileName;
  TStream* Stream = nullptr;  // a reference held only when owned
  bool OwnsStream = false;
  int64_t Start = 0;  // the position of the file's first byte
  bool IsCursor = false;
  int32_t Count = 0;
  std::vector<TIconDirEntry> Entries;

  // Stream must be set (assertion); with AOwnsStream the caller's reference
  // passes to the file.
  static Ref<TIcoFile> Create(TStream* AStream, bool AOwnsStream, const String& AFileName);
  // The picture of image Index, or nil.
  Ref<TImage> LoadImage(int32_t Index);
  // The smallest image at least Width × Height (or, without one, the
  // largest smaller one). With UseMipLevel the picture is narrowed to its
  // deepest mip level still at least Width × Height.
  Ref<TImage> FindBestImage(int32_t Width, int32_t Height, bool UseMipLevel);

 protected:
  void Dispose() override;

 private:
  void ReadDirectory();
};
