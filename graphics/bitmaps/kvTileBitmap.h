// `TTileBitmap`: a read-only view of a picture laid out as a grid of cells
// (the frames of an animation, say) in which every cell is surrounded by a
// one-pixel border repeating the cell's edge pixels. A texture made from it
// can be sampled bilinearly right up to a cell's edge without picking up the
// neighbouring cell. The 3D layer's multi-tile texture builds one when it
// loads a picture as a cell grid.
//
// The view is (source width + 2 × columns) × (source height + 2 × rows) in
// the source's format; cells are (width div columns) × (height div rows).
// The grid comes from show data: fewer than one column or row, or cells
// smaller than one pixel, are assertion failures.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graphics/bitmaps/SysBitmap.h"

class TTileBitmap : public TBitmap {
  KV_BITMAP_CLASS(TTileBitmap, TBitmap)
  TSysBitmap* Source = nullptr;  // its typed rows are read directly
  TPoint CellSize;
  bool OwnsSource = false;
  // One byte per view column: 1 for a cell's left and right border columns,
  // 0 inside a cell.
  std::vector<uint8_t> BorderColumns;

  // Source must be a TSysBitmap; with Owns the caller's reference passes to
  // the view.
  static Ref<TTileBitmap> Create(TBitmap* Source, int32_t Columns, int32_t Rows, bool Owns);

  // Count pixels of view row Y from column X (Count cut to the row) into
  // Buffer at byte Offset; answers the bytes written. Out-of-range positions,
  // a negative Offset and a short buffer are assertion failures.
  int32_t GetPixels(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels8(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels16(std::span<uint16_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels24(std::span<TFColor> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels32(std::span<TFColorA> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;

  // The source column of view column X (row of view row Y): border columns
  // read the cell's first or last column.
  int32_t SourceColumn(int32_t X) const;
  int32_t SourceRow(int32_t Y) const;

 protected:
  void Dispose() override;

 private:
  template <class T>
  void ReadRow(TRowsView<T> Rows, std::span<T> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count);
  template <class T>
  int32_t ReadThrough(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count);
};
