// The outline format shared by the glyph vectorizer and the scanline
// rasterizer: `TPath`, a growing array of `TPathItem`, and the shape
// builders that append contours to it.
//
// Flags: 0 move to (starts a contour; a path starts with a move), 1 line
// to, 2 quadratic Bezier (this item is the control point, the next item the
// end point), 3 cubic Bezier (this item and the next are the control
// points, the one after is the end point), 9 ends the current contour.
// Contours are closed implicitly.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr uint32_t kPathMove = 0;
inline constexpr uint32_t kPathLine = 1;
inline constexpr uint32_t kPathQuadratic = 2;
inline constexpr uint32_t kPathCubic = 3;
inline constexpr uint32_t kPathEndContour = 9;

struct TPathItem {
  float X = 0;
  float Y = 0;
  uint32_t Flag = 0;
};

// Items grows to 16 entries on first use and doubles when full; Count items
// are in use.
struct TPath {
  std::vector<TPathItem> Items;
  int32_t Count = 0;
};

// The index of a new item at the end of the path.
int32_t GrowPath(TPath& Path);
int32_t PathAddPoint(TPath& Path, float X, float Y, uint32_t Flag);
// Move (X, Y), lines to the other three corners and back.
void PathAddRect(TPath& Path, float X, float Y, float W, float H);
// The rectangle widened by T on every side, and inside it a contour running
// the other way, T inside the rectangle: non-zero filling leaves a frame.
void PathAddFrame(TPath& Path, float X, float Y, float W, float H, float T);
// A rectangle with corners rounded by quadratic curves of radius R.
void PathAddRoundRect(TPath& Path, float X, float Y, float W, float H, float R);
