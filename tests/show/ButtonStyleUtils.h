// Button styles for the tests: a "btn.ini" cutting one 100 x 40 picture per
// state into nine pieces that fill it without gaps, and the pictures. Each
// picture codes its pixels: red = column, green = row, blue = the state's
// mark (10 normal, 20 hover, 30 pressed), so a composed button shows where
// each of its pixels came from.
#pragma once

#include <map>
#include <string>

#include "tools/showwriter/swIniText.h"
#include "tools/showwriter/swMedia.h"

namespace showtest {

inline constexpr int kStyleW = 100, kStyleH = 40;
inline constexpr uint8_t kStateMark[3] = {10, 20, 30};

inline showwriter::Picture CodedStatePicture(uint8_t Mark, int W = kStyleW, int H = kStyleH) {
  showwriter::Picture p = showwriter::Picture::Solid(W, H, showwriter::Rgba{0, 0, 0});
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) p.SetPixel(x, y, showwriter::Rgba{uint8_t(x), uint8_t(y), Mark});
  return p;
}

// The style file; TextParams lines are added as given (none when empty).
inline std::string ButtonStyleIni(const std::map<std::string, std::string>& TextParams = {}) {
  showwriter::IniText t;
  const char* files[3] = {"n.png", "h.png", "c.png"};
  const char* sections[3] = {"NormalState", "HoverState", "ClickState"};
  for (int i = 0; i < 3; ++i) {
    const std::string f = files[i];
    showwriter::IniNode& s = t.Section(sections[i]);
    s.Add("LeftTop", f + ",0,0,12,10");
    s.Add("Top", f + ",12,0,88,10");
    s.Add("RightTop", f + ",88,0,100,10");
    s.Add("Right", f + ",88,10,100,30");
    s.Add("RightBottom", f + ",88,30,100,40");
    s.Add("Bottom", f + ",12,30,88,40");
    s.Add("LeftBottom", f + ",0,30,12,40");
    s.Add("Left", f + ",0,10,12,30");
    s.Add("Center", f + ",12,10,88,30");
  }
  if (!TextParams.empty()) {
    showwriter::IniNode& s = t.Section("TextParams");
    for (const auto& [k, v] : TextParams) s.Add(k, v);
  }
  return t.ToText(false);
}

// The style's files below Folder ("Folder/btn.ini", "Folder/n.png", ...).
inline void AddButtonStyle(std::map<std::string, showwriter::Bytes>& Files, const std::string& Folder,
                           const std::map<std::string, std::string>& TextParams = {}) {
  const std::string ini = ButtonStyleIni(TextParams);
  Files[Folder + "/btn.ini"] = showwriter::Bytes(ini.begin(), ini.end());
  const char* files[3] = {"n.png", "h.png", "c.png"};
  for (int i = 0; i < 3; ++i) Files[Folder + "/" + files[i]] = showwriter::MakePng(CodedStatePicture(kStateMark[i]));
}

}  // namespace showtest
