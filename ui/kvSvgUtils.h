// Bezier point formulas shared by the raster helper's curve flattening and
// the show objects.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"

// (1-T)^3 P0 + 3T(1-T)^2 P1 + 3T^2(1-T) P2 + T^3 P3, evaluated in double in
// a fixed order so every caller gets the same bits.
double CubicBezierPoint(float P0, float P1, float P2, float P3, double T);
double CubicBezierPoint(double P0, double P1, double P2, double P3, double T);
// (P0 - 2P1 + P2) T^2 - 2T (P0 - P1) + P0.
double QuadraticBezierPoint(double P0, double P1, double P2, double T);

struct TPath;

// Reads path data in the manner of SVG path data (commands M L H V Q T C S Z
// in both cases, numbers separated by blanks or one comma) and appends its
// items to Path. Relative coordinates are taken from the end of the command
// before; with Chained, each point of a relative command is relative to the
// point read before it. Answers 0 when the whole text was read, else the
// 1-based position where reading stopped.
int32_t ParseSvgPath(const String& Text, TPath& Path, bool Chained);
