// Helpers of the resource pack, icon file and icon service tests: plain
// images, pack bytes as memory streams, icon files and module icon groups
// assembled byte by byte, and a program location and screen DPI that a test
// can move.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BmpTestWriter.h"
#include "foundation/app/kxScreen.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/streams/kvStream.h"
#include "foundation/strings/kvUTF8.h"
#include "tests/common/TempFolder.h"
#include "tools/iconpack/ipWriter.h"
#include "tools/showwriter/swBytes.h"

namespace icontest {

using iconpack::Bytes;

inline String W(const std::string& s) {
  String r;
  Utf8ToWide(r, s);
  return r;
}

inline std::string A(const String& s) {
  std::string r;
  WideToUtf8(r, s);
  return r;
}

// A square of one colour (0xAARRGGBB).
inline iconpack::Image Solid(int32_t size, uint32_t argb) {
  iconpack::Image image;
  image.Width = image.Height = size;
  image.Pixels.assign(size_t(size) * size_t(size), argb);
  return image;
}

// A memory stream holding the bytes, at its start (BmpTestWriter.h).
using ::StreamOf;

using showwriter::Put16;
using showwriter::Put32;
inline void Patch32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// An icon file: header (reserved 0, type, count), one 16-byte entry per
// image (width and height as stored, 0 colours, planes 1, 32 bits, size,
// offset), then the images.
struct IcoImage {
  uint8_t width, height;  // as stored: 0 means 256
  Bytes data;
};
inline Bytes IcoFileBytes(const std::vector<IcoImage>& images, uint16_t type = 1, uint16_t reserved = 0) {
  Bytes out;
  Put16(out, reserved);
  Put16(out, type);
  Put16(out, uint32_t(images.size()));
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (const IcoImage& i : images) {
    out.push_back(i.width);
    out.push_back(i.height);
    out.push_back(0);  // colours
    out.push_back(0);  // reserved
    Put16(out, 1);     // planes
    Put16(out, 32);    // bits
    Put32(out, uint32_t(i.data.size()));
    Put32(out, offset);
    offset += uint32_t(i.data.size());
  }
  for (const IcoImage& i : images) out.insert(out.end(), i.data.begin(), i.data.end());
  return out;
}

// Icon-group resource data naming icon images by number, each entry as the
// image's square size (0 for 256) at 32 bits.
inline Bytes ModuleIconGroup(const std::vector<std::pair<uint8_t, uint16_t>>& sizeAndId) {
  Bytes g;
  Put16(g, 0);
  Put16(g, 1);
  Put16(g, uint32_t(sizeAndId.size()));
  for (auto [size, id] : sizeAndId) {
    g.insert(g.end(), {size, size, 0, 0});
    Put16(g, 1);
    Put16(g, 32);
    Put32(g, 0);
    Put16(g, id);
  }
  return g;
}

// The screen made again at the given DPI, and again at the default after.
class DpiScope {
 public:
  explicit DpiScope(const char* dpi) : env_("VESPERINE_DPI", dpi) { DoneScreen(); }
  ~DpiScope() { DoneScreen(); }

 private:
  testfs::ScopedEnv env_;
};

// Moves the program's file name for the life of the object.
class ScopedExe {
 public:
  explicit ScopedExe(const String& name) : old_(ExeFileName) { SetExeFileName(name); }
  ~ScopedExe() { SetExeFileName(old_); }
  ScopedExe(const ScopedExe&) = delete;
  ScopedExe& operator=(const ScopedExe&) = delete;

 private:
  String old_;
};

}  // namespace icontest
