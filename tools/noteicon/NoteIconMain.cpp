// make-note-icon: draws the 256 × 256 placeholder icon of audio files (a
// sheet with two beamed notes) and writes it as an 8-bit RGBA PNG and as a
// C++ byte list for graphics/bitmaps/kvListUtilsIcon.inc.
//
//   make-note-icon PNG-FILE INC-FILE
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "graphics/pictures/png/SysPngUtils.h"
#include "graphics/text/kvRasterizerTypes.h"
#include "startup/kvStartup.h"
#include "ui/kvRasterizerUtils.h"

namespace {

constexpr int32_t kSize = 256;
// Cubic approximation of a quarter circle.
constexpr float kArc = 0.5523f;

// An ellipse around (CX, CY) with radii RX, RY, turned by the slant S
// (x shifts by S × y): a note head.
void AddEllipse(TPath& Path, float CX, float CY, float RX, float RY, float S) {
  auto P = [&](float X, float Y, uint32_t Flag) { PathAddPoint(Path, CX + X + S * Y, CY + Y, Flag); };
  const float KX = RX * kArc;
  const float KY = RY * kArc;
  P(RX, 0, kPathMove);
  P(RX, KY, kPathCubic), P(KX, RY, kPathCubic), P(0, RY, kPathCubic);
  P(-KX, RY, kPathCubic), P(-RX, KY, kPathCubic), P(-RX, 0, kPathCubic);
  P(-RX, -KY, kPathCubic), P(-KX, -RY, kPathCubic), P(0, -RY, kPathCubic);
  P(KX, -RY, kPathCubic), P(RX, -KY, kPathCubic), P(RX, 0, kPathCubic);
}

void AddPolygon(TPath& Path, std::initializer_list<TFloatPoint> Points) {
  uint32_t Flag = kPathMove;
  for (const TFloatPoint& P : Points) {
    PathAddPoint(Path, P.X, P.Y, Flag);
    Flag = kPathLine;
  }
}

Ref<TDirectBitmap> DrawIcon() {
  Ref<TRasterHelper> Raster = TRasterHelper::Create();
  Raster->Color = MakeFColorA(0, 0, 0, 0);
  Raster->BeginPaintSize(kSize, kSize);
  // The sheet: a light rounded square with a grey rim and a soft shadow.
  TPath Shadow;
  PathAddRoundRect(Shadow, 22, 14, 222, 238, 26);
  Raster->Color = MakeFColorA(0, 0, 0, 48);
  Raster->DrawPath(Shadow, false);
  TPath Sheet;
  PathAddRoundRect(Sheet, 16, 8, 222, 238, 26);
  Raster->Color = MakeFColorA(250, 250, 250, 255);
  Raster->DrawPath(Sheet, false);
  Raster->Color = MakeFColorA(176, 176, 176, 255);
  Raster->StrokePath(Sheet, 4, true);
  // Two beamed notes.
  TPath Note;
  AddEllipse(Note, 92, 142, 24, 17, -0.35f);
  AddEllipse(Note, 170, 126, 24, 17, -0.35f);
  AddPolygon(Note, {{106, 140}, {106, 48}, {116, 48}, {116, 140}});
  AddPolygon(Note, {{184, 124}, {184, 32}, {194, 32}, {194, 124}});
  AddPolygon(Note, {{106, 48}, {194, 26}, {194, 50}, {106, 72}});
  Raster->Color = MakeFColorA(64, 92, 140, 255);
  Raster->DrawPath(Note, false);
  return Raster->EndPaint();
}

std::string ByteList(const std::vector<uint8_t>& Bytes) {
  std::string Text =
      "// The placeholder icon of audio files, written by tools/noteicon\n"
      "// (make-note-icon); do not edit.\n";
  char Item[8];
  for (size_t I = 0; I < Bytes.size(); ++I) {
    std::snprintf(Item, sizeof Item, "%u,", unsigned(Bytes[I]));
    Text += Item;
    Text += (I % 20 == 19) ? "\n" : "";
  }
  Text += "\n";
  return Text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-note-icon PNG-FILE INC-FILE\n");
    return 2;
  }
  try {
    InitAllModules();
    Ref<TDirectBitmap> Icon = DrawIcon();
    const std::vector<uint8_t> Png = EncodePngRgba(Icon.Get(), 9);
    std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(Png.data()), std::streamsize(Png.size()));
    std::ofstream(argv[2], std::ios::binary) << ByteList(Png);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "make-note-icon: %s\n", E.what());
    return 1;
  }
  return 0;
}
