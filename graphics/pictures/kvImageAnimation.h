// Image animation parameters: how an image object of a show plays a picture
// that holds a grid of frames (a sprite sheet). The show-data subsystem
// fills the record from an image object's keys ("AnimEnable", "AnimColumns",
// "AnimRows", "AnimCount", "AnimInterval", "AnimRepCount", "AnimOffset") and
// compares records to see whether an object's animation changed.
//
// Limits: the frame count comes from show data; the show reader bounds it
// before it sizes `Intervals` here (a negative count gives no intervals).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/strings/kvByteString.h"
#include "graphics/geometry/kvFloatTypes.h"

struct TImageAnimationParams {
  bool Enabled = false;
  int32_t Columns = 1;
  int32_t Rows = 1;
  int32_t Count = 1;                // number of frames
  std::vector<int32_t> Intervals;   // each frame's duration in percent, Count entries
  int32_t RepCount = 0;             // repetitions
  double Offset = 0.0;              // start offset
};

// Enabled False, 1 column, 1 row, Count 1, no intervals, RepCount 0, Offset
// 0; its Columns, Rows, RepCount and Offset are the defaults of the keys.
extern const TImageAnimationParams DefaultImageAnimationParams;

// Intervals := Count entries from the comma list Text: field i as a decimal
// integer (0 when it is not one), entries past the last field repeating it;
// 100 for every frame when Text is empty.
void ParseAnimationPercents(const TByteString& Text, TImageAnimationParams& Params);
// Equal lengths and entries.
bool SameIntArray(std::span<const int32_t> A, std::span<const int32_t> B);
// Every field equal (Offset as a number), intervals by SameIntArray.
bool SameImageAnimationParams(const TImageAnimationParams& A, const TImageAnimationParams& B);
// The rectangle of cell (Column, Row) of a Width × Height picture cut into
// Columns × Rows cells, computed in double precision.
void TileCellRect(TFloatRect& R, int32_t Width, int32_t Height, int32_t Columns, int32_t Rows, int32_t Column,
                  int32_t Row);
