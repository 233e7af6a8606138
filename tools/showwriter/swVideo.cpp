/*
 * Encodes generated pictures and silence with FFmpeg and muxes them into a byte buffer in memory.
 * Muxer owns the FFmpeg objects and sets the order of work: open an encoder, configure it and call
 * avcodec_open2, add its stream, then Start once for the header, Send per frame, a null frame to
 * drain each encoder, and Finish. Both tracks share the muxer's single packet, so Send writes out
 * one encoder's ready packets before another frame is sent. Failures throw, and the muxer's
 * destructor then releases what it holds.
 */
#include "tools/showwriter/swVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/showwriter/swMemoryOutput.h"

#include "tools/showwriter/swMedia.h"

namespace showwriter {

namespace {

void Check(int r, const char* what) {
  if (r < 0) throw std::runtime_error(std::string("video encoding: ") + what + " failed (" + std::to_string(r) + ")");
}

// One encoder feeding one stream of the muxer.
struct Track {
  AVCodecContext* ctx = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  int64_t next = 0;  // the next frame's pts in the codec's time base
};

// Everything a clip's muxer holds, released in one place.
struct Muxer {
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  AVPacket* packet = nullptr;
  Track tracks[2];
  MemoryOutput out;
  bool interleave = true;

  explicit Muxer(const std::string& name) {
    Check(avformat_alloc_output_context2(&fmt, nullptr, name.c_str(), nullptr), "avformat_alloc_output_context2");
    packet = av_packet_alloc();
    if (!packet) throw std::bad_alloc();
  }
  ~Muxer() {
    for (Track& t : tracks) {
      av_frame_free(&t.frame);
      avcodec_free_context(&t.ctx);
    }
    av_packet_free(&packet);
    if (fmt) avformat_free_context(fmt);
    // avformat_free_context leaves a custom AVIOContext alone, so it is released here. The buffer
    // is freed through io because avio may have replaced the one Start allocated.
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  AVCodecContext* Open(Track& t, const char* encoder) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) throw std::runtime_error(std::string("video encoding: no encoder ") + encoder);
    t.ctx = avcodec_alloc_context3(codec);
    if (!t.ctx) throw std::bad_alloc();
    // Must be set before avcodec_open2: formats such as MP4 keep the codec headers in the
    // container's header, not in the packets.
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) t.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return t.ctx;
  }

  // Needs the encoder already open, since its codec headers are copied into the stream here. The
  // time base is only a wish: avformat_write_header may replace it, which is why Send rescales.
  void AddStream(Track& t) {
    t.stream = avformat_new_stream(fmt, nullptr);
    if (!t.stream) throw std::runtime_error("video encoding: no stream");
    Check(avcodec_parameters_from_context(t.stream->codecpar, t.ctx), "avcodec_parameters_from_context");
    t.stream->time_base = t.ctx->time_base;
    t.frame = av_frame_alloc();
    if (!t.frame) throw std::bad_alloc();
  }

  void Start() {
    constexpr int kIOBuffer = 32768;
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIOBuffer));
    if (!ioBuffer) throw std::bad_alloc();
    io = avio_alloc_context(ioBuffer, kIOBuffer, 1, &out, nullptr, WriteOut, SeekOut);
    if (!io) {
      av_free(ioBuffer);
      throw std::bad_alloc();
    }
    // The MP4 muxer goes back to fill in sizes, so the output has to allow seeking.
    io->seekable = AVIO_SEEKABLE_NORMAL;
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    Check(avformat_write_header(fmt, nullptr), "avformat_write_header");
  }

  void Write(AVPacket* p) {
    if (interleave)
      Check(av_interleaved_write_frame(fmt, p), "av_interleaved_write_frame");
    else
      Check(av_write_frame(fmt, p), "av_write_frame");
  }

  // Sends F (nil: the end) and writes every packet that is ready; each
  // packet lasts Duration units of the codec's time base unless it says.
  void Send(Track& t, AVFrame* f, int64_t duration) {
    Check(avcodec_send_frame(t.ctx, f), "avcodec_send_frame");
    for (;;) {
      const int r = avcodec_receive_packet(t.ctx, packet);
      // EAGAIN means the encoder wants another frame, EOF that it is drained; both end the loop
      // normally.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      Check(r, "avcodec_receive_packet");
      // The duration is in codec units, so it is filled in before rescaling. From a codec time
      // base of 1/25 to a stream time base of 1/12800, a duration of 1 becomes 512.
      if (packet->duration <= 0) packet->duration = duration;
      av_packet_rescale_ts(packet, t.ctx->time_base, t.stream->time_base);
      packet->stream_index = t.stream->index;
      Write(packet);
    }
  }

  Bytes Finish() {
    Check(av_write_trailer(fmt), "av_write_trailer");
    // The last bytes may still sit in avio's buffer, and without the flush the result would be cut
    // short. The data is moved out, so a muxer can be finished only once.
    avio_flush(io);
    return std::move(out.data);
  }
};

// A silent stereo audio encoder on track T.
void OpenSilence(Muxer& m, Track& t, const char* encoder, int sampleRate) {
  AVCodecContext* c = m.Open(t, encoder);
  c->sample_fmt = c->codec->sample_fmts ? c->codec->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
  av_channel_layout_default(&c->ch_layout, 2);
  c->sample_rate = sampleRate;
  c->bit_rate = 128000;
  c->time_base = AVRational{1, sampleRate};
  Check(avcodec_open2(c, c->codec, nullptr), "avcodec_open2");
  m.AddStream(t);
}

// Silent frames on T until its time reaches Until seconds.
void SendSilenceUntil(Muxer& m, Track& t, double until) {
  // A frame size of 0 means the encoder takes any length. With 1024-sample frames at 48000 Hz, an
  // end of 0.04 s takes two frames and leaves next at 2048, a little past it.
  const int frameSize = t.ctx->frame_size > 0 ? t.ctx->frame_size : 1024;
  while (double(t.next) / t.ctx->sample_rate < until) {
    // The encoder may still hold the last frame's buffer, so each round drops the reference and
    // allocates anew. The unref also clears the frame's fields, which is why they are set again.
    av_frame_unref(t.frame);
    t.frame->format = t.ctx->sample_fmt;
    t.frame->nb_samples = frameSize;
    t.frame->sample_rate = t.ctx->sample_rate;
    Check(av_channel_layout_copy(&t.frame->ch_layout, &t.ctx->ch_layout), "av_channel_layout_copy");
    Check(av_frame_get_buffer(t.frame, 0), "av_frame_get_buffer");
    av_samples_set_silence(t.frame->extended_data, 0, frameSize, t.ctx->ch_layout.nb_channels, t.ctx->sample_fmt);
    t.frame->pts = t.next;
    t.next += frameSize;
    m.Send(t, t.frame, frameSize);
  }
}

// Frame N's picture: a flat luma (with the texture around it), neutral
// chroma.
void FillFrame(AVFrame* f, int luma, int texture) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  const bool wide = d->comp[0].depth > 8;
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
    const int cols = p == 0 ? f->width : AV_CEIL_RSHIFT(f->width, d->log2_chroma_w);
    const int v = p == 0 ? luma : 128;
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = f->data[p] + ptrdiff_t(y) * f->linesize[p];
      // Deeper formats use 16-bit samples and scale the 8-bit value up: at 10 bits luma 100 is
      // stored as 400 and chroma 128 as 512. Texture is not applied to them.
      if (wide)
        std::fill_n(reinterpret_cast<uint16_t*>(row), cols, uint16_t(v << (d->comp[0].depth - 8)));
      else if (p == 0 && texture >= 0)
        for (int x = 0; x < cols; ++x) row[x] = uint8_t(std::clamp(v + ((x + y + 4 * texture) & 31) - 16, 0, 255));
      else
        std::memset(row, v, size_t(cols));
    }
  }
}

}  // namespace

// Values outside 0..255 are clamped, also those from a given function. By default frame 127 gets
// 254 and frame 128 gets 255.
int ClipLuma(const VideoClip& clip, int frame) {
  const int v = clip.luma ? clip.luma(frame) : 2 * frame;
  return std::clamp(v, 0, 255);
}

Bytes EncodeVideo(const VideoClip& o) {
  if (o.width < 2 || o.height < 2 || o.width > 8192 || o.height > 8192 || o.rateNum < 1 || o.rateDen < 1 ||
      o.frames < 1 || o.frames > 100000 || o.gop < 1 || o.firstFrame < 0 || o.quality < 1 || o.quality > 31)
    throw std::invalid_argument("video options out of range");
  const AVPixelFormat pixFmt = av_get_pix_fmt(o.pixelFormat.c_str());
  if (pixFmt == AV_PIX_FMT_NONE) throw std::invalid_argument("unknown pixel format " + o.pixelFormat);

  Muxer m(o.muxer);
  Track& video = m.tracks[0];
  Track& audio = m.tracks[1];
  // Opened before the video so that its stream gets index 0.
  if (o.audioFirst) OpenSilence(m, audio, "aac", 48000);

  AVCodecContext* c = m.Open(video, o.encoder.c_str());
  c->width = o.width;
  c->height = o.height;
  c->pix_fmt = pixFmt;
  // One unit of the time base is one frame, so the frame index can serve as pts: 30000/1001 frames
  // per second give units of 1001/30000 s.
  c->time_base = AVRational{o.rateDen, o.rateNum};
  c->framerate = AVRational{o.rateNum, o.rateDen};
  c->gop_size = o.gop;
  c->max_b_frames = 0;
  if (o.interlaced) {
    c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    c->field_order = AV_FIELD_TT;
  }
  AVDictionary* options = nullptr;
  if (o.encoder == "libx264") {
    av_dict_set(&options, "preset", "ultrafast", 0);
    // Jumps in luma could otherwise make x264 insert key frames between those of the gop.
    av_dict_set(&options, "x264-params", "scenecut=0", 0);
    if (o.lossless) av_dict_set(&options, "qp", "0", 0);
    c->keyint_min = o.gop;
  } else if (o.encoder != "ffv1") {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * o.quality;
  }
  const int opened = avcodec_open2(c, c->codec, &options);
  // Freed before Check, which may throw.
  av_dict_free(&options);
  Check(opened, "avcodec_open2");
  m.AddStream(video);
  video.stream->avg_frame_rate = c->framerate;
  // This tests whether a rotation is set, so 0 degrees still writes a matrix. It is attached
  // before Start because the header carries it.
  if (o.rotation) {
    uint8_t* matrix = av_stream_new_side_data(video.stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9);
    if (!matrix) throw std::bad_alloc();
    av_display_rotation_set(reinterpret_cast<int32_t*>(matrix), *o.rotation);
  }
  m.Start();

  for (int i = 0; i < o.frames; ++i) {
    const int n = o.firstFrame + i;
    // Silence is sent up to the end of frame n before its picture: at 25 frames per second, frame
    // 0 needs 0.04 s.
    if (o.audioFirst) SendSilenceUntil(m, audio, double(n + 1) * o.rateDen / o.rateNum);
    av_frame_unref(video.frame);
    video.frame->format = pixFmt;
    video.frame->width = o.width;
    video.frame->height = o.height;
    Check(av_frame_get_buffer(video.frame, 0), "av_frame_get_buffer");
    FillFrame(video.frame, ClipLuma(o, n), o.texture ? n : -1);
    video.frame->pts = n;
    if (o.interlaced) {
      video.frame->interlaced_frame = 1;
      video.frame->top_field_first = 1;
    }
    // The unref above reset the quality, and FFmpeg's MPEG encoders read a fixed quantiser from
    // each frame.
    if (c->flags & AV_CODEC_FLAG_QSCALE) video.frame->quality = c->global_quality;
    m.Send(video, video.frame, 1);
  }
  // Encoders may hold packets back, so each is drained before the trailer is written.
  m.Send(video, nullptr, 1);
  if (o.audioFirst) m.Send(audio, nullptr, audio.ctx->frame_size);
  return m.Finish();
}

Bytes MakeMp3WithCover(int coverWidth, int coverHeight) {
  Muxer m("mp3");
  m.interleave = false;
  Track& audio = m.tracks[0];
  OpenSilence(m, audio, "libmp3lame", 44100);
  // The cover: one packet of a PNG in a stream marked as attached picture.
  const Bytes png = MakePng(Picture::Solid(coverWidth, coverHeight, Rgba{200, 40, 40}));
  AVStream* cover = avformat_new_stream(m.fmt, nullptr);
  if (!cover) throw std::runtime_error("video encoding: no stream");
  cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  cover->codecpar->codec_id = AV_CODEC_ID_PNG;
  cover->codecpar->width = coverWidth;
  cover->codecpar->height = coverHeight;
  cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
  cover->time_base = AVRational{1, 90000};
  m.Start();
  // The cover goes first: the MP3 muxer holds audio back until it has the attached pictures.
  AVPacket* p = av_packet_alloc();
  if (!p) throw std::bad_alloc();
  if (av_new_packet(p, int(png.size())) < 0) {
    av_packet_free(&p);
    throw std::bad_alloc();
  }
  std::memcpy(p->data, png.data(), png.size());
  p->stream_index = cover->index;
  p->flags |= AV_PKT_FLAG_KEY;
  p->pts = p->dts = 0;
  const int written = av_write_frame(m.fmt, p);
  // av_write_frame leaves the packet with the caller, so it is freed before Check can throw.
  av_packet_free(&p);
  Check(written, "av_write_frame");
  SendSilenceUntil(m, audio, 0.5);
  m.Send(audio, nullptr, audio.ctx->frame_size);
  return m.Finish();
}

}  // namespace showwriter
