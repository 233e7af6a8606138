// The GIF decoder on compressed code streams: frames with every disposal
// method, whose LZW strings run across row ends and sub-blocks, decode to
// the atlases recorded here (checksums of every pixel of level 0).
#include <gtest/gtest.h>

#include <map>

#include "graphics/pictures/gif/SysGifLoader.h"
#include "tests/common/GifTestSupport.h"

using namespace giftest;

namespace {

// A plain LZW encoder: the longest known string, one code each, a clear
// code before the table fills; widths grow as the decoder expects.
std::vector<Code> CompressedCodes(const std::vector<uint8_t> &Indices,
                                  int MinCodeSize) {
  const int clear = 1 << MinCodeSize;
  std::vector<Code> codes;
  std::map<std::pair<int, int>, int> table;
  int width = MinCodeSize + 1;
  int next = clear + 2;
  auto emit = [&](int value) {
    codes.push_back({value, width});
    if (next >= (1 << width) && width < 12)
      ++width;
  };
  auto reset = [&] {
    table.clear();
    width = MinCodeSize + 1;
    next = clear + 2;
  };
  codes.push_back({clear, width});
  if (Indices.empty()) {
    codes.push_back({clear + 1, width});
    return codes;
  }
  int prefix = Indices[0];
  for (size_t i = 1; i < Indices.size(); ++i) {
    const int c = Indices[i];
    const auto found = table.find({prefix, c});
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    emit(prefix);
    if (next < 4093) {
      table[{prefix, c}] = next++;
    } else {
      codes.push_back({clear, width});
      reset();
    }
    prefix = c;
  }
  emit(prefix);
  codes.push_back({clear + 1, width});
  return codes;
}

Bytes PackedImage(uint16_t Left, uint16_t Top, uint16_t W, uint16_t H,
                  const std::vector<uint8_t> &Indices, bool Interlaced = false,
                  int MinCodeSize = 8, size_t BlockSize = 255) {
  return Concat({Descriptor(Left, Top, W, H, Interlaced),
                 ImageData(MinCodeSize, CompressedCodes(Indices, MinCodeSize),
                           BlockSize)});
}

// Runs of a few colours whose lengths do not divide the width, so that
// strings of the dictionary cross row ends.
std::vector<uint8_t> Runs(size_t Count, int Colours, int Start) {
  std::vector<uint8_t> out;
  uint32_t state = uint32_t(Start) * 2654435761u + 1;
  while (out.size() < Count) {
    state = state * 1103515245u + 12345u;
    const size_t run = 1 + (state >> 16) % 11;
    const uint8_t colour = uint8_t((state >> 8) % uint32_t(Colours));
    for (size_t k = 0; k < run && out.size() < Count; ++k)
      out.push_back(colour);
  }
  return out;
}

// FNV-1a over the size and every pixel's B, G, R, A.
uint64_t Checksum(TDirectBitmap *Bitmap) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  add(uint8_t(Bitmap->Width)), add(uint8_t(Bitmap->Width >> 8)),
      add(uint8_t(Bitmap->Height)), add(uint8_t(Bitmap->Height >> 8));
  for (int32_t y = 0; y < Bitmap->Height; ++y)
    for (int32_t x = 0; x < Bitmap->Width; ++x) {
      const TFColorA c = Bitmap->Pixels32[size_t(y)][size_t(x)];
      add(c.B), add(c.G), add(c.R), add(c.A);
    }
  return h;
}

TDirectBitmap *Level0(TBitmapStore *Store) {
  auto *wrapper = dynamic_cast<TWrapperBitmapStore *>(Store);
  return wrapper ? dynamic_cast<TDirectBitmap *>(wrapper->Bitmap) : nullptr;
}

} // namespace

TEST(GifAtlas, CompressedFramesWithEveryDisposalKeepTheirPixels) {
  // A 37 × 23 screen; after a full first frame, each frame covers a part of
  // it with index 0 transparent, through disposal Disposal of the frame
  // before; one frame is interlaced, one has a small minimum code size and
  // 7-byte sub-blocks.
  struct Case {
    const char *Name;
    int Disposal;
    uint64_t Want;
  } cases[] = {
      {"unspecified", 0, 0xd14d761b704ea586},
      {"keep", 1, 0xd14d761b704ea586},
      {"background", 2, 0x02081f803ac58f7a},
      {"previous", 3, 0xaf46075222488ce2},
      {"reserved 4", 4, 0xaf46075222488ce2},
      {"reserved 7", 7, 0xaf46075222488ce2},
  };
  constexpr uint16_t W = 37, H = 23;
  for (const Case &c : cases) {
    Bytes file = Concat({Header(W, H, 7, 3), Netscape(0), Gce(c.Disposal, 4, 0),
                         PackedImage(0, 0, W, H, Runs(size_t(W) * H, 9, 1))});
    file = Concat({file, Gce(c.Disposal, 3, 0),
                   PackedImage(5, 2, 29, 17, Runs(29 * 17, 5, 2))});
    file = Concat({file, Gce(c.Disposal, 3, 0),
                   PackedImage(1, 4, 31, 19, Runs(31 * 19, 6, 3), true)});
    file =
        Concat({file, Gce(c.Disposal, 2, 0),
                PackedImage(9, 0, 13, 11, Runs(13 * 11, 4, 4), false, 2, 7)});
    file = Concat({file, Gce(0, 5, 0),
                   PackedImage(0, 0, W, H, Runs(size_t(W) * H, 200, 5)),
                   kTrailer});
    Ref<TMemoryStream> stream = StreamOf(file);
    Ref<TBitmapStore> store = LoadBitmapStore(
        stream.Get(), u"c.gif|framesatlas", false, TLevelProcFactory());
    ASSERT_TRUE(store) << c.Name;
    TDirectBitmap *atlas = Level0(store.Get());
    ASSERT_TRUE(atlas) << c.Name;
    EXPECT_EQ(atlas->Width * atlas->Height, int32_t(W) * H * 5) << c.Name;
    EXPECT_EQ(Checksum(atlas), c.Want)
        << c.Name << std::hex << " 0x" << Checksum(atlas);
  }
}

TEST(GifAtlas, CompressedStillPictureDecodesToItsIndices) {
  // The encoder above against the decoder: every pixel its palette colour.
  constexpr uint16_t W = 41, H = 13;
  const std::vector<uint8_t> indices = Runs(size_t(W) * H, 7, 6);
  for (int minCodeSize : {3, 8}) {
    Ref<TMemoryStream> stream = StreamOf(Concat(
        {Header(W, H), PackedImage(0, 0, W, H, indices, false, minCodeSize, 11),
         kTrailer}));
    Ref<TBitmapStore> store =
        LoadBitmapStore(stream.Get(), u"s.gif", false, TLevelProcFactory());
    ASSERT_TRUE(store);
    TDirectBitmap *bitmap = Level0(store.Get());
    ASSERT_TRUE(bitmap);
    int differences = 0;
    for (uint16_t y = 0; y < H; ++y)
      for (uint16_t x = 0; x < W; ++x) {
        const TFColorA c = bitmap->Pixels32[y][x];
        const int i = indices[size_t(y) * W + x];
        differences +=
            c.R != PalR(i) || c.G != PalG(i) || c.B != PalB(i) || c.A != 255;
      }
    EXPECT_EQ(differences, 0) << minCodeSize;
  }
}
