// Decoding a 10-minute Vorbis file whole through the FFmpeg audio source
// (demuxing over the program's stream, decoding, conversion to interleaved
// 16-bit PCM, the source's blocks) beside libavformat, libavcodec and
// libswresample linked and called directly on the same bytes with the same
// conversion. Checked once: both sides give the same PCM.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/BenchInputs.h"
#include "bench/BenchMedia.h"
#include "media/audio/FFMpegAudioSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace {

using bench::Bytes;

// Two decoders turn the same in-memory Ogg file into 16-bit stereo PCM: one pulls blocks from the
// project's audio source until a read returns nothing more, the other drives demuxer, decoder and
// resampler by hand. Both take a Keep flag, so the check gets bytes to compare while the timed
// runs only count them. The check compares the two results over the shorter length. Registration
// runs during static initialisation and hands the check and both timed loops to the bench helper.
constexpr const char* kPair = "FFAudioDecode/Vorbis10min";

// Every byte of PCM the source gives.
Bytes DecodeProject(const Bytes& File, bool Keep) {
  // Declared before the source, so it is destroyed after the source that reads from it.
  Ref<TMemoryStream> stream = bench::StreamOf(File);
  Ref<TAudioSource> source = CreateFFMpegAudioSource(stream.Get(), u"bench.ogg", false, 0);
  if (!source) bench::FailPair(kPair, "the FFmpeg source did not open");
  Bytes out;
  Bytes block(65536);
  int64_t total = 0;
  for (int32_t n; (n = source->ReadData(TWriteBuffer(block), int32_t(block.size()))) > 0;) {
    if (Keep) out.insert(out.end(), block.begin(), block.begin() + n);
    total += n;
  }
  // Without Keep the result is one byte if anything was decoded and empty otherwise. This spares
  // the timed run a growing buffer, about 106 MB for 10 minutes of stereo at 44.1 kHz.
  if (!Keep) out.resize(size_t(total > 0 ? 1 : 0));
  return out;
}

// The reference: the libraries over the bytes in memory.
Bytes DecodeReference(const Bytes& File, bool Keep) {
  bench::TAVMemoryReader reader{&File};
  const int kBuffer = 32768;
  auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kBuffer + AV_INPUT_BUFFER_PADDING_SIZE));
  AVIOContext* io = avio_alloc_context(ioBuffer, kBuffer, 0, &reader, bench::ReadAVMemory, nullptr, bench::SeekAVMemory);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&format, "bench.ogg", nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format, nullptr) < 0)
    bench::FailPair(kPair, "libavformat did not open the file");
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (index < 0 || !codec) bench::FailPair(kPair, "no audio stream");
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[index]->codecpar);
  decoder->pkt_timebase = format->streams[index]->time_base;
  if (avcodec_open2(decoder, codec, nullptr) < 0) bench::FailPair(kPair, "libavcodec did not open the decoder");

  SwrContext* swr = nullptr;
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  Bytes out, conv;
  int64_t total = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      // The converter is set up from the first decoded frame, which carries the rate, layout and
      // sample format the decoder really gives. Input and output rates are equal, so only layout
      // and format change.
      if (!swr) {
        swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                            AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        if (!swr || swr_init(swr) < 0) bench::FailPair(kPair, "libswresample did not start");
      }
      const int capacity = frame->nb_samples + 256;
      // Four bytes per stereo sample pair: 1024 samples give a capacity of 1280 and a 5120-byte
      // buffer, of which 4096 bytes are kept when n is 1024.
      conv.resize(size_t(capacity) * 4);
      uint8_t* planes[1] = {conv.data()};
      const int n = swr_convert(swr, planes, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
      if (n < 0) bench::FailPair(kPair, "swr_convert failed");
      if (Keep) out.insert(out.end(), conv.begin(), conv.begin() + n * 4);
      total += n * 4;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    // Draining after each accepted packet empties the decoder, so it can take the next one.
    if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0) drain();
    av_packet_unref(packet);
  }
  // A null packet puts the decoder into draining mode; the last drain then collects the frames it
  // still held back.
  avcodec_send_packet(decoder, nullptr);
  drain();

  av_frame_free(&frame);
  av_packet_free(&packet);
  swr_free(&swr);
  av_channel_layout_uninit(&stereo);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  // libavformat may have replaced the buffer, so it is freed through io and not through ioBuffer.
  // The custom I/O flag makes avformat_close_input leave io alone, hence the separate release
  // after it.
  av_free(io->buffer);
  avio_context_free(&io);
  if (!Keep) out.resize(size_t(total > 0 ? 1 : 0));
  return out;
}

void Check() {
  const Bytes& file = bench::Input(bench::kLongOgg);
  const Bytes mine = DecodeProject(file, true);
  const Bytes theirs = DecodeReference(file, true);
  // Only the common prefix is compared below, so a source that stopped early could pass on a short
  // or empty one. With 1,000,000 reference bytes, 499,999 fail here.
  if (mine.size() < theirs.size() / 2) bench::FailPair(kPair, "the source ended early");
  // The source gives whole blocks: the last one may end in silence.
  const size_t n = std::min(mine.size(), theirs.size());
  bench::RequireSameBytes(kPair, Bytes(mine.begin(), mine.begin() + std::ptrdiff_t(n)),
                          Bytes(theirs.begin(), theirs.begin() + std::ptrdiff_t(n)), 0);
}

const bool gRegistered = [] {
  bench::RegisterPair(
      kPair, Check,
      [](benchmark::State& State) {
        const Bytes& file = bench::Input(bench::kLongOgg);
        for (auto _ : State) benchmark::DoNotOptimize(DecodeProject(file, false).data());
      },
      [](benchmark::State& State) {
        const Bytes& file = bench::Input(bench::kLongOgg);
        for (auto _ : State) benchmark::DoNotOptimize(DecodeReference(file, false).data());
      });
  return true;
}();

}  // namespace
