// A small navigation-bar skin for the overlay and engine tests: a 1 × 2
// grid without buttons, its picture 400 × 50, read from "nav/skin.ini".
#pragma once

#include <cstring>

#include "tests/show/ShowObjectsTestUtils.h"
#include "tools/showwriter/swMedia.h"

namespace overlaytest {

inline constexpr const char* kPlainSkin =
    "[Common]\r\nColsCount=1\r\nRowsCount=2\r\n[CellWithObjects]\r\nCell=1,2\r\nTopOffset=10\r\n"
    "[Cell(1:1)]\r\nBounds=0,0,400,40\r\nflnm_Texture=cell.png\r\n"
    "[Cell(1:2)]\r\nBounds=0,0,400,40\r\nflnm_Texture=cell.png\r\n";

// Puts the skin's files into Source.
inline void AddPlainSkin(showtest::TMemoryFileSource* Source) {
  Source->Files["nav/skin.ini"] = showwriter::Bytes(kPlainSkin, kPlainSkin + std::strlen(kPlainSkin));
  Source->Files["nav/cell.png"] =
      showwriter::MakePng(showwriter::Picture::Solid(20, 30, showwriter::Rgba{0, 200, 0}));
}

// The show options of a panel at the bottom of the window with that skin.
inline void UsePanel(showwriter::IniNode& Main) {
  Main.Set("opt_fcp", 1).Set("opt_hidecursor", 0).Set("opt_nav_inifile", "nav/skin.ini").Set("opt_cp", "Bottom");
}

}  // namespace overlaytest
