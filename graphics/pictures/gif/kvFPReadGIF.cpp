#include "graphics/pictures/gif/kvFPReadGIF.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/log/kvLog.h"
#include "foundation/streams/kvStream.h"
#include "graphics/pictures/kvImage.h"

namespace {

// Reads exactly Count bytes or raises EStreamReadError.
void ReadExact(TStream* Stream, void* Data, int32_t Count) {
  if (Stream->ReadData(TWriteBuffer(static_cast<uint8_t*>(Data), size_t(Count)), Count) != Count)
    throw EStreamReadError();
}

// Moves the stream forward by Count bytes.
void SkipBytes(TStream* Stream, int64_t Count) { Stream->SetPosition(Stream->GetPosition() + Count); }

// Skips data sub-blocks up to the zero length byte; a stream that ends
// first raises EStreamReadError.
void SkipSubBlocks(TStream* Stream) {
  for (uint8_t length = Stream->ReadByte(); length != 0; length = Stream->ReadByte()) SkipBytes(Stream, length);
}

uint16_t WordAt(const uint8_t* Bytes) { return uint16_t(Bytes[0] | Bytes[1] << 8); }

TGifHeader ReadHeader(TStream* Stream) {
  uint8_t b[13];
  ReadExact(Stream, b, 13);
  TGifHeader h{};
  std::memcpy(h.Signature, b, 3);
  std::memcpy(h.Version, b + 3, 3);
  h.ScreenWidth = WordAt(b + 6);
  h.ScreenHeight = WordAt(b + 8);
  h.Flags = b[10];
  h.Background = b[11];
  h.AspectRatio = b[12];
  return h;
}

TGifImageDescriptor ReadDescriptor(TStream* Stream) {
  uint8_t b[9];
  ReadExact(Stream, b, 9);
  return TGifImageDescriptor{WordAt(b), WordAt(b + 2), WordAt(b + 4), WordAt(b + 6), b[8]};
}

TGifGraphicsControlExtension ReadGraphicControl(TStream* Stream) {
  uint8_t b[6];
  ReadExact(Stream, b, 6);
  return TGifGraphicsControlExtension{b[0], b[1], WordAt(b + 2), b[4], b[5]};
}

bool IsGifHeader(const TGifHeader& Header) {
  return std::memcmp(Header.Signature, "GIF", 3) == 0 &&
         (std::memcmp(Header.Version, "87a", 3) == 0 || std::memcmp(Header.Version, "89a", 3) == 0);
}

constexpr uint8_t kTransparentFlag = 0x01;
constexpr uint8_t kColorTableFlag = 0x80;
constexpr uint8_t kInterlacedFlag = 0x40;

int32_t ColorTableEntries(uint8_t Flags) { return 1 << ((Flags & 7) + 1); }

}  // namespace

// ---------------------------------------------------------------------------
// TFPCustomImageReader, TFPPalette

void TFPCustomImageReader::Progress(uint8_t Stage, uint8_t PercentDone, bool RedrawNow, const TRect& R,
                                    const String& Msg, bool& Continue) {
  if (OnProgress) OnProgress(this, Stage, PercentDone, RedrawNow, R, Msg, Continue);
}

void TFPPalette::Clear() {
  Colors.clear();
  Count = 0;
}

int32_t TFPPalette::Add(TFColorA Colour) {
  if (Count >= int32_t(Colors.size())) Colors.resize(Colors.empty() ? 16 : Colors.size() * 2);
  Colors[size_t(Count)] = Colour;
  return Count++;
}

void TFPPalette::SetCount(int32_t N) {
  if (N < 0) N = 0;
  if (N > Count && size_t(N) > Colors.size()) Colors.resize(size_t(N));
  Count = N;
}

TFColorA TFPPalette::Entry(int32_t Index) const {
  return Index >= 0 && Index < Count ? Colors[size_t(Index)] : ColorANone;
}

// ---------------------------------------------------------------------------
// TFPReaderGif: file structure

void TFPReaderGif::Dispose() {
  FreeAndNil(LocalPalette);
  FreeAndNil(GlobalPalette);
  ActivePalette = nullptr;
  Indices.release();
  TFPCustomImageReader::Dispose();
}

bool TFPReaderGif::InternalCheck(TStream* Stream) {
  const int64_t start = Stream->GetPosition();
  bool gif = false;
  try {
    gif = IsGifHeader(ReadHeader(Stream));
  } catch (const EStreamReadError&) {
    gif = false;
  }
  Stream->SetPosition(start);
  return gif;
}

void TFPReaderGif::EnsurePalettes() {
  if (!LocalPalette) LocalPalette = New<TFPPalette>().Detach();
  if (!GlobalPalette) GlobalPalette = New<TFPPalette>().Detach();
  LocalPalette->Clear();
  GlobalPalette->Clear();
  ActivePalette = GlobalPalette;
}

void TFPReaderGif::ProgressAt(TStream* Stream, uint8_t Stage, bool& Continue) {
  const int64_t size = Stream->GetSize();
  const int64_t percent = size > 0 ? std::clamp<int64_t>(Stream->GetPosition() * 100 / size, 0, 100) : 0;
  Progress(Stage, uint8_t(percent), false, TRect{}, String(), Continue);
}

void TFPReaderGif::InternalRead(TStream* Stream, Ref<TDirectBitmap>& Bitmap) {
  // 1. A fresh start.
  Bitmap = nullptr;
  IsAnimated = false;
  LoopCount = 1;
  GraphicControlRead = false;
  Transparent = false;
  EnsurePalettes();
  Indices.clear();
  IndicesSize = 0;
  // 2.
  bool go = true;
  Progress(0, 0, false, TRect{}, String(), go);
  if (!go) return;
  // 3. The header and logical screen descriptor.
  Stream->SetPosition(0);
  Header = ReadHeader(Stream);
  ProgressAt(Stream, 1, go);
  if (!go) return;
  // 4.
  if (Header.Flags & kColorTableFlag) ReadGlobalPalette(Stream, ColorTableEntries(Header.Flags));
  // 5. The first image; a second one makes the file animated.
  // The search for a second image consumes the extensions after the first;
  // the first image's control block is put back, and when a second image
  // follows the stream goes back to the end of the first image, so that the
  // frames after it are read with their own control blocks.
  bool first = true;
  int64_t firstEnd = 0;
  TGifGraphicsControlExtension firstControl{};
  for (;;) {
    const char introducer = ReadBlockIntroducer(Stream);
    if (introducer == ';') {
      SkipBytes(Stream, -1);
      if (!first) GraphicControl = firstControl;
      break;
    }
    if (introducer != ',') continue;
    if (!first) {
      IsAnimated = true;
      Stream->SetPosition(firstEnd);
      GraphicControl = firstControl;
      break;
    }
    first = false;
    ReadImage(Stream, Bitmap);
    firstEnd = Stream->GetPosition();
    firstControl = GraphicControl;
  }
  // 6.
  Progress(2, 100, false, TRect{}, String(), go);
}

void TFPReaderGif::StartImage(TStream* Stream) {
  Descriptor = ReadDescriptor(Stream);
  if (Descriptor.Flags & kColorTableFlag) {
    ReadLocalPalette(Stream, ColorTableEntries(Descriptor.Flags));
    ActivePalette = LocalPalette;
  } else {
    ActivePalette = GlobalPalette;
  }
  AnalyzeImage();
}

void TFPReaderGif::ReadImage(TStream* Stream, Ref<TDirectBitmap>& Bitmap) {
  StartImage(Stream);
  // The bitmap comes after the decoding: with indices every pixel is
  // written from them; when the data fail the image is transparent black,
  // a cleared bitmap (a large one then costs no writes at all).
  const bool decoded = DecodeIndices(Stream);
  ChargeGifBytes(int64_t(Width) * Height * 4);
  Bitmap = TDirectBitmap::Create(Width, Height, pfA8R8G8B8, !decoded);
  if (decoded) WriteScanLine(Bitmap.Get());
}

bool TFPReaderGif::ReadImageInto(TStream* Stream, TDirectBitmap* Target, int32_t CellX, int32_t CellWidth,
                                 int32_t CellHeight) {
  KvAssert(Target != nullptr && !Target->Pixels32.empty());
  StartImage(Stream);
  const bool decoded = DecodeIndices(Stream);
  // An image without pixels is refused as its own bitmap refuses it.
  KvAssert(Width >= 1 && Height >= 1);
  if (!decoded) return false;
  const int32_t columns = std::clamp(CellWidth - Descriptor.Left, 0, Width);
  const int32_t rows = std::clamp(CellHeight - Descriptor.Top, 0, Height);
  if (columns == 0 || rows == 0) return false;
  const bool opaque = WriteIndices(Target, CellX + Descriptor.Left, Descriptor.Top, columns, rows);
  return opaque && columns == CellWidth && rows == CellHeight;
}

void TFPReaderGif::ReadFrame(TStream* Stream, Ref<TDirectBitmap>& Bitmap) {
  Bitmap = nullptr;
  if (FindNextImage(Stream)) ReadImage(Stream, Bitmap);
}

bool TFPReaderGif::FindNextImage(TStream* Stream) {
  // 1.
  Indices.clear();
  IndicesSize = 0;
  // 2. The previous image's transparent entry gets its colour back.
  if (Transparent && ActivePalette && TransparentIndex < ActivePalette->Count)
    ActivePalette->Colors[TransparentIndex] = SavedColor;
  Transparent = false;
  // 3.
  GraphicControlRead = false;
  for (;;) {
    const char introducer = ReadBlockIntroducer(Stream);
    if (introducer == ';') return false;
    if (introducer == ',') return true;
  }
}

bool TFPReaderGif::ReadNextImage(TStream* Stream) {
  GraphicControlRead = false;
  for (;;) {
    const char introducer = ReadBlockIntroducer(Stream);
    if (introducer == ';') return false;
    if (introducer == ',') break;
  }
  Descriptor = ReadDescriptor(Stream);
  if (Descriptor.Flags & kColorTableFlag) SkipPalette(Stream, ColorTableEntries(Descriptor.Flags));
  return SkipImageData(Stream);
}

char TFPReaderGif::ReadBlockIntroducer(TStream* Stream) {
  uint8_t b = 0;
  do {
    if (Stream->Read(TWriteBuffer(&b, 1), 0, 1) != 1) return ';';
  } while (b == 0);
  if (b != '!') return char(b);
  switch (Stream->ReadByte()) {
    case 0x01:  // plain text
      SkipBytes(Stream, Stream->ReadByte());
      SkipSubBlocks(Stream);
      break;
    case 0xF9:  // graphic control: six bytes, whatever the block size says
      GraphicControl = ReadGraphicControl(Stream);
      GraphicControlRead = true;
      break;
    case 0xFE:  // comment
      SkipSubBlocks(Stream);
      break;
    case 0xFF: {  // application
      uint8_t length = Stream->ReadByte();
      while (length != 0) {
        if (length == 11) {
          char id[11];
          ReadExact(Stream, id, 11);
          if (std::memcmp(id, "NETSCAPE2.0", 11) == 0) {
            HasNetscapeBlock = true;
            length = Stream->ReadByte();
            if (length == 3) {
              if (Stream->ReadByte() == 1) {
                IsAnimated = true;
                const uint16_t loops = Stream->ReadWord();
                LoopCount = loops == 65535 ? 0 : loops;
              } else {
                Stream->ReadWord();
              }
              length = Stream->ReadByte();
            }
            continue;
          }
        } else {
          SkipBytes(Stream, length);
        }
        length = Stream->ReadByte();
      }
      break;
    }
    default:
      break;
  }
  return '!';
}

// ---------------------------------------------------------------------------
// Palettes and images

void TFPReaderGif::ReadPalette(TStream* Stream, TFPPalette* Palette, int32_t N) {
  Palette->SetCount(0);
  for (int32_t i = 0; i < N; ++i) {
    uint8_t rgb[3];
    ReadExact(Stream, rgb, 3);
    Palette->Add(TFColorA{rgb[2], rgb[1], rgb[0], 255});
  }
  if (N < 256) {
    Palette->SetCount(256);
    for (int32_t i = N; i < 256; ++i) Palette->Colors[size_t(i)] = ColorANone;
  }
}

void TFPReaderGif::ReadGlobalPalette(TStream* Stream, int32_t N) { ReadPalette(Stream, GlobalPalette, N); }

void TFPReaderGif::ReadLocalPalette(TStream* Stream, int32_t N) { ReadPalette(Stream, LocalPalette, N); }

void TFPReaderGif::SkipPalette(TStream* Stream, int32_t N) { SkipBytes(Stream, int64_t(3) * N); }

void TFPReaderGif::ChargeGifBytes(int64_t Bytes) {
  if (Charge && !Charge->Take(Bytes)) throw EGifError(u"GIF image past the picture budget");
}

void TFPReaderGif::AnalyzeImage() {
  // 1.
  KvAssertMsg(IsGifHeader(Header), u"Unknown/Unsupported GIF image type");
  // 2.
  TransparentIndex = Header.Background;
  Width = Descriptor.Width;
  Height = Descriptor.Height;
  Interlaced = (Descriptor.Flags & kInterlacedFlag) != 0;
  // 3. The background-index rule, unless a graphic control extension says.
  Transparent = Header.Background != 0;
  if (GraphicControlRead) {
    Transparent = (GraphicControl.Flags & kTransparentFlag) != 0;
    if (Transparent) TransparentIndex = GraphicControl.TransparentColorIndex;
  }
  // 4. Images above the GIF limit are refused before anything is allocated;
  // the index buffer is sized in 64 bits.
  if (int64_t(Width) * Height > MaxPixels) throw EGifError(u"GIF image too large");
  IndicesSize = (int64_t(Height) + 1) * Width;
  ChargeGifBytes(IndicesSize > IndicesCharged ? IndicesSize - IndicesCharged : 0);
  IndicesCharged = std::max(IndicesCharged, IndicesSize);
  Indices.resize(size_t(IndicesSize));
  // 5.
  if (Transparent && ActivePalette && TransparentIndex < ActivePalette->Count) {
    SavedColor = ActivePalette->Colors[TransparentIndex];
    ActivePalette->Colors[TransparentIndex].A = 0;
  }
}

bool TFPReaderGif::WriteScanLine(TBitmap* Bitmap) {
  auto* direct = dynamic_cast<TDirectBitmap*>(Bitmap);
  KvAssert(direct != nullptr && !direct->Pixels32.empty());
  WriteIndices(direct, 0, 0, Width, Height);
  return true;
}

bool TFPReaderGif::WriteIndices(TDirectBitmap* Target, int32_t X, int32_t Y, int32_t Columns, int32_t Rows) {
  TFColorA colours[256];
  bool anyClear = false;  // a colour with alpha 0 that an index may pick
  for (int32_t i = 0; i < 256; ++i) {
    colours[i] = ActivePalette->Entry(i);
    anyClear = anyClear || colours[i].A == 0;
  }
  const uint8_t* index = Indices.data();
  const int32_t count = std::min(Columns, Width);
  bool opaque = true;
  auto fillRow = [&](int32_t y) {
    if (y < Rows) {
      TFColorA* row = Target->Pixels32[size_t(Y + y)].data() + X;
      if (!anyClear) {
        for (int32_t x = 0; x < count; ++x) row[x] = colours[index[x]];
      } else {
        uint8_t alphas = 0xFF;  // 0 once a pixel of alpha 0 was written
        for (int32_t x = 0; x < count; ++x) {
          row[x] = colours[index[x]];
          alphas &= uint8_t(row[x].A == 0 ? 0 : 0xFF);
        }
        opaque = opaque && alphas != 0;
      }
    }
    index += Width;
  };
  if (!Interlaced) {
    for (int32_t y = 0; y < Height; ++y) fillRow(y);
  } else {
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    for (int32_t pass = 0; pass < 4; ++pass)
      for (int32_t y = kStart[pass]; y < Height; y += kStep[pass]) fillRow(y);
  }
  return opaque;
}

bool TFPReaderGif::SkipImageData(TStream* Stream) {
  if (SkipCache.empty()) SkipCache.resize(kSkipCacheSize);
  // The byte at Pos, through the cache.
  auto byteAt = [&](int64_t Pos, uint8_t& Value) {
    if (Pos < SkipCachePos || Pos >= SkipCachePos + SkipCacheCount) {
      Stream->SetPosition(Pos);
      SkipCachePos = Pos;
      SkipCacheCount = std::max(0, Stream->Read(TWriteBuffer(SkipCache), 0, kSkipCacheSize));
      if (SkipCacheCount == 0) return false;
    }
    Value = SkipCache[size_t(Pos - SkipCachePos)];
    return true;
  };
  int64_t pos = Stream->GetPosition();
  uint8_t value = 0;
  if (!byteAt(pos, value)) return false;  // the minimum code size
  ++pos;
  for (;;) {
    if (!byteAt(pos, value)) return false;
    ++pos;
    if (value == 0) break;
    pos += value;
  }
  Stream->SetPosition(pos);
  return true;
}

bool TFPReaderGif::ReadScanLine(TStream* Stream) {
  // Gather the minimum code size and every sub-block into one buffer, then
  // decode from it.
  Ref<TMemoryStream> data = New<TMemoryStream>();
  data->WriteByte(Stream->ReadByte());
  for (uint8_t length = Stream->ReadByte(); length != 0; length = Stream->ReadByte()) {
    uint8_t block[255];
    ReadExact(Stream, block, length);
    data->WriteByte(length);
    data->Write(TReadBuffer(block, length), 0, length);
  }
  data->WriteByte(0);
  data->SetPosition(0);
  return DecodeIndices(data.Get());
}

// ---------------------------------------------------------------------------
// LZW decoding

bool TFPReaderGif::DecodeIndices(TStream* Stream) {
  auto state = std::make_unique<TGifLzwState>();
  state->Stream = Stream;
  state->Reader = this;
  uint8_t minCodeSize = 0;
  if (Stream->Read(TWriteBuffer(&minCodeSize, 1), 0, 1) != 1) return false;
  state->SetCodeSize = minCodeSize;
  // A minimum code size above 11 gives a clear code above 4095, refused when
  // the first (clear) code is handled; the shift stays in range.
  state->ClearCode = 1 << std::min<int32_t>(minCodeSize, 13);
  state->EndCode = state->ClearCode + 1;
  state->CodeSize = minCodeSize + 1;
  state->MaxCode = state->ClearCode + 2;
  state->MaxCodeSize = 2 * state->ClearCode;
  state->CurBit = 0;
  state->LastBit = 0;
  state->LastByte = 2;
  state->Fresh = true;
  state->Done = false;
  state->ZeroDataBlock = false;
  state->StackPtr = 0;
  const int64_t count = int64_t(Width) * Height;
  uint8_t* const out = Indices.data();
  for (int64_t i = 0; i < count;) {
    const int32_t written = LzwDecodeString(*state, out + i, count - i);
    if (written < 0) return false;
    i += written;
  }
  return true;
}

int32_t TFPReaderGif::LzwReadCode(TGifLzwState& State, int32_t CodeWidth) {
  // 1.
  if (State.Fresh) {
    State.Fresh = false;
    return State.ClearCode;
  }
  // 2. Refill: the last two bytes move to the front, the next sub-block
  // follows them.
  if (State.CurBit + CodeWidth >= State.LastBit) {
    if (State.Done) {
      if (State.CurBit >= State.LastBit) GetLog()->WriteLine(u"GIFWarning: DecodeTooFewBits! ");
      return -1;
    }
    State.Buffer[0] = State.Buffer[size_t(State.LastByte - 2)];
    State.Buffer[1] = State.Buffer[size_t(State.LastByte - 1)];
    uint8_t length = 0;
    if (State.Stream->Read(TWriteBuffer(&length, 1), 0, 1) != 1) return -1;
    int32_t got = 0;
    if (length == 0) {
      State.ZeroDataBlock = true;
      State.Done = true;
    } else {
      const int64_t remaining = State.Stream->GetRemaining();
      int32_t wanted = length;
      if (remaining >= 0 && remaining < length) {
        GetLog()->WriteLine(u"GIFWarning: OutOfData! ");
        wanted = int32_t(remaining);
      }
      got = std::max(0, State.Stream->Read(TWriteBuffer(State.Buffer), 2, wanted));
    }
    std::fill(State.Buffer.begin() + 2 + got, State.Buffer.end(), uint8_t(0));
    State.LastByte = got + 2;
    State.CurBit = State.CurBit - State.LastBit + 16;
    State.LastBit = 8 * (got + 2);
  }
  // 3. Codes are packed from the least significant bit.
  const int32_t start = State.CurBit / 8;
  KvAssertMsg(start <= 257, u"StartIndex too large");
  const uint32_t bits = uint32_t(State.Buffer[size_t(start)]) | uint32_t(State.Buffer[size_t(start) + 1]) << 8 |
                        uint32_t(State.Buffer[size_t(start) + 2]) << 16;
  const int32_t code = int32_t((bits >> (State.CurBit % 8)) & ((1u << CodeWidth) - 1));
  State.CurBit += CodeWidth;
  return code;
}

int32_t TFPReaderGif::LzwDecodeString(TGifLzwState& State, uint8_t* Dest, int64_t Room) {
  // 1.
  int32_t code = LzwReadCode(State, State.CodeSize);
  if (code < 0) {
    ProgressAt(State.Stream, 1, State.Continue);
    return code;
  }
  // 2. A clear code resets the tables; the next other code is the string,
  // whatever its value.
  if (code == State.ClearCode) {
    KvAssertMsg(State.ClearCode <= 4095, u"ClearCode too large");
    // Only the entries made since the last clear differ from a fresh table:
    // the ones above the next free code were never written.
    const int32_t from = State.TableReady ? State.ClearCode + 2 : 0;
    const int32_t to = State.TableReady ? State.MaxCode : TGifLzwState::kTableSize;
    for (int32_t i = from; i < to; ++i) {
      State.Prefix[size_t(i)] = 0;
      State.Suffix[size_t(i)] = i < State.ClearCode ? uint32_t(i) : 0;
      // Literals are one long; the clear and end entries, left empty, are
      // read as two (their suffix 0 after literal 0).
      State.Length[size_t(i)] = i < State.ClearCode ? 1 : i < State.ClearCode + 2 ? 2 : 0;
    }
    State.TableReady = true;
    State.CodeSize = State.SetCodeSize + 1;
    State.MaxCodeSize = 2 * State.ClearCode;
    State.MaxCode = State.ClearCode + 2;
    State.StackPtr = 0;
    do {
      code = LzwReadCode(State, State.CodeSize);
    } while (code == State.ClearCode);
    State.FirstCode = code;
    State.OldCode = code;
    if (code < 0) return code;
    Dest[0] = uint8_t(code);
    return 1;
  }
  // 3. The end code: the rest of the sub-blocks is skipped.
  if (code == State.EndCode) {
    if (!State.ZeroDataBlock) {
      uint8_t length = 0;
      while (State.Stream->Read(TWriteBuffer(&length, 1), 0, 1) == 1 && length != 0) SkipBytes(State.Stream, length);
    }
    return -2;
  }
  // 4. A code not in the table yet (KwKwK): the previous string and its
  // first character again.
  const int32_t inCode = code;
  const bool repeat = code >= State.MaxCode;
  if (repeat) code = State.OldCode;
  KvAssertMsg(code <= 4095, u"Code too large");
  const uint32_t repeated = uint32_t(State.FirstCode);
  int32_t written = 0;
  const int32_t length = State.Length[size_t(code)];
  if (length > 0) {
    // 5. A chain through earlier entries only: the string goes backwards
    // straight into place, cut at Room.
    const int64_t total = length + (repeat ? 1 : 0);
    if (repeat && total <= Room) Dest[total - 1] = uint8_t(repeated);
    int64_t at = length - 1;
    while (code >= State.ClearCode) {
      if (at < Room) Dest[at] = uint8_t(State.Suffix[size_t(code)]);
      --at;
      code = int32_t(State.Prefix[size_t(code)]);
    }
    State.FirstCode = int32_t(State.Suffix[size_t(code)]);
    Dest[0] = uint8_t(State.FirstCode);
    written = int32_t(std::min(total, Room));
  } else {
    // 5'. Any other chain is walked through the stack; a self-referring
    // entry, or a chain longer than the stack (a loop through several
    // entries), fails the image.
    auto push = [&](uint32_t Value) {
      if (State.StackPtr >= TGifLzwState::kStackSize) return false;
      State.Stack[size_t(State.StackPtr++)] = Value;
      return true;
    };
    State.StackPtr = 0;
    if (repeat) push(repeated);
    while (code >= State.ClearCode) {
      if (!push(State.Suffix[size_t(code)]) || State.Prefix[size_t(code)] == uint32_t(code)) {
        GetLog()->WriteLine(u"GIF Warning: DecodeCircular! ");
        return -3;
      }
      code = int32_t(State.Prefix[size_t(code)]);
    }
    State.FirstCode = int32_t(State.Suffix[size_t(code)]);
    if (!push(uint32_t(State.FirstCode))) {
      GetLog()->WriteLine(u"GIF Warning: DecodeCircular! ");
      return -3;
    }
    while (State.StackPtr > 0 && written < Room) Dest[written++] = uint8_t(State.Stack[size_t(--State.StackPtr)]);
    State.StackPtr = 0;
  }
  // 6. The new entry: the previous string and this one's first character.
  if (State.MaxCode < TGifLzwState::kTableSize) {
    const int32_t previous = State.Length[size_t(State.OldCode)];
    State.Prefix[size_t(State.MaxCode)] = uint32_t(State.OldCode);
    State.Suffix[size_t(State.MaxCode)] = uint32_t(State.FirstCode);
    State.Length[size_t(State.MaxCode)] = uint16_t(previous > 0 ? previous + 1 : 0);
    ++State.MaxCode;
    if (State.MaxCode >= State.MaxCodeSize && State.MaxCodeSize < TGifLzwState::kTableSize) {
      State.MaxCodeSize *= 2;
      ++State.CodeSize;
    }
  }
  // 7.
  State.OldCode = inCode;
  return written;
}
