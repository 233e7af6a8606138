#include "graphics/pictures/jpeg/kvJpegPas.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/threads/SysLock.h"
#include "graphics/bitmaps/FastDIB.h"
#include "graphics/pictures/kvImage.h"

namespace {

// The text of every libjpeg error raised out of a decode.
const String SJpegError = u"JPEG error #%d";

// Progress reports at most this often.
constexpr uint32_t kJpegProgressIntervalMs = 500;

struct TJpegContext;

struct TJpegErrorMgr {
  jpeg_error_mgr pub;
  TJpegContext* Context;
};

// libjpeg's progress record with the loader and the throttling state.
struct TJpegProgress {
  jpeg_progress_mgr pub;
  TJpegLoader* Instance;
  int32_t LastPercent;
  uint32_t LastTime;
  uint32_t LastScanLine;
  TJpegContext* Context;
};

// The source hands libjpeg the file's bytes where the stream holds them, all
// that is left at once (as libjpeg's own memory source does): no copy, and
// libjpeg-turbo's fast Huffman path, which needs a few KB buffered ahead,
// runs to the last few KB of the file.
struct TJpegSource {
  jpeg_source_mgr pub;
  TJStream* Stream;
  bool StartOfFile;
  JOCTET FakeEnd[2];  // an end of image, for a file cut short
};

// One decode's state. Made on the heap and value-initialised (all zeros),
// so nothing the error jump skips lives in a stack frame.
struct TJpegContext {
  jpeg_decompress_struct cinfo;
  TJpegErrorMgr err;
  TJpegProgress progress;
  TJpegSource source;
  std::jmp_buf jump;
  bool Created;
  int32_t ErrorCode;
  std::exception_ptr Pending;  // an exception of a progress call-back
  std::vector<JSAMPLE> CmykRow;

  ~TJpegContext() {
    if (Created) jpeg_destroy_decompress(&cinfo);
  }
};

// Runs one sequence of libjpeg calls; False when libjpeg's error handler
// jumped out of it. Step must hold no object with a destructor: the jump
// passes over its frame.
template <class Step>
bool JpegGuard(TJpegContext* Ctx, Step&& DoStep) {
  if (setjmp(Ctx->jump) != 0) return false;
  DoStep();
  return true;
}

[[noreturn]] void RaiseJpegError(TJpegContext* Ctx) {
  if (Ctx->Pending) std::rethrow_exception(Ctx->Pending);
  RaiseAssertion(JpegErrorText(SJpegError, Ctx->ErrorCode), __FILE__, __LINE__);
}

// Error manager: errors jump back to the guard; messages are dropped.
void JpegErrorExit(j_common_ptr cinfo) {
  TJpegContext* ctx = reinterpret_cast<TJpegErrorMgr*>(cinfo->err)->Context;
  ctx->ErrorCode = cinfo->err->msg_code;
  std::longjmp(ctx->jump, 1);
}
void JpegEmitMessage(j_common_ptr, int) {}
void JpegOutputMessage(j_common_ptr) {}
void JpegFormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }
void JpegResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// Data source over the TJStream, like libjpeg's file source.
void JpegInitSource(j_decompress_ptr cinfo) { reinterpret_cast<TJpegSource*>(cinfo->src)->StartOfFile = true; }

boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
  TJpegSource* src = reinterpret_cast<TJpegSource*>(cinfo->src);
  TJStream* stream = src->Stream;
  const int32_t n = std::max(stream->Size - stream->Position, 0);
  if (n > 0) {
    src->pub.next_input_byte = stream->Data.data() + stream->Position;
    src->pub.bytes_in_buffer = size_t(n);
    stream->Seek(stream->Size);
  } else {
    if (src->StartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // A fake end of image: the rest of the picture comes from what was read.
    src->FakeEnd[0] = 0xFF;
    src->FakeEnd[1] = JPEG_EOI;
    src->pub.next_input_byte = src->FakeEnd;
    src->pub.bytes_in_buffer = 2;
  }
  src->StartOfFile = false;
  return TRUE;
}

void JpegSkipInputData(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  while (size_t(count) > src->bytes_in_buffer) {
    count -= long(src->bytes_in_buffer);
    JpegFillInputBuffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= size_t(count);
}

void JpegTermSource(j_decompress_ptr) {}

// Progress: throttled to one report per interval, only on a new percentage;
// the first call only starts the clock.
void JpegProgressMonitor(j_common_ptr cinfo) {
  TJpegProgress* p = reinterpret_cast<TJpegProgress*>(cinfo->progress);
  if (!p || !p->Instance) return;
  const uint32_t now = SysTickMs();
  if (now - p->LastTime < kJpegProgressIntervalMs) return;
  const uint32_t previous = p->LastTime;
  p->LastTime = now;
  if (previous == 0) return;
  if (p->pub.pass_limit <= 0 || p->pub.total_passes <= 0) return;
  const double done = p->pub.completed_passes + double(p->pub.pass_counter) / double(p->pub.pass_limit);
  const int32_t percent = int32_t(done * 100.0 / p->pub.total_passes);
  if (percent == p->LastPercent) return;
  p->LastPercent = percent;
  if (cinfo->is_decompressor) p->LastScanLine = reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline;
  TJpegContext* ctx = p->Context;
  if (p->Instance->OnProgress) {
    try {
      p->Instance->OnProgress(kJpegStageRunning, uint8_t(std::clamp(percent, 0, 100)));
    } catch (...) {
      ctx->Pending = std::current_exception();
    }
  }
  if (ctx->Pending) std::longjmp(ctx->jump, 1);
}

// Prepares a context: error manager, decompressor, optional progress
// monitor, the in-memory source at the start of the file, and the header.
bool JpegOpen(TJpegContext* Ctx, TJStream* Stream, TJpegLoader* Progress) {
  jpeg_std_error(&Ctx->err.pub);
  Ctx->err.pub.error_exit = JpegErrorExit;
  Ctx->err.pub.emit_message = JpegEmitMessage;
  Ctx->err.pub.output_message = JpegOutputMessage;
  Ctx->err.pub.format_message = JpegFormatMessage;
  Ctx->err.pub.reset_error_mgr = JpegResetErrorMgr;
  Ctx->err.Context = Ctx;
  Ctx->cinfo.err = &Ctx->err.pub;
  return JpegGuard(Ctx, [Ctx, Stream, Progress] {
    jpeg_CreateDecompress(&Ctx->cinfo, 62, sizeof(jpeg_decompress_struct));
    Ctx->Created = true;
    if (Progress) {
      Ctx->progress.pub.progress_monitor = JpegProgressMonitor;
      Ctx->progress.Instance = Progress;
      Ctx->progress.Context = Ctx;
      Ctx->cinfo.progress = &Ctx->progress.pub;
    }
    Stream->Seek(0);
    TJpegSource& src = Ctx->source;
    src.Stream = Stream;
    src.pub.init_source = JpegInitSource;
    src.pub.fill_input_buffer = JpegFillInputBuffer;
    src.pub.skip_input_data = JpegSkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = JpegTermSource;
    Ctx->cinfo.src = &src.pub;
    jpeg_read_header(&Ctx->cinfo, TRUE);
  });
}

// Adobe CMYK and YCCK files store inverted samples: R = C·K/255, and so on.
void CmykRowToBgr(const JSAMPLE* Cmyk, uint8_t* Bgr, uint32_t Width) {
  for (uint32_t x = 0; x < Width; ++x, Cmyk += 4, Bgr += 3) {
    const uint32_t k = Cmyk[3];
    Bgr[0] = uint8_t(Cmyk[2] * k / 255);
    Bgr[1] = uint8_t(Cmyk[1] * k / 255);
    Bgr[2] = uint8_t(Cmyk[0] * k / 255);
  }
}

}  // namespace

String JpegErrorText(const String& Format, int32_t Code) {
  const String code = IntToStr(Code);
  const size_t at = Format.find(u"%d");
  if (at == String::npos) return Format + u" " + code;
  return Format.substr(0, at) + code + Format.substr(at + 2);
}

namespace {

// Bytes read at a time while looking for the end of the image.
constexpr int32_t kJpegEndScanChunk = 64 << 10;

// A forward reader of a stream's bytes, a chunk at a time, up to a limit.
class TJpegEndScanner {
 public:
  TJpegEndScanner(TStream* Stream, int64_t Limit) : S(Stream), Left(Limit), Buffer(size_t(kJpegEndScanChunk)) {}
  // The bytes consumed so far.
  int64_t Offset() const { return Before + int64_t(At); }
  bool Next(uint8_t& B) {
    if (At == Count && !Fill()) return false;
    B = Buffer[At++];
    return true;
  }
  // Passes N bytes; False when the data end first.
  bool Skip(int64_t N) {
    while (N > 0) {
      if (At == Count && !Fill()) return false;
      const size_t step = size_t(std::min<int64_t>(N, int64_t(Count - At)));
      At += step;
      N -= int64_t(step);
    }
    return true;
  }
  // Passes bytes up to and with the next 0xFF; False when there is none.
  bool PassToFF() {
    for (;;) {
      if (At == Count && !Fill()) return false;
      const void* ff = std::memchr(Buffer.data() + At, 0xFF, Count - At);
      if (ff) {
        At = size_t(static_cast<const uint8_t*>(ff) - Buffer.data()) + 1;
        return true;
      }
      At = Count;
    }
  }

 private:
  bool Fill() {
    Before += int64_t(Count);
    At = Count = 0;
    if (Left <= 0) return false;
    const int32_t want = int32_t(std::min<int64_t>(Left, kJpegEndScanChunk));
    const int32_t n = S->Read(TWriteBuffer(Buffer.data(), size_t(want)), 0, want);
    if (n <= 0) return false;
    Count = size_t(n);
    Left -= n;
    return true;
  }
  TStream* S;
  int64_t Left;
  std::vector<uint8_t> Buffer;
  size_t At = 0, Count = 0;
  int64_t Before = 0;
};

// Whether a marker stands alone (no length follows).
bool JpegMarkerStandsAlone(uint8_t M) { return M == 0x01 || (M >= 0xD0 && M <= 0xD8); }

// How many of the Count bytes at the stream's position the JPEG file
// takes: up to and with its end-of-image marker, or all of them when
// there is none (a cut file, decoded as far as it goes). What follows the
// end of the image (padding, another file) is never held. The position
// is put back.
int64_t JpegStoredLength(TStream* Stream, int64_t Count) {
  const int64_t start = Stream->GetPosition();
  TJpegEndScanner scan(Stream, Count);
  int64_t length = Count;
  uint8_t b = 0, m = 0;
  bool entropy = false;  // inside a scan's coded data
  for (;;) {
    // A marker: after a scan's data any 0xFF not followed by 0, a restart
    // or another 0xFF; between segments the next byte must be 0xFF.
    if (entropy ? !scan.PassToFF() : !(scan.Next(b) && b == 0xFF)) break;
    m = 0xFF;
    while (m == 0xFF && scan.Next(m)) {
    }
    if (m == 0xFF) break;  // the data end
    if (entropy && (m == 0x00 || (m >= 0xD0 && m <= 0xD7))) continue;
    if (m == 0xD9) {
      length = scan.Offset();
      break;
    }
    entropy = false;
    if (JpegMarkerStandsAlone(m)) continue;
    uint8_t hi = 0, lo = 0;
    if (!scan.Next(hi) || !scan.Next(lo)) break;
    const int32_t size = (int32_t(hi) << 8) | lo;
    if (size < 2 || !scan.Skip(size - 2)) break;
    entropy = m == 0xDA;
  }
  Stream->SetPosition(start);
  return length;
}

}  // namespace

Ref<TJpegLoader> TJpegLoader::Create() {
  Ref<TJpegLoader> loader = New<TJpegLoader>();
  loader->Data = New<TJPEGData>();
  return loader;
}

void TJpegLoader::LoadFromStream(TStream* Stream, int32_t MaxCount) {
  // 1. The bytes of the file, to its end of image, charged to the picture
  // budget while they are held (refused past it inside a strict scope).
  Data = New<TJPEGData>();
  const int64_t available = std::min<int64_t>(MaxCount, Stream->GetSize() - Stream->GetPosition());
  if (available < 1) return;
  const int64_t count = JpegStoredLength(Stream, available);
  TJStream& js = *Data->Stream;
  if (!js.SetSize(int32_t(count))) RaiseBitmapOutOfMemory();
  const int32_t read = Stream->Read(TWriteBuffer(js.Data.data(), size_t(count)), 0, int32_t(count));
  js.Truncate(read);
  if (read < 1) return;
  // 2. The header's size.
  auto ctx = std::make_unique<TJpegContext>();
  if (!JpegOpen(ctx.get(), &js, nullptr)) RaiseJpegError(ctx.get());
  Data->Width = int32_t(ctx->cinfo.image_width);
  Data->Height = int32_t(ctx->cinfo.image_height);
  // A file of several scans keeps every component's blocks (rounded up to
  // its sampling factors, as libjpeg's coefficient buffer is) until the
  // last scan is in.
  if (jpeg_has_multiple_scans(&ctx->cinfo)) {
    for (int c = 0; c < ctx->cinfo.num_components; ++c) {
      const jpeg_component_info& component = ctx->cinfo.comp_info[c];
      auto roundUp = [](int64_t N, int64_t M) { return M > 0 ? (N + M - 1) / M * M : N; };
      Data->CoefficientBytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                                roundUp(component.height_in_blocks, component.v_samp_factor) *
                                int64_t(sizeof(JBLOCK));
    }
  }
}

int64_t TJpegLoader::CoefficientBytes() const { return Data ? Data->CoefficientBytes : 0; }

TPoint TJpegLoader::GetSize() const { return Data ? TPoint{Data->Width, Data->Height} : TPoint{0, 0}; }

Ref<TBitmap> TJpegLoader::DecodeBitmap(uint8_t AScale) {
  // 1. Scale holds the argument during the decode only.
  PaletteCount = 0;
  struct TScaleRestore {
    TJpegLoader* Loader;
    uint8_t Old;
    ~TScaleRestore() { Loader->Scale = Old; }
  } restore{this, Scale};
  Scale = AScale;
  auto ctx = std::make_unique<TJpegContext>();
  jpeg_decompress_struct& ci = ctx->cinfo;
  // 2. and 3. Header and settings; the output size is checked before
  // libjpeg allocates anything for it.
  if (!JpegOpen(ctx.get(), Data->Stream.get(), this)) RaiseJpegError(ctx.get());
  const bool grey = ci.out_color_space == JCS_GRAYSCALE;
  const bool cmyk = ci.out_color_space == JCS_CMYK;
  if (!JpegGuard(ctx.get(), [&ci, grey, AScale] {
        ci.scale_num = 1;
        ci.scale_denom = 1u << AScale;
        ci.do_block_smoothing = TRUE;
        if (grey) {
          ci.quantize_colors = TRUE;
          ci.desired_number_of_colors = 236;
        } else if (ci.out_color_space == JCS_RGB) {
          ci.out_color_space = JCS_EXT_BGR;  // rows as a DIB holds them
        }
        ci.dct_method = JDCT_IFAST;
        ci.two_pass_quantize = FALSE;
        ci.dither_mode = JDITHER_ORDERED;
        jpeg_calc_output_dimensions(&ci);
      }))
    RaiseJpegError(ctx.get());
  // Rows hold 1 (grey indices), 3 (blue, green, red) or 4 (CMYK, converted)
  // samples a pixel; any other layout is refused rather than overrun a row.
  const int32_t want = grey ? 1 : cmyk ? 4 : 3;
  if (ci.output_components != want || (!grey && !cmyk && ci.out_color_space != JCS_EXT_BGR)) {
    ctx->ErrorCode = JERR_CONVERSION_NOTIMPL;
    RaiseJpegError(ctx.get());
  }
  if (!PictureSizeAllowed(ci.output_width, ci.output_height)) {
    ctx->ErrorCode = JERR_IMAGE_TOO_BIG;
    RaiseJpegError(ctx.get());
  }
  // 4. to 7. Start, and the DIB for the rows.
  const uint8_t depth = grey ? 8 : 24;
  if (OnProgress) OnProgress(kJpegStageStarting, 0);
  if (!JpegGuard(ctx.get(), [&ci] { jpeg_start_decompress(&ci); })) RaiseJpegError(ctx.get());
  const uint32_t width = ci.output_width, height = ci.output_height;
  Ref<TFastDIB> dib = TFastDIB::Create();
  dib->SetSize(int32_t(width), int32_t(height), depth);
  if (cmyk) ctx->CmykRow.resize(size_t(width) * 4);
  // 8. The grey levels.
  if (ci.quantize_colors && ci.colormap) {
    PaletteCount = ci.actual_number_of_colors;
    for (int32_t i = 0; i < PaletteCount && i < 256; ++i) {
      const uint8_t v = ci.colormap[0][i];
      Palette[i] = TFColor{v, v, v};
    }
  }
  // 9. Rows, top of the picture first.
  TFastDIB* target = dib.Get();
  TJpegContext* c = ctx.get();
  if (!JpegGuard(c, [c, target, cmyk, width] {
        jpeg_decompress_struct& info = c->cinfo;
        while (info.output_scanline < info.output_height) {
          uint8_t* row = target->PictureRow(int32_t(info.output_scanline));
          JSAMPROW rows[1] = {cmyk ? c->CmykRow.data() : row};
          if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
          if (cmyk) CmykRowToBgr(c->CmykRow.data(), row, width);
        }
      }))
    RaiseJpegError(ctx.get());
  // 10. and 11.
  if (!JpegGuard(c, [&ci] { jpeg_finish_decompress(&ci); })) RaiseJpegError(ctx.get());
  if (OnProgress) OnProgress(kJpegStageEnding, 100);
  return TDibBitmap::Create(dib.Get(), true, grey ? pfY8 : pfR8G8B8);
}
