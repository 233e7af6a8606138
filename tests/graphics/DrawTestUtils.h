// Helpers of the scaler, drawer, preview and tile tests: working bitmaps
// filled by a formula, byte access to their pixels, and the text of an
// assertion a call raises.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"

// A working bitmap whose byte C of pixel (X, Y) is Fn(X, Y, C).
template <class F>
Ref<TSysBitmap> MakePattern(int32_t W, int32_t H, TPixelFormat* Format, F Fn) {
  Ref<TSysBitmap> b = CreateSysBitmap(W, H, Format);
  const int32_t bpp = Format->BytesPerPixel;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      for (int32_t c = 0; c < bpp; ++c) b->Rows[size_t(y)][size_t(x * bpp + c)] = uint8_t(Fn(x, y, c));
  return b;
}

// Byte C of pixel (X, Y).
inline uint8_t PixelByte(TSysBitmap* B, int32_t X, int32_t Y, int32_t C) {
  return B->Rows[size_t(Y)][size_t(X * B->PixelFormat->BytesPerPixel + C)];
}

// A byte that varies with position and channel without repeating soon.
inline uint8_t Noise(int32_t X, int32_t Y, int32_t C) { return uint8_t((X * 37 + Y * 101 + C * 59) * 2654435761u >> 24); }

// Runs Fn and answers the message of the assertion it raises.
template <class F>
std::u16string AssertionText(F Fn) {
  try {
    Fn();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return u"<no assertion>";
}
