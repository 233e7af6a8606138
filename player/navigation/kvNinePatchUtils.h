// Nine-patch pictures: a copy of a picture plus four insets that cut it into
// a 3 × 3 grid of corners, edges and centre, drawn stretched into any
// rectangle of a 32-bit bitmap. Patches that keep their size are copied,
// the others stretched with a 16.16 fixed-point bilinear filter whose first
// and last destination pixels sample exactly the first and last source
// pixels; a one-colour centre is filled directly. Every pixel is blended
// over the destination (BlendFColorA); only an opaque one-colour centre
// overwrites it.
//
// Rectangles are half-open: right and bottom are exclusive. Destination and
// patch bitmaps are "A8R8G8B8"; any other format is an assertion failure.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/kvPictureBudget.h"

struct TNinePatch {
  // The record's own copy ("A8R8G8B8"); nil for an empty nine-patch.
  Ref<TDirectBitmap> Bitmap;
  // (0, 0, width, height) of Bitmap; empty without a bitmap.
  TRect Bounds;
  // Insets: left, top, right, bottom, in pixels of Bitmap.
  TRect Margins;
  // Bit 0: the centre patch is one colour.
  int32_t Flags = 0;
  // The copy's bytes on the picture budget.
  TPictureCharge Charge;
};

inline constexpr int32_t NinePatchSolidCentre = 1;

// NinePatchInitRect with the whole of Source (the empty rectangle for nil).
void NinePatchInit(TNinePatch& NP, TBitmap* Source, int32_t LeftInset, int32_t TopInset, int32_t RightInset,
                   int32_t BottomInset);
// Copies SourceRect of Source (only read) into a new bitmap of the record,
// charged to the picture budget; a nil Source, an empty SourceRect or a
// copy the budget cannot hold empties the record.
void NinePatchInitRect(TNinePatch& NP, TBitmap* Source, const TRect& SourceRect, int32_t LeftInset,
                       int32_t TopInset, int32_t RightInset, int32_t BottomInset);
// Releases the bitmap and empties the record.
void NinePatchClear(TNinePatch& NP);

void DrawNinePatch(TDirectBitmap* Dest, const TRect& DestRect, const TNinePatch& NP);
// Draws NP stretched into DestRect, touching only pixels inside ClipRect; a
// cut patch keeps the mapping of the whole patch.
void DrawNinePatchClipped(TDirectBitmap* Dest, const TRect& DestRect, const TRect& ClipRect, const TNinePatch& NP);

// Grid line Index (0..3) of one axis: Low, the two inner lines, High. When
// the insets do not fit, both inner lines meet at the middle.
int32_t NinePatchEdge(int32_t Index, int32_t Low, int32_t High, int32_t LowInset, int32_t HighInset);
// The patch of Column and Row (0..2) of Rect cut by Margins.
void NinePatchRect(TRect& R, int32_t Column, int32_t Row, const TRect& Rect, const TRect& Margins);

// The pieces of the drawing, exposed for their tests.
// True when every pixel of Rect (inside Bmp) equals its top-left pixel.
bool IsSolidColorRect(TDirectBitmap* Bmp, const TRect& Rect);
// Alpha 0 nothing, 255 fills, 1..254 blends; Rect clipped to Bmp.
void FillPatchColor(TDirectBitmap* Bmp, const TRect& Rect, TFColorA Color);
// Blends the source pixels of S over D (equal sizes) inside ClipRect.
void CopyPatch(TDirectBitmap* Dest, TDirectBitmap* Src, const TRect& D, const TRect& S, const TRect& ClipRect);
// Stretches S of Src over D, drawing only C (a part of D).
void StretchPatch(TDirectBitmap* Dest, TDirectBitmap* Src, const TRect& D, const TRect& S, const TRect& C);
// Per byte c0 + (c1 − c0) × W div 65536, truncated toward zero.
TFColorA LerpPixel(const TFColorA* Row, int32_t X0, int32_t X1, int32_t W);
