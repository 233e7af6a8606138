/*
 * Chooses and configures the filter for an effect descriptor, and gives such filters a device to
 * draw on. For a frame, AcquireTargets fills the slide slots, PrepareSlide renders a slide into
 * slot 0 and returns the controller, and the controller's tile turns triangles into vertices of
 * the effecter's batches. The tile takes triangles only between BeginDraw and EndDraw, and it
 * reaches the batches through the effecter. SetRect has to come before rendering, because target
 * offsets, clipping and the tile grid all depend on Rect.
 */
#include "render3d/transitions/Dev3DEffects2.h"

#include <algorithm>
#include <initializer_list>
#include <vector>
#include <utility>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "render3d/transitions/kvDrawFilter2.h"

TCustomFilterFactory CustomFilterFactory = nullptr;

namespace {

// Bounds-checked reads of the descriptor's options: past the end of an
// array a flag reads false and a number 0.
struct TOptions {
  const TGlmEffect& E;
  bool F(size_t K) const { return K < E.Flags.size() && E.Flags[K] != 0; }
  int32_t I(size_t K) const { return K < E.IntParams.size() ? E.IntParams[K] : 0; }
  float R(size_t K) const { return K < E.FloatParams.size() ? E.FloatParams[K] : 0.0f; }
  // The value paired with the first set flag; 0 when none is set.
  int32_t FirstSet(std::initializer_list<std::pair<size_t, int32_t>> Table) const {
    // The order of the pairs decides when several flags are set: with {2, 8} before {3, 1}, flags
    // 2 and 3 together give 8. A table must not hold the value 0, since callers read 0 as no
    // choice.
    for (const auto& [flag, value] : Table)
      if (F(flag)) return value;
    return 0;
  }
};

}  // namespace

Ref<TDrawFilter> CreateEffectFilter(int32_t Width, int32_t Height, TGlmEffect* Effect, double /*Duration*/,
                                    TDrawItem* Context) {
  if (!Effect) return nullptr;
  const TOptions o{*Effect};
  const double w = Width, h = Height;
  switch (Effect->TypeId) {
    case 1:
      return TAlphaFilter::Create();
    case 2: {
      // Flag 6 selects the clock and wins over the direction flags, which is why the table below
      // skips it.
      if (o.F(6)) return TClockEffect::Create(0.5f, 0.5f, o.F(1));
      const int32_t d = o.FirstSet({{2, 8}, {3, 1}, {4, 5}, {5, 4}, {7, 2}, {8, 7}, {9, 3}, {10, 6}});
      if (d == 0) return nullptr;
      // The edge width is a fraction of the mean side: 800 × 600 with 0.25 gives 175. Flag 1 moves
      // directions 1..8 to 9..16.
      return TBroomEffect::Create(float((w + h) * 0.5 * o.R(0)), d + (o.F(1) ? 8 : 0));
    }
    case 3: {
      // The centre is stored in percent, so 50 becomes 0.5.
      const float cx = float(o.I(0) * 0.01), cy = float(o.I(1) * 0.01);
      Ref<TDrawFilter> f;
      if (o.F(2))
        f = TCircleFilter::Create(cx, cy, false);
      else if (o.F(3))
        f = TRhombFilter::Create(cx, cy);
      else if (o.F(4))
        f = TSquareFilter::Create(cx, cy);
      // With none of flags 2 to 4 set there is no filter, and nil is returned.
      if (f) f->Reverse = o.F(0);
      return f;
    }
    case 4: {
      Ref<TDrawFilter> f;
      // Flags 0 and 1 make the same filters as flags 4 and 5 further down, but reversed.
      if (o.F(0)) {
        f = THLines::Create(0.5f, 0.5f);
        f->Reverse = true;
      } else if (o.F(1)) {
        f = TVLines::Create(0.5f, 0.5f);
        f->Reverse = true;
      } else if (o.F(2)) {
        f = TDiagLines::Create(8, 1);
      } else if (o.F(3)) {
        f = TDiagLines::Create(8, 3);
      } else if (o.F(4)) {
        f = THLines::Create(0.5f, 0.5f);
      } else if (o.F(5)) {
        f = TVLines::Create(0.5f, 0.5f);
      } else if (o.F(6)) {
        f = TDiagLines::Create(8, 2);
      } else if (o.F(7)) {
        f = TDiagLines::Create(8, 4);
      }
      return f;
    }
    case 5:
      // The first set flag wins, in the order of the tests.
      if (o.F(0)) return TDiagLines::Create(10, 2);
      if (o.F(1)) return TVLines::Create(0, 1);
      if (o.F(2)) return TDiagLines::Create(10, 3);
      if (o.F(3)) return THLines::Create(1, 0);
      if (o.F(4)) return THLines::Create(0, 0);
      if (o.F(5)) return TDiagLines::Create(10, 4);
      if (o.F(6)) return TVLines::Create(0, 0);
      if (o.F(7)) return TDiagLines::Create(10, 1);
      return nullptr;
    case 6: {
      Ref<TRandomFilter> f = TRandomFilter::Create(o.I(0), o.I(1), uint32_t(o.I(3)));
      // Values below 100 pass through unchanged; from 100 upwards they all become 1000.
      f->Spread = o.I(2) < 100 ? float(o.I(2)) : 1000.0f;
      return f;
    }
    case 7: {
      const int32_t d = o.FirstSet({{0, 2}, {1, 4}, {2, 1}, {3, 3}});
      if (d == 0) return nullptr;
      return TPushFilter::Create(d);
    }
    case 8: {
      const int32_t d = o.FirstSet({{0, 2}, {1, 4}, {2, 1}, {3, 3}});
      if (d == 0) return nullptr;
      return TSlideFilter::Create(d);
    }
    case 9: {
      // Each of the four directions has two flags, one for mode 15 and one for mode 14: direction
      // 3, for example, comes from flag 2 in mode 15 and from flag 5 in mode 14.
      const int32_t mode = (o.F(2) || o.F(4) || o.F(7) || o.F(9)) ? 15 : 14;
      int32_t d = o.FirstSet({{2, 3}, {3, 4}, {4, 4}, {5, 3}, {6, 1}, {7, 2}, {8, 2}, {9, 1}});
      // Unlike the other directional effects, a roll without a direction flag falls back to
      // direction 1 instead of returning nil.
      if (d == 0) d = 1;
      // Flag 1 turns directions 1..4 into 5..8, which are the diagonals in TRoller3's numbering.
      if (o.F(1)) d += 4;
      Ref<TRollEffect2> f = TRollEffect2::Create(mode, d);
      f->FullTurn = o.I(0) == 1;
      // The radius is a fraction of the slide's width, cut to whole pixels: 800 × 0.125 gives 100.
      f->Radius = TruncToInt(w * double(o.R(0)));
      f->ColoredBack = o.F(10);
      ColorRefToFColor(f->BackColor, uint32_t(o.I(1)));
      f->Depth = o.F(11);
      f->DepthFactor = o.R(1);
      return f;
    }
    case 10: {
      const int32_t d = o.FirstSet({{0, 2}, {1, 4}, {2, 1}, {3, 3}});
      if (d == 0) return nullptr;
      return TOverturnEffect::Create(d, o.R(0), o.F(4), o.F(5));
    }
    case 11: {
      const int32_t d = o.FirstSet({{0, 2}, {1, 4}, {2, 1}, {3, 3}});
      if (d == 0) return nullptr;
      return TTwoSlidesEffect::Create(d, o.R(0), o.R(1), o.R(2));
    }
    case 12:
      // Until a factory is installed, type 12 is shown as the plain alpha filter, like an unknown
      // type.
      if (CustomFilterFactory) return CustomFilterFactory(Context, Effect->CustomObject);
      return TAlphaFilter::Create();
    default:
      return TAlphaFilter::Create();
  }
}

Ref<TDrawFilter> CreateTransitionFilter(const TRect& Rect, TGlmEffect* Effect, double Duration, double SmoothLine,
                                        TDrawItem* Context) {
  if (!Effect) return nullptr;
  const int32_t w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  Ref<TDrawFilter> f = CreateEffectFilter(w, h, Effect, Duration, Context);
  // CreateEffectFilter leaves Setup undone, so a filter obtained directly from it still needs this
  // call. A width of 800 with SmoothLine 0.05 gives a parameter of 40.
  if (f) f->Setup(Rect, float(Duration), float(double(w) * SmoothLine));
  return f;
}

// ---------------------------------------------------------------------------
// The effecter, its one-cell controller and its tile

namespace {

// An inverted rectangle with its left and top at the int32 maximum and its right and bottom at the
// minimum, so its overlap with another rectangle is empty.
constexpr TRect kNoClip{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};
constexpr int32_t kScratchSide = 256;
constexpr int32_t kQueueLength = 20;

// The casts come before the shifts because an alpha of 128 or more shifted by 24 would not fit a
// signed int. A = 255, R = 1, G = 2, B = 3 gives 0xFF010203.
uint32_t Argb(const TFColorA& C) { return uint32_t(C.A) << 24 | uint32_t(C.R) << 16 | uint32_t(C.G) << 8 | C.B; }

}  // namespace

TCustomD3DEffecter::TCustomD3DEffecter(T3DScreen* AScreen, TRenderTargetManager* ASharedPool)
    : Screen(AScreen), SharedPool(ASharedPool) {
  KvAssert(Screen != nullptr);
  OwnPool = New<TRenderTargetManager>(false, false, false).Detach();
  TRect out;
  Screen->GetOutputRect(out);
  // The pool starts with the size of the whole output; SetRect narrows it to the slide.
  OwnPool->SetSize(TPoint{out.Right - out.Left, out.Bottom - out.Top});
  // Detach leaves plain owning pointers, which Dispose has to free.
  TexturedBatch = New<TVertexBuffer>(Screen).Detach();
  PlainBatch = New<TVertexBuffer>(Screen).Detach();
  Controller = New<TD3DTriController>(this).Detach();
}

void TCustomD3DEffecter::Dispose() {
  // The targets go back first, since one of them may belong to OwnPool, which is freed further
  // down.
  ReleaseTargets();
  if (TexturedBatch) FreeAndNil(TexturedBatch);
  if (PlainBatch) FreeAndNil(PlainBatch);
  if (Scratch) FreeAndNil(Scratch);
  if (Controller) FreeAndNil(Controller);
  if (OwnPool) FreeAndNil(OwnPool);
  TRefObject::Dispose();
}

void TCustomD3DEffecter::SetRect(const TRect& ARect) {
  OwnPool->SetSize(TPoint{ARect.Right - ARect.Left, ARect.Bottom - ARect.Top});
  Rect = ARect;
  const float xs[2] = {float(ARect.Left), float(ARect.Right)}, ys[2] = {float(ARect.Top), float(ARect.Bottom)};
  // Two x and two y lines make a grid of exactly one cell.
  Controller->SetGrid(xs, ys);
}

void TCustomD3DEffecter::SetClipRect(const TRect& ARect) { ClipRect = ARect; }

void TCustomD3DEffecter::AcquireTargets(bool Both) {
  if (Both) {
    // Only empty slots are filled, so a target already held stays, whichever pool it came from.
    // Without a shared pool both slots can remain empty, and Render would then assert.
    for (Ref<TRenderTargetTexture>& t : SlideTargets)
      if (!t && SharedPool) t = SharedPool->Acquire(Screen);
  } else if (!SlideTargets[0]) {
    SlideTargets[0] = OwnPool->Acquire(Screen);
  }
}

void TCustomD3DEffecter::ReleaseTargets() {
  for (Ref<TRenderTargetTexture>& t : SlideTargets) {
    if (!t) continue;
    // The pool is read from the target itself because slot 0 can come from either pool. The
    // reference is dropped only after Release, and the emptied slot makes a second call harmless.
    if (TRenderTargetManager* pool = t->Pool) pool->Release(t.Get());
    t = nullptr;
  }
}

// Only RenderToTarget follows this index; PrepareSlide and the textured batch stay with slot 0.
void TCustomD3DEffecter::SwapTargets() { CurrentTarget = uint8_t(1 - CurrentTarget); }

TRenderTargetTexture* TCustomD3DEffecter::GetSlideTarget(int32_t Index) {
  KvAssert(Index == 0 || Index == 1);
  return SlideTargets[Index].Get();
}

void TCustomD3DEffecter::Render(TRenderTargetTexture* Target, uint32_t ClearColour, TEffectRenderProc Callback,
                                TRect& Clip) {
  KvAssert(Target != nullptr);
  // The target's area in screen coordinates: Rect's corner with the target's own size. A Rect
  // starting at x = 100, a target 800 wide and a ClipRect from 0 to 500 give a Clip from 100 to
  // 500.
  const TRect area{Rect.Left, Rect.Top, Rect.Left + Target->Size.X, Rect.Top + Target->Size.Y};
  Clip = TRect{std::max(area.Left, ClipRect.Left), std::max(area.Top, ClipRect.Top),
               std::min(area.Right, ClipRect.Right), std::min(area.Bottom, ClipRect.Bottom)};
  // The callback still runs without an overlap, but gets a clip in which nothing can fall.
  if (IsRectEmpty(Clip)) Clip = kNoClip;
  Screen->SetRenderTarget(Target->GetTexture(), Rect.Left, Rect.Top);
  try {
    Screen->Clear(ClearColour, true);
    if (Callback) Callback(Clip);
  } catch (...) {
    // The screen is taken off the target on this path too; otherwise a throwing callback would
    // leave later drawing going into the slide.
    Screen->SetRenderTarget(nullptr, 0, 0);
    throw;
  }
  Screen->SetRenderTarget(nullptr, 0, 0);
}

void TCustomD3DEffecter::RenderToTarget(TEffectRenderProc Callback) {
  TRect clip;
  Render(SlideTargets[CurrentTarget].Get(), 0x00000000u, Callback, clip);
}

TD3DTriController* TCustomD3DEffecter::PrepareSlide(TEffectRenderProc Callback, bool Extend) {
  TRenderTargetTexture* target = SlideTargets[0].Get();
  TRect clip;
  Render(target, 0x00808080u, Callback, clip);
  // Without an overlap there is nothing to extend.
  if (Extend && !IsRectEmpty(clip)) {
    // Clip is in screen coordinates while ExtendEdges counts target pixels, so 100 to 500 becomes
    // 0 to 400 for a Rect starting at 100.
    OffsetRectXY(clip, -Rect.Left, -Rect.Top);
    ExtendEdges(target, clip);
  }
  return Controller;
}

// The column is copied before the row, and the row is then one pixel wider, so it also fills the
// new corner. With a Clip of 400 × 300 at the origin, column 399 goes to 400, then 401 pixels of
// row 299 go to row 300. A side on which the target has no spare pixel is skipped.
void TCustomD3DEffecter::ExtendEdges(TRenderTargetTexture* Target, const TRect& Clip) {
  int32_t width = Clip.Right - Clip.Left;
  if (Target->Size.X > Clip.Right) {
    CopyRegion(Target, Clip.Right - 1, Clip.Top, 1, Clip.Bottom - Clip.Top, Clip.Right, Clip.Top);
    ++width;
  }
  if (Target->Size.Y > Clip.Bottom) CopyRegion(Target, Clip.Left, Clip.Bottom - 1, width, 1, Clip.Left, Clip.Bottom);
}

void TCustomD3DEffecter::CopyRegion(TRenderTargetTexture* Target, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                                    int32_t DestX, int32_t DestY) {
  // Made on first use and kept until Dispose.
  if (!Scratch) Scratch = New<TRenderTargetTexture>(Screen, TPoint{kScratchSide, kScratchSide}, true, false, false).Detach();
  T3DTexture* scratchTexture = Scratch->GetTexture();
  T3DTexture* targetTexture = Target ? Target->GetTexture() : nullptr;
  // If a texture, a surface or the renderer is absent, the copy is silently left out.
  if (!scratchTexture || !targetTexture || !Screen->Renderer) return;
  T3DSurface* scratch = scratchTexture->GetSurface(0);
  T3DSurface* target = targetTexture->GetSurface(0);
  if (!scratch || !target) return;

  std::vector<TRect> from, via, to;
  int32_t freeW = kScratchSide, freeH = kScratchSide;
  // Performs the queued copies in two passes, target to scratch and scratch back to target, then
  // declares the whole scratch surface free again. An empty queue causes no device call.
  auto flush = [&] {
    if (!from.empty()) {
      const int32_t n = int32_t(from.size());
      Screen->Renderer->StretchRect(target, scratch, from.data(), via.data(), n);
      Screen->Renderer->StretchRect(scratch, target, via.data(), to.data(), n);
    }
    from.clear(), via.clear(), to.clear();
    freeW = freeH = kScratchSide;
  };
  for (int32_t dy = 0; dy < Height; dy += kScratchSide) {
    const int32_t h = std::min(kScratchSide, Height - dy);
    for (int32_t dx = 0; dx < Width; dx += kScratchSide) {
      const int32_t w = std::min(kScratchSide, Width - dx);
      // A piece is at most 256 × 256, so it always fits once the scratch surface has been emptied.
      if (w > freeW || h > freeH) flush();
      const int32_t sx = kScratchSide - freeW, sy = kScratchSide - freeH;
      // A piece taller than wide uses up a full column of the free area, any other a full row, so
      // queued pieces never overlap. A 1 × 300 column becomes 1 × 256 at x = 0 and 1 × 44 at x =
      // 1, both in one flush.
      if (w < h)
        freeW -= w;
      else
        freeH -= h;
      from.push_back(TRect{X + dx, Y + dy, X + dx + w, Y + dy + h});
      via.push_back(TRect{sx, sy, sx + w, sy + h});
      to.push_back(TRect{DestX + dx, DestY + dy, DestX + dx + w, DestY + dy + h});
      if (int32_t(from.size()) == kQueueLength) flush();
    }
  }
  // Sends the last, partly filled queue.
  flush();
}

TVertexBuffer* TCustomD3DEffecter::BeginBatch(bool Textured) {
  if (Textured) {
    // Slot 0 is read at each Begin, so the slide has to be acquired and rendered before a tile
    // opens a textured batch.
    TCustomTexture* textures[1] = {SlideTargets[0].Get()};
    TexturedBatch->Begin(textures, 1, 1);
    return TexturedBatch;
  }
  PlainBatch->Begin(nullptr, 0, 0);
  return PlainBatch;
}

void TCustomD3DEffecter::EndBatch(TVertexBuffer* Batch) {
  if (Batch) Batch->Flush();
}

// ---------------------------------------------------------------------------

Ref<TEffTile> TD3DTriController::CreateTile(const TRect& Rect, const TPoint& Index) {
  return New<TD3DTriTile>(this, Rect, Index);
}

void TD3DTriController::GetClipRect(TRect& Rect) { Rect = Effecter ? Effecter->ClipRect : TRect{}; }

TD3DTriTile::TD3DTriTile(TD3DTriController* AController, const TRect& ARect, const TPoint& AIndex)
    : TEffTile(AController, ARect, AIndex), Effecter(AController ? AController->Effecter : nullptr) {}

TTriVertex TD3DTriTile::PushOffEdge(const TTriVertex& V) const {
  TTriVertex r = V;
  if (!Effecter) return r;
  // The comparison is exact, so only a vertex carrying the very edge value moves: with Left = 100,
  // 100 becomes 98 and 100.5 stays.
  if (r.X == float(Effecter->Rect.Left)) r.X -= 2;
  if (r.Y == float(Effecter->Rect.Top)) r.Y -= 2;
  return r;
}

uint32_t TD3DTriTile::GrayColor(float V) {
  const uint32_t g = TruncToByte(V);
  return 0xFF000000u | g << 16 | g << 8 | g;
}

void TD3DTriTile::BeginDraw(bool Textured, bool Modulate) {
  // Draws cannot be nested; the previous one must have gone through EndDraw.
  KvAssert(Batch == nullptr);
  KvAssert(Effecter != nullptr);
  Batch = Effecter->BeginBatch(Textured);
  Batch->Modulate = Modulate;
}

void TD3DTriTile::EndDraw() {
  KvAssert(Batch != nullptr);
  KvAssert(Effecter != nullptr);
  TVertexBuffer* b = Batch;
  // Batch is cleared before the flush, so the tile counts as closed even if the flush throws.
  Batch = nullptr;
  Effecter->EndBatch(b);
}

void TD3DTriTile::DrawTriangle(TTriangle V) {
  KvAssert(Batch != nullptr);
  T3DPoint p[3];
  TFloatPoint uv[3][1];
  uint32_t c[3];
  for (int i = 0; i < 3; ++i) {
    const TTriVertex q = PushOffEdge(V[size_t(i)]);
    p[i] = T3DPoint{q.X, q.Y, 0};
    // The texture coordinates move along with the pushed vertex, so the picture does not shift
    // against its position.
    uv[i][0] = TFloatPoint{q.X, q.Y};
    // Here the value becomes the alpha of a white vertex, 128 giving 0x80FFFFFF, whereas
    // DrawTriangleEx and DrawTriangle3D turn it into an opaque grey.
    c[i] = uint32_t(TruncToByte(V[size_t(i)].Value)) << 24 | 0xFFFFFFu;
  }
  Batch->AddTriangle(p[0], p[1], p[2], uv[0], uv[1], uv[2], 1, c[0], c[1], c[2], 1);
}

void TD3DTriTile::FillTriangle(TTriangle V, TTriangleColors Colors) {
  KvAssert(Batch != nullptr);
  // The vertices' own values are ignored; colour and alpha come from Colors alone.
  Batch->AddTriangle(T3DPoint{V[0].X, V[0].Y, 0}, T3DPoint{V[1].X, V[1].Y, 0}, T3DPoint{V[2].X, V[2].Y, 0}, nullptr,
                     nullptr, nullptr, 0, Argb(Colors[0]), Argb(Colors[1]), Argb(Colors[2]), 0);
}

void TD3DTriTile::DrawTriangleEx(TTriangle Src, TTriangle Dst) {
  KvAssert(Batch != nullptr);
  // Src supplies the place in the slide and the brightness, Dst only the position on screen, so a
  // piece of the slide can be drawn somewhere else.
  const TFloatPoint uv[3][1] = {{{Src[0].X, Src[0].Y}}, {{Src[1].X, Src[1].Y}}, {{Src[2].X, Src[2].Y}}};
  Batch->AddTriangle(T3DPoint{Dst[0].X, Dst[0].Y, 0}, T3DPoint{Dst[1].X, Dst[1].Y, 0}, T3DPoint{Dst[2].X, Dst[2].Y, 0},
                     uv[0], uv[1], uv[2], 1, GrayColor(Src[0].Value), GrayColor(Src[1].Value),
                     GrayColor(Src[2].Value), 1);
}

void TD3DTriTile::FillTriangle3D(TTriangle3D V, TTriangleColors Colors) {
  KvAssert(Batch != nullptr);
  Batch->AddTriangle(T3DPoint{V[0].X, V[0].Y, V[0].Z}, T3DPoint{V[1].X, V[1].Y, V[1].Z},
                     T3DPoint{V[2].X, V[2].Y, V[2].Z}, nullptr, nullptr, nullptr, 0, Argb(Colors[0]), Argb(Colors[1]),
                     Argb(Colors[2]), 0);
}

void TD3DTriTile::DrawTriangle3D(TTriangle Src, TTriangle3D Dst) {
  KvAssert(Batch != nullptr);
  const TFloatPoint uv[3][1] = {{{Src[0].X, Src[0].Y}}, {{Src[1].X, Src[1].Y}}, {{Src[2].X, Src[2].Y}}};
  Batch->AddTriangle(T3DPoint{Dst[0].X, Dst[0].Y, Dst[0].Z}, T3DPoint{Dst[1].X, Dst[1].Y, Dst[1].Z},
                     T3DPoint{Dst[2].X, Dst[2].Y, Dst[2].Z}, uv[0], uv[1], uv[2], 1, GrayColor(Src[0].Value),
                     GrayColor(Src[1].Value), GrayColor(Src[2].Value), 1);
}
