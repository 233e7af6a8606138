// A frame cut short for a key press: a frame of many large pictures takes a
// software renderer seconds, and the thread that draws it reads its input
// only after it. While a TFrameCut lives on the calling thread, the tiles
// of pictures drawn there ask it before the frame's first one and after
// every kTilesBetweenChecks: once its Interrupt answers True (a key press
// waits), the frame is cut: it draws and uploads no more tiles and is not
// presented, so that the thread reads the key after a bounded part of the
// frame however many pictures the slide holds. The frame after it is drawn
// whole.
#pragma once

#include <cstdint>

class TFrameCut {
 public:
  using TInterrupt = bool (*)();
  static constexpr int32_t kTilesBetweenChecks = 16;
  explicit TFrameCut(TInterrupt Interrupt);
  ~TFrameCut();
  TFrameCut(const TFrameCut&) = delete;
  TFrameCut& operator=(const TFrameCut&) = delete;
  // Whether the frame was cut, and the tiles it drew.
  bool Cut() const { return FCut; }
  int32_t TilesDrawn() const { return FTilesDrawn; }
  // On the calling thread: whether one more tile may be drawn now (True
  // without a frame cut living there); False once the frame is cut.
  static bool TakeTileDraw();
  // On the calling thread: whether its frame was cut.
  static bool FrameCut();

 private:
  TFrameCut* Outer = nullptr;
  TInterrupt FInterrupt = nullptr;
  int32_t FTilesDrawn = 0;
  int32_t FSinceCheck = kTilesBetweenChecks;  // the first tile asks
  bool FCut = false;
};
