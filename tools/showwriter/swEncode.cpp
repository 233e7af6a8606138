/*
 * Turns interleaved 16-bit samples into an encoded audio file held in memory, and makes sine tones
 * to feed it. EncodeAudio opens a codec and a muxer by name, converts the samples frame by frame
 * to the codec's format and passes them to Encoder::Send, which moves finished packets to the
 * muxer; the muxer writes through a custom I/O context into a MemoryOutput. The order is fixed:
 * open the codec, copy its parameters to the stream, write the header, send the frames, drain,
 * write the trailer, flush.
 */
#include "tools/showwriter/swEncode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>

#include "tools/showwriter/swMemoryOutput.h"

namespace showwriter {

namespace {

// FFmpeg calls report failure as a negative number; zero and positive results pass.
void Check(int r, const char* what) {
  if (r < 0) throw std::runtime_error(std::string("audio encoding: ") + what + " failed (" + std::to_string(r) + ")");
}

// Everything the encoder holds, released in one place.
struct Encoder {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  AVIOContext* io = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVStream* stream = nullptr;
  MemoryOutput out;

  ~Encoder() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (fmt) avformat_free_context(fmt);
    if (io) {
      // The buffer is freed through io because libavformat may have replaced the one it was given.
      // The members outlive this body, so out still exists here.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  // Sends Frame (nil: the end) and writes every packet that is ready.
  void Send(AVFrame* f) {
    Check(avcodec_send_frame(ctx, f), "avcodec_send_frame");
    for (;;) {
      const int r = avcodec_receive_packet(ctx, packet);
      // EAGAIN means the encoder wants more input, EOF that it has been drained after the null
      // frame. Both end the loop normally.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      Check(r, "avcodec_receive_packet");
      if (packet->duration <= 0) packet->duration = ctx->frame_size;
      // The muxer may choose another stream time base while writing the header, so times are
      // converted from the codec's ticks of one sample.
      av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
      packet->stream_index = stream->index;
      Check(av_interleaved_write_frame(fmt, packet), "av_interleaved_write_frame");
    }
  }
};

}  // namespace

Bytes EncodeAudio(const std::vector<int16_t>& pcm, const AudioEncoding& o) {
  if (o.channels < 1 || o.channels > 8 || o.sampleRate < 8000 || o.sampleRate > 192000 || o.bitRate < 0 ||
      o.bitRate > 320000 || pcm.size() % size_t(o.channels) != 0)
    throw std::invalid_argument("audio options out of range");
  const AVCodec* codec = avcodec_find_encoder_by_name(o.encoder.c_str());
  if (!codec) throw std::runtime_error("audio encoding: no encoder " + o.encoder);

  Encoder e;
  Check(avformat_alloc_output_context2(&e.fmt, nullptr, o.muxer.c_str(), nullptr), "avformat_alloc_output_context2");
  e.ctx = avcodec_alloc_context3(codec);
  if (!e.ctx) throw std::runtime_error("audio encoding: no codec context");
  // The encoder's first sample format (planar or packed 16-bit, 32-bit or float).
  e.ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
  av_channel_layout_default(&e.ctx->ch_layout, o.channels);
  e.ctx->sample_rate = o.sampleRate;
  if (o.bitRate > 0) e.ctx->bit_rate = o.bitRate;
  e.ctx->time_base = AVRational{1, o.sampleRate};
  // This must be set before avcodec_open2, which is when the encoder decides to put its headers in
  // extradata instead of the stream.
  if (e.fmt->oformat->flags & AVFMT_GLOBALHEADER) e.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(e.ctx, codec, nullptr), "avcodec_open2");
  e.stream = avformat_new_stream(e.fmt, nullptr);
  if (!e.stream) throw std::runtime_error("audio encoding: no stream");
  Check(avcodec_parameters_from_context(e.stream->codecpar, e.ctx), "avcodec_parameters_from_context");
  e.stream->time_base = e.ctx->time_base;

  constexpr int kIOBuffer = 32768;
  auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIOBuffer));
  if (!ioBuffer) throw std::bad_alloc();
  e.io = avio_alloc_context(ioBuffer, kIOBuffer, 1, &e.out, nullptr, WriteOut, SeekOut);
  // Until the context exists, Encoder does not own the buffer, so it is freed by hand here.
  if (!e.io) {
    av_free(ioBuffer);
    throw std::bad_alloc();
  }
  // Lets muxers go back and fill in sizes or header fields once the audio is written.
  e.io->seekable = AVIO_SEEKABLE_NORMAL;
  e.fmt->pb = e.io;
  e.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  Check(avformat_write_header(e.fmt, nullptr), "avformat_write_header");

  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  if (!e.frame || !e.packet) throw std::bad_alloc();
  // PCM encoders report a frame size of 0 and take any length, so 1024 is used for them.
  const int frameSize = e.ctx->frame_size > 0 ? e.ctx->frame_size : 1024;
  const size_t frames = pcm.size() / size_t(o.channels);
  const bool planar = av_sample_fmt_is_planar(e.ctx->sample_fmt);
  const AVSampleFormat packed = av_get_packed_sample_fmt(e.ctx->sample_fmt);
  for (size_t at = 0; at < frames; at += size_t(frameSize)) {
    // The last frame may be short: 2500 sample frames at a size of 1024 go out as 1024, 1024 and
    // 452.
    const int n = int(std::min(frames - at, size_t(frameSize)));
    av_frame_unref(e.frame);
    e.frame->format = e.ctx->sample_fmt;
    e.frame->nb_samples = n;
    e.frame->sample_rate = o.sampleRate;
    Check(av_channel_layout_copy(&e.frame->ch_layout, &e.ctx->ch_layout), "av_channel_layout_copy");
    Check(av_frame_get_buffer(e.frame, 0), "av_frame_get_buffer");
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < o.channels; ++c) {
        const int16_t s = pcm[(at + size_t(i)) * size_t(o.channels) + size_t(c)];
        // For stereo, sample 3 of channel 1 goes to plane 1, index 3 when planar, and to plane 0,
        // index 7 when packed.
        const int plane = planar ? c : 0;
        const int index = planar ? i : i * o.channels + c;
        switch (packed) {
          case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(e.frame->data[plane])[index] = s; break;
          case AV_SAMPLE_FMT_S32:
            // Moves the 16 bits into the upper half: 1 becomes 65536, and -32768 becomes the
            // lowest 32-bit value without overflow.
            reinterpret_cast<int32_t*>(e.frame->data[plane])[index] = int32_t(s) * 65536;
            break;
          case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(e.frame->data[plane])[index] = float(s) / 32768.0f; break;
          default: throw std::runtime_error("audio encoding: unexpected sample format");
        }
      }
    // Time stamps count samples, matching the time base of 1 / sampleRate.
    e.frame->pts = int64_t(at);
    e.Send(e.frame);
  }
  // Draining comes before the trailer so that delayed packets are in the file, and the flush comes
  // last because the trailer may still sit in the I/O buffer.
  e.Send(nullptr);
  Check(av_write_trailer(e.fmt), "av_write_trailer");
  avio_flush(e.io);
  return std::move(e.out.data);
}

Bytes EncodeMp3(const std::vector<int16_t>& pcm, const Mp3Options& o) {
  if (o.channels < 1 || o.channels > 2 || o.sampleRate < 8000 || o.sampleRate > 48000 || o.bitRate < 8000 ||
      o.bitRate > 320000)
    throw std::invalid_argument("MP3 options out of range");
  return EncodeAudio(pcm, AudioEncoding{"libmp3lame", "mp3", o.sampleRate, o.channels, o.bitRate});
}

std::vector<int16_t> TonePcm(const WavTone& t) {
  if (t.sampleRate < 1 || t.sampleRate > 384000 || t.channels < 1 || t.channels > 8 || t.durationMs < 0 ||
      t.durationMs > 600000)
    throw std::invalid_argument("tone has unsupported parameters");
  // The product needs 64 bits: 384000 Hz for 600000 ms exceeds 32. The division drops a partial
  // frame, so 1 ms at 44100 Hz gives 44.
  const size_t frames = size_t(int64_t(t.sampleRate) * t.durationMs / 1000);
  std::vector<int16_t> out;
  out.reserve(frames * size_t(t.channels));
  const double step = 2.0 * std::numbers::pi * t.frequency / t.sampleRate;
  for (size_t i = 0; i < frames; ++i) {
    const double v = std::sin(step * double(i)) * t.amplitude * 32767.0;
    // An amplitude above 1 is clipped here rather than wrapping round in the conversion.
    const int16_t s = int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)));
    for (int c = 0; c < t.channels; ++c) out.push_back(s);
  }
  return out;
}

Bytes MakeMp3Tone(const WavTone& tone, int bitRate) {
  return EncodeMp3(TonePcm(tone), Mp3Options{tone.sampleRate, tone.channels, bitRate});
}

}  // namespace showwriter
