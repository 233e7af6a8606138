// make-main-icon: draws the program's icon. With FILE alone it writes the
// icon at 16, 32, 48 and 256 pixels as an ".ico" of uncompressed 32-bit
// entries, committed as resources/GROUP_ICON/MAINICON.ico; with --png it
// writes one drawing of SIZE × SIZE pixels as a PNG, as the desktop's icon
// theme takes the program's icon (drawn at build time).
//
//   make-main-icon FILE
//   make-main-icon --png SIZE FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>

#include "tools/iconpack/ipIcons.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: make-main-icon FILE\n       make-main-icon --png SIZE FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool png = argc == 4 && std::strcmp(argv[1], "--png") == 0;
  if (argc != 2 && !png) return Usage();
  int32_t pngSize = 0;
  if (png) {
    char* end = nullptr;
    const long size = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end || size < 1 || size > 1024) return Usage();
    pngSize = int32_t(size);
  }
  const char* file = argv[argc - 1];
  try {
    iconpack::Bytes data;
    if (png) {
      data = iconpack::EncodePng(iconpack::DrawProgramIcon(pngSize));
    } else {
      std::vector<iconpack::Image> images;
      for (int32_t size : {16, 32, 48, 256}) images.push_back(iconpack::DrawProgramIcon(size));
      data = iconpack::EncodeIconFile(images);
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "make-main-icon: cannot write %s\n", file);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-main-icon: %s\n", e.what());
    return 1;
  }
  return 0;
}
