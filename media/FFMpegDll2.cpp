#include "media/FFMpegDll2.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "foundation/kvLog.h"
#include "foundation/kvStream.h"
#include "foundation/kvUTF8.h"
#include "graphics/kvImage.h"

String FFMpegLibraryFolder;
TFFLibrarySet FFMpegLibrarySet =
    (1u << ffAvUtil) | (1u << ffSwScale) | (1u << ffSwResample) | (1u << ffAvCodec) | (1u << ffAvFormat);
bool FFMpegUseHWDecoding = false;
bool FFMpegInitialised = false;
bool FFMpegLoaded = false;
String FFMpegCurrentFolder;

bool InitFFMpeg() {
  // 1. A folder that failed once is not tried again.
  if (FFMpegInitialised) {
    if (FFMpegLoaded) return true;
    if (FFMpegCurrentFolder == FFMpegLibraryFolder) return false;
  }
  // 2.
  FFMpegCurrentFolder = FFMpegLibraryFolder;
  FFMpegInitialised = true;
  // 3. and 4.
  InitFFLoad();
  FFLoader->Folder = FFMpegLibraryFolder;
  FFMpegLoaded = FFLoader->Load(FFMpegLibrarySet);
  return FFMpegLoaded;
}

namespace {

void LogLine(const String& Text) { GetLog()->WriteLine(Text); }

// FFmpeg calls these on the thread that drives the adapter. Nothing may be
// thrown through FFmpeg's frames: a failing stream answers an I/O error.
int ReadCallback(void* Opaque, uint8_t* Buffer, int Size) {
  try {
    const int32_t n = static_cast<TStream*>(Opaque)->Read(TWriteBuffer(Buffer, size_t(Size)), 0, Size);
    return n > 0 ? n : AVERROR_EOF;
  } catch (...) {
    return AVERROR(EIO);
  }
}

int64_t SeekCallback(void* Opaque, int64_t Offset, int Whence) {
  auto* stream = static_cast<TStream*>(Opaque);
  try {
    switch (Whence & ~AVSEEK_FORCE) {
      case SEEK_SET: stream->SetPosition(Offset); return 0;
      case SEEK_CUR: stream->SetPosition(stream->GetPosition() + Offset); return 0;
      case SEEK_END: stream->SetPosition(stream->GetSize() + Offset); return 0;
      case AVSEEK_SIZE: return stream->GetSize();
      default: return AVERROR(EINVAL);  // an unknown origin
    }
  } catch (...) {
    return AVERROR(EIO);
  }
}

bool SameExtension(const String& A, const char16_t* B) {
  if (A.size() != std::char_traits<char16_t>::length(B)) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char16_t c = A[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != B[i]) return false;
  }
  return true;
}

}  // namespace

TFFPictureFormat PictureFormatOf(const String& Extension) {
  if (SameExtension(Extension, u".tif") || SameExtension(Extension, u".tiff")) return {"tiff_pipe", "tiff"};
  if (SameExtension(Extension, u".webp")) return {"webp_pipe", "webp"};
  return {};
}

// ---------------------------------------------------------------------------
// TFFAVStream

Ref<TFFAVStream> TFFAVStream::Create(uint8_t SeekMode) {
  Ref<TFFAVStream> stream = New<TFFAVStream>();
  stream->SeekMode = SeekMode;
  InitFFMpeg();
  return stream;
}

void TFFAVStream::Dispose() {
  Close();
  if (Slot.Packet) ff::av_packet_free(&Slot.Packet);
  if (Packet) ff::av_packet_free(&Packet);
  TRefObject::Dispose();
}

bool TFFAVStream::Open(TStream* AStream, const String& FileName) {
  // 1.
  KvAssert(AStream != nullptr);
  Stream = AStream;
  // Pictures: the demuxer comes from the extension, nothing else is tried.
  const AVInputFormat* format = nullptr;
  TFFPictureFormat picture;
  if (PicturesOnly) {
    const size_t dot = FileName.find_last_of(u'.');
    picture = PictureFormatOf(dot == String::npos ? String() : FileName.substr(dot));
    if (!picture.Demuxer) return false;
    format = ff::av_find_input_format(picture.Demuxer);
    if (!format) return false;
  }
  // 2.
  FormatCtx = ff::avformat_alloc_context();
  if (!FormatCtx) return false;
  // 3. The I/O context reads through the program's stream.
  IOBuffer = static_cast<uint8_t*>(ff::av_malloc(kIOBufferSize));
  OwnsIOBuffer = IOBuffer != nullptr;
  if (IOBuffer)
    IOContext = ff::avio_alloc_context(IOBuffer, kIOBufferSize, 0, AStream, ReadCallback, nullptr, SeekCallback);
  if (!IOContext) {
    if (IOBuffer) ff::av_free(IOBuffer);
    IOBuffer = nullptr;
    OwnsIOBuffer = false;
    return false;
  }
  FormatCtx->pb = IOContext;
  // 4.
  FormatCtx->flags |= AVFMT_FLAG_NONBLOCK | AVFMT_FLAG_CUSTOM_IO;
  if (picture.Demuxer) {
    FormatCtx->format_whitelist = ff::av_strdup(picture.Demuxer);
    FormatCtx->codec_whitelist = ff::av_strdup(picture.Decoder);
  }
  // 5. On failure FFmpeg frees the format context (not the I/O context).
  std::string name;
  WideToUtf8(name, FileName);
  if (ff::avformat_open_input(&FormatCtx, name.c_str(), format, nullptr) < 0) {
    FormatCtx = nullptr;
    Close();
    return false;
  }
  // 6. Decoders opened while the streams are described keep to the
  // picture-size limit too.
  // FFmpeg replaces each stream's dictionary by the options it did not use.
  std::vector<AVDictionary*> streamOptions(FormatCtx->nb_streams, nullptr);
  for (AVDictionary*& o : streamOptions) ff::av_dict_set(&o, "max_pixels", std::to_string(MaxPicturePixels).c_str(), 0);
  const int found = ff::avformat_find_stream_info(FormatCtx, streamOptions.empty() ? nullptr : streamOptions.data());
  for (AVDictionary*& o : streamOptions) ff::av_dict_free(&o);
  if (found < 0) {
    Close();
    return false;
  }
  // 7.
  IOContext->eof_reached = 0;
  IOContext->error = 0;
  return true;
}

void TFFAVStream::Close() {
  AtEOF = false;
  ReadFailedOnce = false;
  LastFramePts = AV_NOPTS_VALUE;
  ReleasePacket(Slot);
  if (HasPacket && Packet) ff::av_packet_unref(Packet);
  HasPacket = false;
  if (Slot.CodecCtx) ff::avcodec_free_context(&Slot.CodecCtx);
  Slot.Tried = false;
  Slot.StreamIndex = -1;
  // The input is closed first, then the I/O context and its buffer (which
  // FFmpeg may have replaced) are freed.
  if (FormatCtx) ff::avformat_close_input(&FormatCtx);
  FormatCtx = nullptr;
  if (IOContext) {
    if (OwnsIOBuffer) ff::av_free(IOContext->buffer);
    ff::avio_context_free(&IOContext);
  }
  IOContext = nullptr;
  IOBuffer = nullptr;
  OwnsIOBuffer = false;
}

void TFFAVStream::ReleasePacket(TFFPacketSlot& ASlot) {
  if (!ASlot.HasPacket) return;
  ff::av_packet_unref(ASlot.Packet);
  ASlot.HasPacket = false;
}

bool TFFAVStream::ReadPacket(TFFPacketSlot& ASlot) {
  // 1.
  if (ASlot.HasPacket) return true;
  if (!FormatCtx || !ASlot.CodecCtx) return false;
  if (!ASlot.Packet) ASlot.Packet = ff::av_packet_alloc();
  if (!ASlot.Packet) return false;
  // 2. The next packet of the slot's stream; the first end of the data
  // asks the slot's decoder to drain.
  bool drain = false;
  for (;;) {
    const int r = ff::av_read_frame(FormatCtx, ASlot.Packet);
    if (r < 0) {
      if (r == AVERROR(EAGAIN)) continue;
      if (r == AVERROR_EOF) drain = true;
      if (!ReadFailedOnce)
        ReadFailedOnce = true;
      else if (r == AVERROR(EPIPE) || r == AVERROR_EOF || ff::avio_feof(FormatCtx->pb))
        AtEOF = true;
      if (r != AVERROR_EOF || AtEOF) return false;
    }
    ASlot.HasPacket = true;
    if (drain || ASlot.Packet->stream_index == ASlot.StreamIndex) break;
    ReleasePacket(ASlot);
  }
  // 3.
  int sent = 0;
  if (drain) {
    sent = ff::avcodec_send_packet(ASlot.CodecCtx, nullptr);
    if (sent == AVERROR_EOF) AtEOF = true;
  } else {
    sent = ff::avcodec_send_packet(ASlot.CodecCtx, ASlot.Packet);
  }
  // 4.
  if (sent < 0) ReleasePacket(ASlot);
  return ASlot.HasPacket;
}

// ---------------------------------------------------------------------------
// TFFMpegVideo

Ref<TFFMpegVideo> TFFMpegVideo::Create() {
  Ref<TFFMpegVideo> video = New<TFFMpegVideo>();
  video->RequestedThreads = 1;
  video->Stream = TFFAVStream::Create(1).Detach();
  return video;
}

void TFFMpegVideo::Dispose() {
  BitmapConvertor = nullptr;
  if (Stream) Close();
  FreeAndNil(Stream);
  TRefObject::Dispose();
}

bool TFFMpegVideo::Open(TStream* Source, const String& FileName) {
  Close();
  const bool opened = Stream->Open(Source, FileName);
  PrepareStreams();
  return opened;
}

void TFFMpegVideo::Close() {
  EOFReached = false;
  VideoStreamIndex = -1;
  ResetFrame();
  CodecCtx = nullptr;  // the slot's decoder, freed by the adapter
  Stream->Close();
  PrepareStreams();
  UseHW = false;
  HWLatched = false;
}

void TFFMpegVideo::ResetFrame() {
  OutFrame = nullptr;
  if (Frame) ff::av_frame_free(&Frame);
  if (FramePts != AV_NOPTS_VALUE && Stream) Stream->LastFramePts = FramePts;
  PixelFormat = -1;
  Width = -1;
  Height = -1;
  FramePts = AV_NOPTS_VALUE;
  FrameReady = false;
}

void TFFMpegVideo::PrepareStreams() {
  StreamCount = -1;
  VideoStreamCount = -1;
  FirstVideoStream = -1;
  if (!Stream->IsOpen()) return;
  AVFormatContext* ctx = Stream->FormatCtx;
  StreamCount = int32_t(ctx->nb_streams);
  VideoStreamCount = 0;
  for (int32_t i = 0; i < StreamCount; ++i) {
    const AVStream* st = ctx->streams[i];
    if (st->disposition == AV_DISPOSITION_ATTACHED_PIC || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (FirstVideoStream < 0) FirstVideoStream = i;
    ++VideoStreamCount;
  }
}

AVCodecContext* TFFMpegVideo::OpenVideoDecoder(int32_t Index) {
  if (Index < 0 || Index >= StreamCount) return nullptr;
  const AVStream* st = Stream->FormatCtx->streams[Index];
  if (st->codecpar->width == 0 || st->codecpar->height == 0) {
    LogLine(u"ffmpeg: frame size of codec is invalid in OpenVideoDecoder");
    return nullptr;
  }
  const AVCodec* decoder = ff::avcodec_find_decoder(st->codecpar->codec_id);
  if (!decoder) {
    LogLine(u"ffmpeg: avcodec_find_decoder: Unsupported codec");
    return nullptr;
  }
  String name;
  Utf8ToWide(name, std::string(decoder->name));
  LogLine(u"ffmpeg: avcodec_find_decoder: LDecoder.name = " + name);
  AVCodecContext* context = ff::avcodec_alloc_context3(decoder);
  if (!context) return nullptr;
  ThreadCount = std::clamp(RequestedThreads, 1, 8);
  context->thread_count = ThreadCount;
  context->max_pixels = MaxPicturePixels;
  if (Stream->PicturesOnly && Stream->FormatCtx->codec_whitelist)
    context->codec_whitelist = ff::av_strdup(Stream->FormatCtx->codec_whitelist);
  if (ff::avcodec_parameters_to_context(context, st->codecpar) < 0 ||
      (context->pkt_timebase = st->time_base, ff::avcodec_open2(context, decoder, nullptr) < 0)) {
    LogLine(u"ffmpeg: Error while opening codec for input file stream");
    ff::avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

bool TFFMpegVideo::DecodeFrame(int64_t TargetPts) {
  // 1. Hardware decoding is chosen once per open.
  if (!HWLatched) {
    UseHW = false;
    HWLatched = true;
  }
  // The decoder is prepared on the first decode.
  TFFPacketSlot& slot = Stream->Slot;
  if (!slot.Tried && Stream->IsOpen()) {
    slot.Tried = true;
    slot.StreamIndex = FirstVideoStream;
    VideoStreamIndex = FirstVideoStream;
    slot.CodecCtx = OpenVideoDecoder(FirstVideoStream);
    CodecCtx = slot.CodecCtx;
  }
  // 2.
  OutFrame = nullptr;
  if ((Stream->AtEOF && Stream->ReadFailedOnce) || !slot.CodecCtx) return false;
  // 3.
  if (!Frame) Frame = ff::av_frame_alloc();
  if (!Frame) return false;
  // 4.
  for (;;) {
    if (!Stream->ReadPacket(slot)) {
      if (Stream->AtEOF) EOFReached = true;
      return false;
    }
    const int r = ff::avcodec_receive_frame(slot.CodecCtx, Frame);
    if (r == AVERROR_EOF) EOFReached = true;
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      Stream->ReleasePacket(slot);
      continue;
    }
    if (r < 0) return false;
    break;
  }
  // 5. The frame's time in microseconds from the stream's start.
  const AVStream* st = Stream->FormatCtx->streams[slot.StreamIndex];
  int64_t t = AV_NOPTS_VALUE;
  if (Frame->pts != AV_NOPTS_VALUE) {
    t = Frame->best_effort_timestamp;
    Frame->pts = t;
  } else if (slot.HasPacket) {
    t = slot.Packet->dts != AV_NOPTS_VALUE ? slot.Packet->dts : slot.Packet->pts;
  }
  if (t != AV_NOPTS_VALUE) {
    const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    FramePts = ff::av_rescale_q(t - start, st->time_base, AVRational{1, 1000000});
  } else {
    FramePts = AV_NOPTS_VALUE;
  }
  // 6. Frames before the target are skipped by the caller.
  if (TargetPts > FramePts) return true;
  // 7. and 8.
  OutFrame = Frame;
  PixelFormat = OutFrame->format;
  Width = Frame->width;
  Height = Frame->height;
  FrameReady = true;
  return true;
}

bool TFFMpegVideo::CopyFrameToBitmap(TBitmap* Bitmap) {
  if (!OutFrame || !FrameReady || !Bitmap || Bitmap->Width != Width || Bitmap->Height != Height) return false;
  if (Bitmap->PixelFormat->BitsPerPixel == 32)
    return CopyFrameToBitmap32(Bitmap, OutFrame, PixelFormat, BitmapConvertor);
  return CopyFrameToBitmap24(Bitmap, OutFrame, PixelFormat, BitmapConvertor);
}

void InitFFMpegDll2() { InitFFLoad(); }
