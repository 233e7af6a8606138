// JPEG fixtures made in the tests with libjpeg-turbo's compressor: colour,
// greyscale and CMYK pictures, with an ICC profile written by
// jpeg_write_icc_profile or any APP segments written by jpeg_write_marker.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

struct TJpegMarker {
  int Code;  // JPEG_APP0 + n
  std::vector<uint8_t> Data;
};

struct TJpegFixture {
  int Width = 8;
  int Height = 8;
  J_COLOR_SPACE Space = JCS_RGB;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
  int Quality = 90;
  // The sample of channel c at (x, y); the default draws a gradient.
  std::function<uint8_t(int x, int y, int c)> Sample = [](int x, int y, int c) {
    return uint8_t((x * 7 + y * 3 + c * 50) & 255);
  };
  std::vector<uint8_t> Icc;          // written with jpeg_write_icc_profile
  std::vector<TJpegMarker> Markers;  // written in order after the header
  bool Progressive = false;          // libjpeg's simple progression of scans
};

inline int JpegComponents(J_COLOR_SPACE Space) { return Space == JCS_GRAYSCALE ? 1 : Space == JCS_CMYK ? 4 : 3; }

inline std::vector<uint8_t> MakeJpeg(const TJpegFixture& F) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  const int n = JpegComponents(F.Space);
  c.image_width = JDIMENSION(F.Width);
  c.image_height = JDIMENSION(F.Height);
  c.input_components = n;
  c.in_color_space = F.Space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, F.Quality, TRUE);
  if (F.Progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (!F.Icc.empty()) jpeg_write_icc_profile(&c, F.Icc.data(), unsigned(F.Icc.size()));
  for (const TJpegMarker& m : F.Markers) jpeg_write_marker(&c, m.Code, m.Data.data(), unsigned(m.Data.size()));
  std::vector<JSAMPLE> row(size_t(F.Width) * size_t(n));
  while (c.next_scanline < c.image_height) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < F.Width; ++x)
      for (int k = 0; k < n; ++k) row[size_t(x * n + k)] = F.Sample(x, y, k);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// A reference decode with the loader's settings: rows of blue, green, red.
inline std::vector<std::vector<uint8_t>> ReferenceDecodeBgr(const std::vector<uint8_t>& Bytes, int Scale) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, Bytes.data(), (unsigned long)Bytes.size());
  jpeg_read_header(&d, TRUE);
  d.scale_num = 1;
  d.scale_denom = 1u << Scale;
  d.do_block_smoothing = TRUE;
  d.out_color_space = JCS_EXT_BGR;
  d.dct_method = JDCT_IFAST;
  d.two_pass_quantize = FALSE;
  d.dither_mode = JDITHER_ORDERED;
  jpeg_start_decompress(&d);
  std::vector<std::vector<uint8_t>> rows;
  while (d.output_scanline < d.output_height) {
    std::vector<uint8_t> r(size_t(d.output_width) * 3);
    JSAMPROW p = r.data();
    jpeg_read_scanlines(&d, &p, 1);
    rows.push_back(std::move(r));
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rows;
}

// Half of Good's scan followed by a copy of its frame header (SOF0): the
// header reads, and libjpeg refuses the second frame while decoding.
inline std::vector<uint8_t> WithSecondFrameHeader(const std::vector<uint8_t>& Good) {
  std::vector<uint8_t> bytes(Good.begin(), Good.begin() + long(Good.size() / 2));
  for (size_t i = 2; i + 3 < Good.size(); ++i)
    if (Good[i] == 0xFF && Good[i + 1] == 0xC0) {
      const size_t len = size_t(Good[i + 2] << 8 | Good[i + 3]);
      bytes.insert(bytes.end(), Good.begin() + long(i), Good.begin() + long(i + 2 + len));
      return bytes;
    }
  return {};
}
