// Opening a 10-minute 320 kbps MP3 and seeking to its middle through the
// MP3 source (load, the whole length scan through the block cache, fixed
// output format, seek) beside libmpg123 linked and called directly on the
// same bytes with the same calls. Checked once: the first block after the
// seek holds the same PCM on both sides.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/BenchInputs.h"
#include "media/audio/kvMpeg123AudioSource.h"

#include <mpg123.h>

namespace {

using bench::Bytes;

// An MP3 file held in memory is opened and moved to a fixed time in two ways, through the
// project's source and through libmpg123 fed by read and seek callbacks over the same bytes. The
// check then reads one block from the project and collects as many bytes from the library to
// compare. The timed loops stop after the seek and read no PCM themselves.
constexpr double kSeekMs = 300000;
constexpr const char* kPair = "Mp3OpenSeek/10min320k";

Ref<TAudioSource> OpenProject(TMemoryStream* Stream) {
  // The timed loop opens the same stream again and again, so the position left by the previous
  // opening must be reset.
  Stream->SetPosition(0);
  Ref<TAudioSource> s = CreateMpg123AudioSource(Stream, u"bench.mp3", false, kSeekMs);
  if (!s) bench::FailPair(kPair, "the MP3 source did not open");
  return s;
}

// libmpg123 over the bytes in memory.
struct TMemoryReader {
  const Bytes* Data;
  off_t Position = 0;
};

// Copies at most what is left and returns 0 at the end, which the library takes as end of file.
// The subtraction cannot wrap because SeekMemory keeps Position between 0 and the size.
ssize_t ReadMemory(void* Handle, void* Buffer, size_t Count) {
  auto* r = static_cast<TMemoryReader*>(Handle);
  const size_t left = r->Data->size() - size_t(r->Position);
  const size_t n = Count < left ? Count : left;
  std::memcpy(Buffer, r->Data->data() + r->Position, n);
  r->Position += off_t(n);
  return ssize_t(n);
}

// Whence values other than SEEK_SET and SEEK_CUR count from the end: in 1000 bytes, an offset of
// -128 gives 872. A target outside the data returns -1 and leaves Position as it was; the size
// itself is allowed.
off_t SeekMemory(void* Handle, off_t Offset, int Whence) {
  auto* r = static_cast<TMemoryReader*>(Handle);
  const off_t size = off_t(r->Data->size());
  off_t p = Whence == SEEK_SET ? Offset : Whence == SEEK_CUR ? r->Position + Offset : size + Offset;
  if (p < 0 || p > size) return -1;
  r->Position = p;
  return p;
}

// The handle keeps a pointer to Reader, so an opened object must stay where it is, and the file
// bytes must outlive it.
struct TReference {
  TMemoryReader Reader;
  mpg123_handle* Handle = nullptr;
  long Rate = 0;
  ~TReference() {
    if (Handle) {
      mpg123_close(Handle);
      mpg123_delete(Handle);
    }
  }
};

// The order matters: the callbacks are installed before the open, the scan makes the length exact,
// and the native rate and channels are read before all formats are cleared and one is allowed
// again. The seek counts samples, so 300000 ms at 44100 Hz is sample 13,230,000.
void OpenReference(TReference& R, const Bytes& File) {
  R.Reader.Data = &File;
  int error = 0, channels = 0, encoding = 0;
  R.Handle = mpg123_new(nullptr, &error);
  if (!R.Handle || mpg123_replace_reader_handle(R.Handle, ReadMemory, SeekMemory, nullptr) != MPG123_OK ||
      mpg123_open_handle(R.Handle, &R.Reader) != MPG123_OK || mpg123_scan(R.Handle) != MPG123_OK ||
      mpg123_getformat(R.Handle, &R.Rate, &channels, &encoding) != MPG123_OK ||
      mpg123_format_none(R.Handle) != MPG123_OK ||
      mpg123_format(R.Handle, R.Rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK || mpg123_length(R.Handle) < 1 ||
      mpg123_seek(R.Handle, off_t(R.Rate * kSeekMs / 1000), SEEK_SET) < 0)
    bench::FailPair(kPair, "libmpg123 did not open the file");
}

void Check() {
  const Bytes& file = bench::Input(bench::kLongMp3);
  Ref<TMemoryStream> stream = bench::StreamOf(file);
  Ref<TAudioSource> project = OpenProject(stream.Get());
  Bytes mine(16384);
  const int32_t n = project->ReadData(TWriteBuffer(mine), int32_t(mine.size()));
  if (n <= 0) bench::FailPair(kPair, "no PCM after the seek");
  mine.resize(size_t(n));

  TReference ref;
  OpenReference(ref, file);
  Bytes theirs;
  while (theirs.size() < mine.size()) {
    unsigned char block[16384];
    size_t done = 0;
    const int r = mpg123_read(ref.Handle, block, sizeof block, &done);
    // The library may announce the format before giving any bytes; that is no end of data, so the
    // read is repeated.
    if (r == MPG123_NEW_FORMAT && done == 0) continue;
    if (done == 0) break;
    theirs.insert(theirs.end(), block, block + done);
  }
  theirs.resize(std::min(theirs.size(), mine.size()));
  bench::RequireSameBytes(kPair, mine, theirs, 0);
}

// Input and stream are fetched before the loops, so only opening, seeking and closing are timed.
const bool gRegistered = [] {
  bench::RegisterPair(
      kPair, Check,
      [](benchmark::State& State) {
        Ref<TMemoryStream> stream = bench::StreamOf(bench::Input(bench::kLongMp3));
        for (auto _ : State) benchmark::DoNotOptimize(OpenProject(stream.Get()).Get());
      },
      [](benchmark::State& State) {
        const Bytes& file = bench::Input(bench::kLongMp3);
        for (auto _ : State) {
          TReference ref;
          OpenReference(ref, file);
          benchmark::DoNotOptimize(ref.Handle);
        }
      });
  return true;
}();

}  // namespace
