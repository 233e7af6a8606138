// Helpers of the PNG tests: libpng as an independent writer and raw decoder
// (the oracle), a small chunk writer (zlib + CRC-32) for files libpng would
// refuse to make, and decoding through the program's own reader.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BmpTestWriter.h"
#include "foundation/streams/kvStream.h"
#include "graphics/pictures/png/SysPng.h"

namespace pngtest {

using Bytes = std::vector<uint8_t>;

// A picture in the file's own layout: rows of packed samples, 16-bit
// samples big-endian.
struct RawImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  int ColorType = 0;
  int BitDepth = 8;
  bool Interlaced = false;
  std::vector<Bytes> Rows;
  std::vector<png_color> Palette;
  Bytes Trns;               // palette alpha values
  bool HasTrnsColor = false;
  png_color_16 TrnsColor{};  // grey or RGB key
  double Gamma = 0;          // file gamma written as gAMA when not 0
  Bytes Icc;                 // written as iCCP when not empty
};

inline int Channels(int ColorType) {
  switch (ColorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

inline size_t RowBytesOf(uint32_t Width, int ColorType, int BitDepth) {
  return (size_t(Width) * size_t(Channels(ColorType)) * size_t(BitDepth) + 7) / 8;
}

// A deterministic pattern of samples for any layout; palette indices stay
// below PaletteSize.
inline RawImage Pattern(uint32_t Width, uint32_t Height, int ColorType, int BitDepth, bool Interlaced,
                        uint32_t PaletteSize = 0) {
  RawImage image;
  image.Width = Width;
  image.Height = Height;
  image.ColorType = ColorType;
  image.BitDepth = BitDepth;
  image.Interlaced = Interlaced;
  const size_t rowBytes = RowBytesOf(Width, ColorType, BitDepth);
  uint32_t state = 12345u + uint32_t(ColorType) * 31u + uint32_t(BitDepth);
  for (uint32_t y = 0; y < Height; ++y) {
    Bytes row(rowBytes);
    for (auto& b : row) {
      state = state * 1103515245u + 12345u;
      b = uint8_t(state >> 16);
    }
    if (ColorType == 3) {
      // Indices below the palette size.
      for (uint32_t x = 0; x < Width; ++x) {
        const uint32_t bit = x * uint32_t(BitDepth);
        const uint32_t shift = 8 - uint32_t(BitDepth) - bit % 8;
        const uint8_t mask = uint8_t(((1u << BitDepth) - 1) << shift);
        const uint8_t value = uint8_t((row[bit / 8] >> shift) % PaletteSize);
        row[bit / 8] = uint8_t((row[bit / 8] & ~mask) | (value << shift));
      }
    }
    image.Rows.push_back(std::move(row));
  }
  if (ColorType == 3) {
    for (uint32_t i = 0; i < PaletteSize; ++i)
      image.Palette.push_back(png_color{uint8_t(i * 37 + 5), uint8_t(i * 11 + 100), uint8_t(255 - i * 3)});
  }
  return image;
}

namespace detail {

inline void Fail(png_structp, png_const_charp message) { throw std::runtime_error(message); }
inline void Warn(png_structp, png_const_charp) {}

inline void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
inline void NoFlush(png_structp) {}

struct Reader {
  const Bytes* Data;
  size_t Pos = 0;
};
inline void ReadFromVector(png_structp png, png_bytep data, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->Pos + length > r->Data->size()) png_error(png, "read past end");
  std::memcpy(data, r->Data->data() + r->Pos, length);
  r->Pos += length;
}

}  // namespace detail

// Writes the picture with libpng (its own filters and compression). IDAT
// chunks hold at most IdatSize bytes when IdatSize is given; Filters (libpng's
// PNG_FILTER_* bits), when given, are the only filters libpng may choose.
inline Bytes WritePng(const RawImage& image, size_t IdatSize = 0, int Filters = 0) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::Fail, detail::Warn);
  png_infop info = png_create_info_struct(png);
  try {
    png_set_write_fn(png, &out, detail::WriteToVector, detail::NoFlush);
    if (IdatSize) png_set_compression_buffer_size(png, IdatSize);
    if (Filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, Filters);
    png_set_IHDR(png, info, image.Width, image.Height, image.BitDepth, image.ColorType,
                 image.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (image.Gamma != 0) png_set_gAMA(png, info, image.Gamma);
    if (!image.Icc.empty())
      png_set_iCCP(png, info, "test profile", 0, image.Icc.data(), png_uint_32(image.Icc.size()));
    if (!image.Palette.empty()) png_set_PLTE(png, info, image.Palette.data(), int(image.Palette.size()));
    if (!image.Trns.empty() || image.HasTrnsColor)
      png_set_tRNS(png, info, image.Trns.empty() ? nullptr : image.Trns.data(), int(image.Trns.size()),
                   image.HasTrnsColor ? &image.TrnsColor : nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (const Bytes& row : image.Rows) rows.push_back(const_cast<png_bytep>(row.data()));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  } catch (...) {
    png_destroy_write_struct(&png, &info);
    throw;
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

// libpng's decode of a file without any transformation: the rows in the
// file's layout, the palette and the tRNS values.
inline RawImage ReadPngRaw(const Bytes& file) {
  RawImage image;
  detail::Reader reader{&file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::Fail, detail::Warn);
  png_infop info = png_create_info_struct(png);
  try {
    png_set_read_fn(png, &reader, detail::ReadFromVector);
    png_read_info(png, info);
    image.Width = png_get_image_width(png, info);
    image.Height = png_get_image_height(png, info);
    image.ColorType = png_get_color_type(png, info);
    image.BitDepth = png_get_bit_depth(png, info);
    image.Interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count)) image.Palette.assign(palette, palette + count);
    png_bytep trans = nullptr;
    int transCount = 0;
    png_color_16p transColor = nullptr;
    if (png_get_tRNS(png, info, &trans, &transCount, &transColor)) {
      if (trans) image.Trns.assign(trans, trans + transCount);
      if (transColor && image.ColorType != 3) {
        image.HasTrnsColor = true;
        image.TrnsColor = *transColor;
      }
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    image.Rows.assign(image.Height, Bytes(rowBytes));
    std::vector<png_bytep> rows;
    for (Bytes& row : image.Rows) rows.push_back(row.data());
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  } catch (...) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

// The sample (channel C of pixel X) of a raw row: 16-bit samples give their
// whole value, smaller ones their bits.
inline uint32_t Sample(const RawImage& image, uint32_t Y, uint32_t X, int C) {
  const Bytes& row = image.Rows[Y];
  const uint32_t index = X * uint32_t(Channels(image.ColorType)) + uint32_t(C);
  if (image.BitDepth == 16) return (uint32_t(row[index * 2]) << 8) | row[index * 2 + 1];
  if (image.BitDepth == 8) return row[index];
  const uint32_t bit = index * uint32_t(image.BitDepth);
  return (row[bit / 8] >> (8 - uint32_t(image.BitDepth) - bit % 8)) & ((1u << image.BitDepth) - 1);
}

// --- Hand-made files -------------------------------------------------------

inline void PutBE32(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

inline const Bytes& Signature() {
  static const Bytes sig = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  return sig;
}

// Length, type, data, CRC (of type and data).
inline Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  PutBE32(out, uint32_t(data.size()));
  for (char c : type) out.push_back(uint8_t(c));
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, data.data(), uInt(data.size()));
  PutBE32(out, uint32_t(crc));
  return out;
}

inline Bytes IhdrData(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t compression = 0,
                      uint8_t filter = 0, uint8_t interlace = 0) {
  Bytes d;
  PutBE32(d, w);
  PutBE32(d, h);
  d.insert(d.end(), {depth, colorType, compression, filter, interlace});
  return d;
}

inline Bytes Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0) {
  return Chunk("IHDR", IhdrData(w, h, depth, colorType, 0, 0, interlace));
}

inline Bytes ZlibCompress(const Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK) throw std::runtime_error("compress");
  out.resize(size);
  return out;
}

// Filtered rows (filter byte first) of a non-interlaced picture, all with
// filter type 0.
inline Bytes UnfilteredStream(const RawImage& image) {
  Bytes raw;
  for (const Bytes& row : image.Rows) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  return raw;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Signature + chunks.
inline Bytes File(std::initializer_list<Bytes> chunks) {
  Bytes out = Signature();
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// The chunks of a file: type and data, in order.
struct ChunkInfo {
  std::string Type;
  Bytes Data;
};
inline std::vector<ChunkInfo> SplitChunks(const Bytes& file) {
  std::vector<ChunkInfo> out;
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const uint32_t len = (uint32_t(file[pos]) << 24) | (uint32_t(file[pos + 1]) << 16) |
                         (uint32_t(file[pos + 2]) << 8) | file[pos + 3];
    ChunkInfo c;
    c.Type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    c.Data.assign(file.begin() + long(pos + 8), file.begin() + long(pos + 8 + len));
    out.push_back(std::move(c));
    pos += 12 + len;
  }
  return out;
}

// A copy of a file whose IDAT data are re-cut into chunks of at most
// Piece bytes.
inline Bytes RecutIdat(const Bytes& file, size_t Piece) {
  Bytes idat;
  Bytes out = Signature();
  bool written = false;
  std::vector<ChunkInfo> chunks = SplitChunks(file);
  for (const ChunkInfo& c : chunks)
    if (c.Type == "IDAT") idat.insert(idat.end(), c.Data.begin(), c.Data.end());
  for (const ChunkInfo& c : chunks) {
    if (c.Type != "IDAT") {
      Bytes ch = Chunk(c.Type, c.Data);
      out.insert(out.end(), ch.begin(), ch.end());
    } else if (!written) {
      for (size_t at = 0; at < idat.size(); at += Piece) {
        Bytes piece(idat.begin() + long(at), idat.begin() + long(std::min(idat.size(), at + Piece)));
        Bytes ch = Chunk("IDAT", piece);
        out.insert(out.end(), ch.begin(), ch.end());
      }
      written = true;
    }
  }
  return out;
}

// --- The program's reader --------------------------------------------------

// A memory stream holding the bytes, at its start (BmpTestWriter.h).
using ::StreamOf;

inline std::unique_ptr<TPNGObject> Load(const Bytes& file) {
  auto picture = std::make_unique<TPNGObject>();
  Ref<TMemoryStream> stream = StreamOf(file);
  picture->LoadFromStream(stream.Get());
  return picture;
}

inline std::string Utf8(const String& s) { return std::string(s.begin(), s.end()); }

}  // namespace pngtest
