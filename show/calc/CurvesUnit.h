// Contour curves: a mapping of the 256 input levels to output levels, drawn
// as a Catmull-Rom spline through control points into a table. The curve is
// read from a small byte description (a name, then big-endian points); the
// ten built-in contours are kept in that form and read through the same
// reader. Contour 0, "Linear", is the identity.
//
// Description, one contour:
//   4 bytes   name length L, signed little-endian, valid 0..999999
//   L bytes   the name
//   2 bytes   point count N, unsigned big-endian, valid 2..255
//   4 × N     the points in input order, x then y, each unsigned 16-bit
//             big-endian, valid 0..255
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/runtime/SysObj.h"

class TStream;

struct TCurvePoint {
  int32_t X = 0;  // input level
  int32_t Y = 0;  // output level
};

inline constexpr int32_t kCurvePresetCount = 10;

class TCurvesData : public TObject {
  KV_CLASS(TCurvesData)
  // The identity, PresetIndex 0.
  TCurvesData();

  std::string Name;
  // The contour loaded last; -1 after a request for one that does not exist.
  int32_t PresetIndex = 0;
  uint8_t Table[256];  // Table[input] = output
  TCurvePoint First;
  TCurvePoint Last;
  std::vector<TCurvePoint> Points;  // the inner control points, in order read

  // The identity: (0, 0) to (255, 255), no inner points, Table[i] = i.
  void Reset();
  // Stores Number in PresetIndex and reads that built-in contour; a number
  // outside 0..9 sets PresetIndex to -1, empties Name and keeps the curve.
  void LoadPreset(int32_t Number);
  // The name; a length outside 0..999999 gives an empty name and False (the
  // curve follows the four length bytes all the same). A stream that ends
  // early raises EStreamReadError, here and in ReadCurve.
  bool ReadName(TStream* Stream);
  // The count and the points, then the table; a bad count or a coordinate
  // outside 0..255 resets the curve and answers False.
  bool ReadCurve(TStream* Stream);
  // Draws Table from First, the inner points and Last.
  void BuildTable();
  uint8_t GetValue(uint8_t Input) const { return Table[Input]; }

 private:
  std::vector<TCurvePoint> Work;  // the point sequence while drawing
  void DrawSegment(const TCurvePoint& P0, const TCurvePoint& P1, const TCurvePoint& P2, const TCurvePoint& P3);
};
