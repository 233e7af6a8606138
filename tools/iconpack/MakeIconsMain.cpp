// make-icons: draws the program's icons and writes them as the icon pack.
//
//   make-icons FILE
#include <cstdio>
#include <exception>

#include "tools/iconpack/ipIcons.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-icons FILE\n");
    return 2;
  }
  try {
    iconpack::PackWriter writer;
    iconpack::AddProgramIcons(writer);
    if (!writer.Write(argv[1])) {
      std::fprintf(stderr, "make-icons: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-icons: %s\n", e.what());
    return 1;
  }
  return 0;
}
