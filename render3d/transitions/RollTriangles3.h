// The geometry of a picture lying flat and wrapped onto a cylinder whose
// axis (the roll line) runs across it, perpendicular to one of eight
// directions. Points before the roll line lie flat; points beyond it wrap
// around the cylinder up to MaxAngle and continue straight from there. The
// roller emits the picture in its flat coordinates as strips of triangles
// with a brightness per vertex and a front/back tag, and maps flat points to
// their rolled positions, in the plane or in depth.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"
#include "render3d/transitions/kvTriController.h"

using TRollTriangleProc = TMethod<void(const TTriVertex&, const TTriVertex&, const TTriVertex&, bool)>;
using TRollTransformProc = TMethod<void(TTriVertex3D&, const TTriVertex&)>;
using TCellProc = TMethod<void(int32_t, int32_t)>;

class TRoller3 : public TRefObject {
  KV_CLASS(TRoller3)
  // Directions: 1 right, 2 left, 3 top, 4 bottom, 5 bottom right, 6 top
  // right, 7 bottom left, 8 top left.
  float DirX = 0;
  float DirY = 0;
  float Position = 0;  // x for horizontal and diagonal directions, y for vertical ones
  float NearX = 0;     // where the rolling starts
  float NearY = 0;
  float Width = 0;
  float Height = 0;
  float FarX = 0;
  float FarY = 0;
  float CornerW = 0;  // diagonal directions only
  float CornerH = 0;
  float DiagPosition = 0;
  float AxisSign = 0;  // axis directions only
  float Radius = 0;
  bool Depth = false;
  float DepthFactor = 0;
  float MaxAngle = 0;  // limited to 3π/2 by Draw
  float MaxBrightness = 0;
  float MinBrightness = 0;
  int32_t Steps = 0;  // strip width inside the curl
  TRollTriangleProc OnTriangle;
  TRollTransformProc Transform;

  TRoller3(float left, float top, float right, float bottom, int32_t direction, bool depth, float depthFactor);
  static Ref<TRoller3> Create(float Left, float Top, float Right, float Bottom, int32_t Direction, bool Depth,
                              float DepthFactor) {
    return New<TRoller3>(Left, Top, Right, Bottom, Direction, Depth, DepthFactor);
  }

  void SetRadius(float Value) { Radius = Value; }
  // The position at which the picture is wholly rolled up, and the one at
  // which it lies wholly flat.
  void GetRange(float& Start, float& End) const;
  // Stores the position and emits every strip through OnTriangle.
  void Draw(float Position);
  // Callback(column, row) for every cell, from the near side.
  void ForEachCell(const TCellProc& Callback, int32_t Columns, int32_t Rows) const;

  // The front/back boundary angle of the depth variant; π/2 when D < 0.
  static double Solve(double A, double B, double C);

  // The four mappings behind Transform.
  void TransformAxisFlat(TTriVertex3D& Out, const TTriVertex& P);
  void TransformAxisDepth(TTriVertex3D& Out, const TTriVertex& P);
  void TransformDiagFlat(TTriVertex3D& Out, const TTriVertex& P);
  void TransformDiagDepth(TTriVertex3D& Out, const TTriVertex& P);

  bool Diagonal() const { return DirX != 0 && DirY != 0; }
  bool Vertical() const { return DirX == 0; }

 private:
  double Brightness(double S) const;
  void DrawAxis();
  void DrawDiag();
  void TransformAxis(TTriVertex3D& Out, const TTriVertex& P, bool WithDepth) const;
  void TransformDiag(TTriVertex3D& Out, const TTriVertex& P, bool WithDepth) const;
};
