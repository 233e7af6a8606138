// make-main-icon: draws the program's icon at 16, 32, 48 and 256 pixels and
// writes it as an ".ico" of uncompressed 32-bit entries. Its output is
// committed as resources/GROUP_ICON/MAINICON.ico.
//
//   make-main-icon FILE
#include <cstdio>
#include <exception>
#include <fstream>

#include "tools/iconpack/ipIcons.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-main-icon FILE\n");
    return 2;
  }
  try {
    std::vector<iconpack::Image> images;
    for (int32_t size : {16, 32, 48, 256}) images.push_back(iconpack::DrawProgramIcon(size));
    const iconpack::Bytes data = iconpack::EncodeIconFile(images);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "make-main-icon: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-main-icon: %s\n", e.what());
    return 1;
  }
  return 0;
}
