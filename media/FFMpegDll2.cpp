/*
 * Loads the FFmpeg libraries at run time and uses them to decode video frames and audio samples
 * from the program's own streams. TFFAVStream is the demuxing half: it wraps a TStream in an I/O
 * context, feeds packets to the decoder in its slot, and seeks. TFFMpegVideo and TFFMpegAudio each
 * hold one, pick a stream, open a decoder into the slot at the first decode, and turn received
 * frames into pictures or joined samples. The end of the data is tracked in ReadFailedOnce and
 * AtEOF, which Seek and Close clear. Loading runs under one recursive lock, and the video objects
 * share a counted hardware device.
 */
#include "media/FFMpegDll2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/files/kvFileUtils.h"
#include "foundation/log/kvLog.h"
#include "foundation/streams/kxFileStream.h"
#include "foundation/log/kxLog.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/streams/kvStream.h"
#include "foundation/strings/kvUTF8.h"
#include "graphics/pictures/kvImage.h"
#include "platform/kernel/time/osTime.h"
#include "platform/resources/osResources.h"
#include "render3d/d3d9/DXDev3D.h"
#include "showdata/container/kvFileUnzipper.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "showdata/support/kvTempManager.h"

String FFMpegLibraryFolder;
// One bit for each library that Load is asked for.
TFFLibrarySet FFMpegLibrarySet =
    (1u << ffAvUtil) | (1u << ffSwScale) | (1u << ffSwResample) | (1u << ffAvCodec) | (1u << ffAvFormat);
bool FFMpegUseHWDecoding = true;
// Set once a load has been attempted, whatever came of it; FFMpegLoaded holds the result.
bool FFMpegInitialised = false;
bool FFMpegLoaded = false;
// Raised by LocateFFMpegLibrariesOnFirstUse and consumed by the next InitFFMpeg.
bool FFMpegSearchPending = false;
// The folder of the latest attempt. InitFFMpeg compares it with FFMpegLibraryFolder to decide
// whether a failed load deserves another try.
String FFMpegCurrentFolder;
// Non-empty once a search has succeeded, which stops further searches. It holds the word "System"
// instead of a path when the system's libraries were taken.
String FFMpegLocatedFolder;
bool FFMpegTimingTrace = false;

// The mutex is recursive because InitFFMpeg keeps it while the search it starts locks it again and
// calls back into InitFFMpeg.
std::recursive_mutex& FFMpegLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool InitFFMpeg() {
  // The first call can come from any thread: one loads, the others wait.
  std::lock_guard<std::recursive_mutex> guard(FFMpegLock());
  // The search asked for at start-up runs at the first use.
  if (FFMpegSearchPending) {
    // Cleared before the search, since the search calls InitFFMpeg itself and would otherwise
    // start over without end.
    FFMpegSearchPending = false;
    LocateFFMpegLibraries(nullptr);
  }
  // 1. A folder that failed once is not tried again.
  if (FFMpegInitialised) {
    // After a success a changed FFMpegLibraryFolder has no effect; only a failed load is repeated
    // for another folder.
    if (FFMpegLoaded) return true;
    if (FFMpegCurrentFolder == FFMpegLibraryFolder) return false;
  }
  // 2.
  FFMpegCurrentFolder = FFMpegLibraryFolder;
  // Set before Load, so an attempt that throws still counts as made and the same folder then
  // answers false.
  FFMpegInitialised = true;
  // 3. The empty folder stays empty: the system's search by soname.
  InitFFLoad();
  FFLoader->Folder = FFMpegLibraryFolder.empty() ? String() : ExpandAppPath(FFMpegLibraryFolder);
  // 4.
  FFMpegLoaded = FFLoader->Load(FFMpegLibrarySet);
  // 5. Its failure leaves every video to software decoding.
  if (FFMpegUseHWDecoding && FFMpegLoaded) CreateHWDevice();
  return FFMpegLoaded;
}

// ---------------------------------------------------------------------------
// The search

namespace {

void DefaultUnzip(const String& ArchiveFile, const String& Folder) {
  Ref<TFileUnzipper> unzipper = New<TFileUnzipper>();
  unzipper->Extract(ArchiveFile, Folder);
}

// InitFFMpeg, a missing entry point logged and counted as not loaded.
bool InitFFMpegLogged() {
  try {
    return InitFFMpeg();
  } catch (const Exception& e) {
    GetLog()->WriteLine(e.Message());
    return false;
  }
}

void TraceLine(const String& Text) {
  if (FFMpegTimingTrace) OutputDebugText(Text);
}

}  // namespace

// UnpackBuiltInLibraries extracts through this pointer, so the unzip step can be replaced.
TFFUnzipProc FFUnzipArchive = DefaultUnzip;

// Points FFMpegLibraryFolder at Folder and tries a load. An empty or absent folder is turned down
// before that variable changes; after a failed load it keeps the failed folder, and
// LocateFFMpegLibraries clears it before its next attempt.
bool TryInitFFMpegFrom(const String& Folder, const String& Origin) {
  std::lock_guard<std::recursive_mutex> guard(FFMpegLock());
  if (Folder.empty() || !DirectoryExists(Folder)) return false;
  FFMpegLibraryFolder = Folder;
  if (!InitFFMpegLogged()) return false;
  TraceLine(u"FFMpeg Inited from : " + Origin);
  FFMpegLocatedFolder = Folder;
  return true;
}

void LocateFFMpegLibraries(TGlmShowLocator* /*Show*/) {
  // Libraries stored inside a show are native code chosen by the show: they
  // are never loaded, so the show plays no part in the search.
  std::lock_guard<std::recursive_mutex> guard(FFMpegLock());
  // A search that has already succeeded is not repeated.
  if (!FFMpegLocatedFolder.empty()) return;
  const uint64_t startTick = os::GetTickCount64();
  // The built-in archive.
  String folder;
  // The folder stays empty when there is no archive, and TryInitFFMpegFrom then answers false.
  UnpackBuiltInLibraries(folder);
  if (TryInitFFMpegFrom(folder, u"WinResources")) return;
  // The system's libraries by their sonames.
  FFMpegLibraryFolder.clear();
  // If the archive's folder was tried and failed, the cleared name now differs from
  // FFMpegCurrentFolder, so InitFFMpeg loads again instead of repeating the old answer.
  if (InitFFMpegLogged()) {
    TraceLine(u"FFMpeg Inited from : System");
    FFMpegLocatedFolder = u"System";
  }
  TraceLine(u"Full load dll time " + IntToStr(int32_t(os::GetTickCount64() - startTick)));
}

// Writes the archive held in the program's resources to a new temporary folder and extracts it
// there. Folder is filled in last, so it stays empty when the resource is missing or a step
// throws.
void UnpackBuiltInLibraries(String& Folder) {
  // 1.
  Folder.clear();
  uint32_t size = 0;
  const void* data = LoadResourceData(u"LIBAVLITE", size, os::RT_RCDATA);
  if (!data || size == 0) return;
  // 2. and 3.
  String tempFolder;
  NewTempPath(tempFolder, true);
  // 4. The archive is written as it is and unpacked beside itself.
  const uint64_t startTick = os::GetTickCount64();
  // The name is appended as it is, so the temporary path has to end in a delimiter.
  const String zipFile = tempFolder + u"LibAVLite.zip";
  {
    // Share mode 0 shuts out other openers. The inner scope lets go of the file before the unzip
    // step opens it by name.
    Ref<TFileStream> file = TFileStream::Create(zipFile, os::GENERIC_WRITE, 0, os::CREATE_ALWAYS);
    file->Write(TReadBuffer(static_cast<const uint8_t*>(data), size), 0, int32_t(size));
  }
  FFUnzipArchive(zipFile, tempFolder);
  // 5.
  TraceLine(u"Unpack dll time " + IntToStr(int32_t(os::GetTickCount64() - startTick)));
  // 6.
  Folder = tempFolder;
}

void LocateFFMpegLibrariesOnFirstUse() {
  std::lock_guard<std::recursive_mutex> guard(FFMpegLock());
  // Only marks the search as wanted, and only while nothing has been located or loaded.
  if (FFMpegLocatedFolder.empty() && !FFMpegLoaded) FFMpegSearchPending = true;
}

// Allows exclusive full screen only when desktop composition is off and the project does not opt
// out; a null Show or Project counts as no opt-out. It also queues the library search.
void ChooseExclusiveMode(TGlmShowLocator* Show) {
  LocateFFMpegLibrariesOnFirstUse();
  bool noExclusive = false;
  if (Show && Show->Project) noExclusive = Show->Project->ReadBool(u"main", u"opt_scr_noexclusive", false);
  AllowExclusiveFullScreen = !IsDesktopCompositionEnabled() && !noExclusive;
}

// Returns a pointer into the module's own resource data, which the caller must not free. A missing
// or empty resource gives null with Size 0, so the two results always agree.
const void* LoadResourceData(const String& Name, uint32_t& Size, os::LPCWSTR ResType) {
  Size = 0;
  os::HRSRC resource = os::FindResource(nullptr, Name.c_str(), ResType);
  if (!resource) return nullptr;
  os::HGLOBAL handle = os::LoadResource(nullptr, resource);
  const void* data = handle ? os::LockResource(handle) : nullptr;
  const uint32_t size = data ? os::SizeofResource(nullptr, resource) : 0;
  if (size == 0) return nullptr;
  Size = size;
  return data;
}

bool SameTextNoCase(const String& A, const String& B) { return SameFileName(A, B); }

void NormalizePathDelimiters(String& Result, const String& Path) {
  Result = Path;
  for (char16_t& c : Result)
    if (c == u'\\') c = u'/';
}

namespace {

void LogLine(const String& Text) { GetLog()->WriteLine(Text); }

// FFmpeg calls these on the thread that drives the adapter. Nothing may be
// thrown through FFmpeg's frames: a failing stream answers an I/O error.
int ReadCallback(void* Opaque, uint8_t* Buffer, int Size) {
  try {
    const int32_t n = static_cast<TStream*>(Opaque)->Read(TWriteBuffer(Buffer, size_t(Size)), 0, Size);
    // FFmpeg expects its own end code rather than a count of 0.
    return n > 0 ? n : AVERROR_EOF;
  } catch (...) {
    return AVERROR(EIO);
  }
}

int64_t SeekCallback(void* Opaque, int64_t Offset, int Whence) {
  auto* stream = static_cast<TStream*>(Opaque);
  try {
    // AVSEEK_FORCE is an extra bit on top of the origin and has to be masked off before the
    // comparison.
    switch (Whence & ~AVSEEK_FORCE) {
      case SEEK_SET: stream->SetPosition(Offset); return 0;
      case SEEK_CUR: stream->SetPosition(stream->GetPosition() + Offset); return 0;
      case SEEK_END: stream->SetPosition(stream->GetSize() + Offset); return 0;
      // A question about the size, which leaves the position alone.
      case AVSEEK_SIZE: return stream->GetSize();
      default: return AVERROR(EINVAL);  // an unknown origin
    }
  } catch (...) {
    return AVERROR(EIO);
  }
}

// A media file is decoded from its own bytes only: playlists and concat
// lists cannot make the demuxer open other files or addresses.
int RefuseNestedOpen(AVFormatContext* /*Context*/, AVIOContext** /*Pb*/, const char* /*Url*/, int /*Flags*/,
                     AVDictionary** /*Options*/) {
  return AVERROR(EPERM);
}

// Folds only A, and only its ASCII letters, so B has to be given in lower case: ".TIFF" matches
// u".tiff".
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
  // A null Demuxer marks an extension that is not handled; Open then refuses the file when
  // PicturesOnly is set.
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

// Close only empties the packets, so they can serve the next Open; the packet objects themselves
// are freed here.
void TFFAVStream::Dispose() {
  Close();
  if (Slot.Packet) ff::av_packet_free(&Slot.Packet);
  if (Packet) ff::av_packet_free(&Packet);
  TRefObject::Dispose();
}

bool TFFAVStream::Open(TStream* AStream, const String& FileName) {
  // 1.
  KvAssert(AStream != nullptr);
  // The I/O context below keeps this raw pointer, so the stream has to stay alive until Close.
  Stream = AStream;
  // Pictures: the demuxer comes from the extension, nothing else is tried.
  const AVInputFormat* format = nullptr;
  TFFPictureFormat picture;
  if (PicturesOnly) {
    const size_t dot = FileName.find_last_of(u'.');
    // The extension is passed with its dot. A name without one gives an empty string and is
    // refused.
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
    // No I/O context exists to own the buffer at this point, so it is freed by hand.
    if (IOBuffer) ff::av_free(IOBuffer);
    IOBuffer = nullptr;
    OwnsIOBuffer = false;
    return false;
  }
  FormatCtx->pb = IOContext;
  FormatCtx->io_open = RefuseNestedOpen;
  // 4.
  FormatCtx->flags |= AVFMT_FLAG_NONBLOCK | AVFMT_FLAG_CUSTOM_IO;
  if (picture.Demuxer) {
    // The lists are copied with av_strdup because FFmpeg frees these strings together with the
    // context.
    FormatCtx->format_whitelist = ff::av_strdup(picture.Demuxer);
    FormatCtx->codec_whitelist = ff::av_strdup(picture.Decoder);
  }
  // 5. On failure FFmpeg frees the format context (not the I/O context).
  std::string name;
  // The data comes through pb; the name, which FFmpeg takes as UTF-8, is not used to open a file.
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
  // FFmpeg reads one dictionary for each stream known at this point, which is why the array was
  // sized from nb_streams.
  for (AVDictionary*& o : streamOptions) ff::av_dict_set(&o, "max_pixels", std::to_string(MaxPicturePixels).c_str(), 0);
  const int found = ff::avformat_find_stream_info(FormatCtx, streamOptions.empty() ? nullptr : streamOptions.data());
  for (AVDictionary*& o : streamOptions) ff::av_dict_free(&o);
  if (found < 0) {
    Close();
    return false;
  }
  // 7.
  IOContext->eof_reached = 0;
  // Examining the streams may have run to the end of a short file. A leftover flag would make
  // avio_feof in ReadPacket report an end too early.
  IOContext->error = 0;
  return true;
}

// Copes with a half-finished Open or a repeated call, as each resource is checked before it is let
// go. Owners drop their copy of the slot's decoder pointer beforehand, because the decoder is
// freed here.
void TFFAVStream::Close() {
  AtEOF = false;
  ReadFailedOnce = false;
  LastFramePts = AV_NOPTS_VALUE;
  ReleasePacket(Slot);
  if (HasPacket && Packet) ff::av_packet_unref(Packet);
  HasPacket = false;
  if (Slot.CodecCtx) ff::avcodec_free_context(&Slot.CodecCtx);
  // Lets the next decode after a new Open choose a stream and open a decoder again.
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

// Makes sure the slot's decoder has input. True means that frames may be received; the packet then
// stays marked as held, and further calls return at once until the caller releases it. That is how
// one packet can give several frames. False means the end, a read error or a packet the decoder
// refused.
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
      // The input is opened non-blocking, so "try again" is no failure and the read is repeated.
      if (r == AVERROR(EAGAIN)) continue;
      if (r == AVERROR_EOF) drain = true;
      // Two ends of data are told apart. The first sets ReadFailedOnce and goes on to drain the
      // decoder; once the drained frames are used up, the next read fails again and sets AtEOF.
      if (!ReadFailedOnce)
        ReadFailedOnce = true;
      else if (r == AVERROR(EPIPE) || r == AVERROR_EOF || ff::avio_feof(FormatCtx->pb))
        AtEOF = true;
      if (r != AVERROR_EOF || AtEOF) return false;
    }
    ASlot.HasPacket = true;
    if (drain || ASlot.Packet->stream_index == ASlot.StreamIndex) break;
    // A packet of another stream is dropped and the search goes on.
    ReleasePacket(ASlot);
  }
  // 3.
  int sent = 0;
  if (drain) {
    // A null packet tells the decoder to hand out the frames it still holds back.
    sent = ff::avcodec_send_packet(ASlot.CodecCtx, nullptr);
    if (sent == AVERROR_EOF) AtEOF = true;
  } else {
    sent = ff::avcodec_send_packet(ASlot.CodecCtx, ASlot.Packet);
  }
  // 4.
  if (sent < 0) ReleasePacket(ASlot);
  return ASlot.HasPacket;
}

// Moves the demuxer to TimeUs or, because of the backward flag, to a seek point before it; callers
// decode forward from there. The decoder is flushed and the end flags cleared even if the seek
// then fails.
bool TFFAVStream::Seek(AVCodecContext* ACodecCtx, int32_t StreamIndex, int64_t TimeUs, int32_t Flags) {
  // 1.
  if (!FormatCtx) return false;
  // 2.
  int64_t target = TimeUs;
  // A seek on a given stream counts in that stream's time base: 2000000 microseconds at 1/90000
  // become 180000. Without a valid index FFmpeg counts in microseconds, so the value stays as it
  // is.
  if (!(Flags & AVSEEK_FLAG_BYTE) && StreamIndex >= 0 && StreamIndex < int32_t(FormatCtx->nb_streams))
    target = ff::av_rescale_q(TimeUs, AVRational{1, 1000000}, FormatCtx->streams[StreamIndex]->time_base);
  if (StreamIndex >= int32_t(FormatCtx->nb_streams)) StreamIndex = -1;
  // 3.
  ++SeekCount;
  // Drops frames from before the seek and lets a drained decoder accept packets again.
  if (ACodecCtx) ff::avcodec_flush_buffers(ACodecCtx);
  AtEOF = false;
  ReadFailedOnce = false;
  // 4.
  bool ok = ff::av_seek_frame(FormatCtx, StreamIndex, target, Flags | AVSEEK_FLAG_BACKWARD) >= 0;
  // Mode 2, used by the audio object, tries again and accepts any frame, key frame or not.
  if (!ok && SeekMode == 2)
    ok = ff::av_seek_frame(FormatCtx, StreamIndex, target, Flags | AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0;
  // 5.
  if (!ok) LogLine(u"ffmpeg: Could not seek to position");
  // 6.
  ReleasePacket(Slot);
  if (ok && HasPacket && Packet) {
    ff::av_packet_unref(Packet);
    HasPacket = false;
  }
  return ok;
}

// In microseconds, or -1 when nothing is open or the length is unknown.
int64_t TFFAVStream::GetDuration() const {
  if (!FormatCtx || FormatCtx->duration == AV_NOPTS_VALUE) return -1;
  return FormatCtx->duration;
}

// ---------------------------------------------------------------------------
// TFFMpegVideo

AVBufferRef* HWDeviceCtx = nullptr;
// The surface format that belongs to the device type, or -1 when there is none.
int32_t HWPixelFormat = -1;
bool HWDeviceReady = false;
// Tells whether CreateHWDevice holds its own share in HWUsers, so that ReleaseHWDevice gives it
// back exactly once.
bool HWDeviceCreated = false;
// Counts the holders of the device: one for CreateHWDevice and one for each TFFMpegVideo, whether
// or not that video decodes in hardware.
std::atomic<int32_t> HWUsers{0};

namespace {

int DefaultHWDeviceCreate(AVBufferRef** Device, AVHWDeviceType Type) {
  return ff::av_hwdevice_ctx_create(Device, Type, nullptr, nullptr, 0);
}

// A holder lets go; the device goes with the last one.
void DropHWUser() {
  // fetch_sub returns the old count, so subtracting 1 gives the new one. The function pointer is
  // tested because videos are counted even when no library was loaded.
  if (HWUsers.fetch_sub(1) - 1 == 0 && HWDeviceCtx && ff::av_buffer_unref) {
    ff::av_buffer_unref(&HWDeviceCtx);
    HWDeviceReady = false;
  }
}

// The decoder's get_format: the device's surface format when offered.
AVPixelFormat ChooseHWFormat(AVCodecContext* /*Context*/, const AVPixelFormat* Formats) {
  for (const AVPixelFormat* f = Formats; *f != AV_PIX_FMT_NONE; ++f)
    if (int32_t(*f) == HWPixelFormat) return *f;
  LogLine(u"ffmpeg: Failed to get HW surface format.");
  return AV_PIX_FMT_NONE;
}

const AVRational kMicroseconds{1, 1000000};

}  // namespace

// CreateHWDevice makes the device through this pointer, so the step can be replaced.
THWDeviceCreateProc HWDeviceCreate = DefaultHWDeviceCreate;
TVideoStreamInfoHook VideoStreamInfoHook = nullptr;

int32_t HWPixelFormatOf(AVHWDeviceType Type) {
  switch (Type) {
    case AV_HWDEVICE_TYPE_CUDA: return AV_PIX_FMT_CUDA;
    case AV_HWDEVICE_TYPE_DXVA2: return AV_PIX_FMT_DXVA2_VLD;
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX: return AV_PIX_FMT_VIDEOTOOLBOX;
    case AV_HWDEVICE_TYPE_D3D11VA: return AV_PIX_FMT_D3D11;
    case AV_HWDEVICE_TYPE_VAAPI: return AV_PIX_FMT_VAAPI;
    default: return -1;
  }
}

// Creates the shared device at most once until ReleaseHWDevice. A failure is logged and leaves
// HWDeviceReady false, which makes HardwareApplies false for each video.
void CreateHWDevice() {
  // 1.
  if (!FFMpegLoaded || HWDeviceCreated) return;
  HWDeviceCreated = true;
  // 2.
  if (HWUsers.fetch_add(1) + 1 > 1 && HWDeviceCtx) return;
  // 3.
  const AVHWDeviceType type = ff::av_hwdevice_find_type_by_name(HWDeviceTypeName);
  HWPixelFormat = HWPixelFormatOf(type);
  // 4.
  int r = type == AV_HWDEVICE_TYPE_NONE ? AVERROR(ENOSYS) : HWDeviceCreate(&HWDeviceCtx, type);
  if (r < 0) LogLine(u"ffmpeg: Failed to create specified HW device.");
  // 5.
  if (HWPixelFormat == -1) {
    String name;
    Utf8ToWide(name, std::string(HWDeviceTypeName));
    LogLine(u"ffmpeg: Cannot support \"" + name + u"\" in this example.");
    // A device whose surface format is unknown is treated as a failure, since its frames could not
    // be recognised later.
    if (r >= 0) r = AVERROR(ENOSYS);
  }
  // 6.
  HWDeviceReady = r >= 0 && HWDeviceCtx;
}

// Gives back only the share of CreateHWDevice; the device stays while videos still count as
// holders.
void ReleaseHWDevice() {
  if (!HWDeviceCreated) return;
  HWDeviceCreated = false;
  DropHWUser();
  // Dropping the last share clears HWDeviceCtx, and the ready flag has to follow it.
  HWDeviceReady = HWDeviceReady && HWDeviceCtx;
}

// Turns FFmpeg's counterclockwise angle into whole clockwise degrees from 0 to 359: 90 gives 270,
// -90 gives 90. Fractions are cut off. The clamp keeps the conversion to an integer defined for
// huge values.
int32_t RotationOfAngle(double Angle) {
  if (std::isnan(Angle) || std::isinf(Angle)) return 0;
  const int64_t a = int64_t(std::trunc(std::clamp(Angle, -1e9, 1e9)));
  return int32_t(((-a % 360) + 360) % 360);
}

// Rescaling with a zero denominator would divide by zero. 0/0 becomes 0/1, and 5/0 becomes 5/5.
void RepairTimeBase(AVRational& TimeBase) {
  if (TimeBase.den != 0) return;
  TimeBase.den = TimeBase.num != 0 ? TimeBase.num : 1;
}

// The packet's decoding time wins despite the parameter order, then the reordered time, then the
// packet's presentation time. The result is AV_NOPTS_VALUE if all three are missing.
int64_t UntimedFrameTime(int64_t Reordered, int64_t PacketDts, int64_t PacketPts) {
  if (PacketDts != AV_NOPTS_VALUE) return PacketDts;
  return Reordered != AV_NOPTS_VALUE ? Reordered : PacketPts;
}

Ref<TFFMpegVideo> TFFMpegVideo::Create() {
  Ref<TFFMpegVideo> video = New<TFFMpegVideo>();
  video->RequestedThreads = 1;
  // Detach hands over the reference, which Dispose gives back. Mode 1 leaves out the any-frame
  // retry in Seek.
  video->Stream = TFFAVStream::Create(1).Detach();
  HWUsers.fetch_add(1);
  return video;
}

void TFFMpegVideo::Dispose() {
  BitmapConvertor = nullptr;
  if (Stream) {
    // The decoder is closed before this video gives up its share in the device. The test of Stream
    // keeps a second Dispose from counting down twice.
    Close();
    FreeAndNil(Stream);
    DropHWUser();
  }
  TRefObject::Dispose();
}

bool TFFMpegVideo::Open(TStream* Source, const String& FileName) {
  Close();
  const bool opened = Stream->Open(Source, FileName);
  // Runs after a failed open as well, so that the counts and Info describe "nothing open" and not
  // the previous file.
  PrepareStreams();
  return opened;
}

void TFFMpegVideo::Close() {
  EOFReached = false;
  StreamIndexForSeek = -1;
  VideoStreamIndex = -1;
  ResetFrame();
  CodecCtx = nullptr;  // the slot's decoder, freed by the adapter
  Stream->Close();
  PrepareStreams();
  // The next open latches WantHW anew.
  UseHW = false;
  HWLatched = false;
}

void TFFMpegVideo::ResetFrame() {
  // OutFrame only points at Frame or SWFrame, so it is cleared before they are freed.
  OutFrame = nullptr;
  if (Frame) ff::av_frame_free(&Frame);
  if (SWFrame) ff::av_frame_free(&SWFrame);
  // The time of the last frame is handed to the stream, where ComputeFramePts can use it to
  // extrapolate.
  if (FramePts != AV_NOPTS_VALUE && Stream) Stream->LastFramePts = FramePts;
  PixelFormat = -1;
  Width = -1;
  Height = -1;
  KeyFrame = false;
  Interlaced = false;
  TopFieldFirst = false;
  PictType = 0;
  FramePts = AV_NOPTS_VALUE;
  PacketDts = AV_NOPTS_VALUE;
  PacketPts = AV_NOPTS_VALUE;
  PacketStreamIndex = -1;
  PacketPos = -1;
  FrameReady = false;
}

// Refills the stream counts, Info, Duration and FrameCount from the open input. With nothing open,
// the stream counts and the first index are -1 and the other values are reset.
void TFFMpegVideo::PrepareStreams() {
  // 1.
  Duration = 0;
  FrameCount = 0;
  StreamCount = -1;
  VideoStreamCount = -1;
  FirstVideoStream = -1;
  // 2.
  if (!Stream->IsOpen()) {
    Info = TVideoStreamInfo();
    return;
  }
  // 3.
  AVFormatContext* ctx = Stream->FormatCtx;
  StreamCount = int32_t(ctx->nb_streams);
  VideoStreamCount = 0;
  for (int32_t i = 0; i < StreamCount; ++i) {
    const AVStream* st = ctx->streams[i];
    // Cover pictures are stored as video streams but are no film, so they are not counted.
    if (st->disposition == AV_DISPOSITION_ATTACHED_PIC || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (FirstVideoStream < 0) FirstVideoStream = i;
    ++VideoStreamCount;
  }
  // 4.
  Info = GetVideoStreamInfo(-1);
  Duration = Stream->GetDuration();
  // 5.
  if (VideoStreamCount > 0 && Info.FrameRate.den > 0) {
    const int64_t d = Info.DurationUs >= 1 ? Info.DurationUs : Duration;
    // The frame count is an estimate from rate and length: 30000/1001 over 10 seconds is 299.7,
    // rounded to 300. The stream's own length is preferred to the container's.
    if (d >= 1) FrameCount = int64_t(std::nearbyint(double(Info.FrameRate.num) * (double(d) / 1000000.0) /
                                                    double(Info.FrameRate.den)));
  }
}

// Describes one video stream; a negative index means the selected stream or else the first. A bad
// index or a stream of another kind is logged and gives a default record.
TVideoStreamInfo TFFMpegVideo::GetVideoStreamInfo(int32_t Index) {
  TVideoStreamInfo info;
  if (!Stream->IsOpen()) return info;
  if (Index < 0) {
    Index = VideoStreamIndex >= 0 ? VideoStreamIndex : FirstVideoStream;
    if (Index < 0) {
      LogLine(u"ffmpeg: no video stream.");
      return info;
    }
  }
  if (Index >= StreamCount) {
    LogLine(u"ffmpeg: stream index #" + IntToStr(Index) + u" is invalid.");
    return info;
  }
  AVStream* st = Stream->FormatCtx->streams[Index];
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) {
    LogLine(u"ffmpeg: stream #" + IntToStr(Index) + u" is not video stream.");
    return info;
  }
  // Repairs the stream's own time base in place, so later conversions with it profit too.
  RepairTimeBase(st->time_base);
  info.CodecId = int32_t(par->codec_id);
  if (st->duration != AV_NOPTS_VALUE) info.DurationUs = ff::av_rescale_q(st->duration, st->time_base, kMicroseconds);
  info.Width = par->width;
  info.Height = par->height;
  // The container's pixel shape goes before the codec's.
  info.SampleAspect = st->sample_aspect_ratio.num != 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
  if (info.SampleAspect.den != 0) info.SampleAspectRatio = float(info.SampleAspect.num) / float(info.SampleAspect.den);
  if (info.SampleAspect.num != 0 && info.SampleAspect.den != 0 && info.Height > 0) {
    int num = 0;
    int den = 1;
    // Display shape is pixel shape times frame size: 720 x 576 with 16:15 pixels gives 11520:8640,
    // reduced to 4:3. The products are formed in 64 bits.
    ff::av_reduce(&num, &den, int64_t(info.SampleAspect.num) * info.Width,
                  int64_t(info.SampleAspect.den) * info.Height, 1048576);
    info.DisplayAspect = AVRational{num, den};
    if (den != 0) info.DisplayAspectRatio = float(num) / float(den);
  }
  // A ratio still at -1 was not computed above, and square pixels are assumed.
  if (info.DisplayAspectRatio == -1.0f && info.Height > 0)
    info.DisplayAspectRatio = float(info.Width) / float(info.Height);
  info.PixelFormat = par->format;
  info.HasAlpha = info.PixelFormat == AV_PIX_FMT_RGBA || info.PixelFormat == AV_PIX_FMT_BGRA;
  info.FrameRate = st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0 ? st->avg_frame_rate : st->r_frame_rate;
  size_t size = 0;
  const uint8_t* matrix = ff::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // The matrix consists of nine 32-bit numbers; shorter data is ignored.
  if (matrix && size >= 9 * sizeof(int32_t))
    info.Rotation = RotationOfAngle(ff::av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
  if (VideoStreamInfoHook) VideoStreamInfoHook(info);
  return info;
}

// Picks the stream to decode and returns its index, or -1 with the earlier selection unchanged. A
// negative Index keeps the current choice or falls back to the first video stream.
int32_t TFFMpegVideo::SelectVideoStream(int32_t Index) {
  if (!Stream->IsOpen()) return -1;
  int32_t chosen = Index;
  if (Index < 0) {
    chosen = VideoStreamIndex >= 0 ? VideoStreamIndex : FirstVideoStream;
    if (chosen < 0) {
      LogLine(u"ffmpeg: no video stream.");
      return -1;
    }
  } else if (Index >= StreamCount) {
    LogLine(u"ffmpeg: stream index #" + IntToStr(Index) + u" is invalid.");
    return -1;
  } else if (Stream->FormatCtx->streams[Index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    LogLine(u"ffmpeg: stream #" + IntToStr(Index) + u" is not video stream.");
    return -1;
  }
  // A frame still held belongs to the old stream and must not be shown as one of the new.
  if (chosen != VideoStreamIndex) ResetFrame();
  VideoStreamIndex = chosen;
  StreamIndexForSeek = chosen;
  return chosen;
}

bool TFFMpegVideo::HardwareApplies() const { return HWDeviceReady && UseHW; }

// Opens a decoder for the stream and returns it; the caller stores it in the slot, and the slot's
// owner frees it. Each failure after allocation frees the context before returning null.
AVCodecContext* TFFMpegVideo::OpenVideoDecoder(int32_t Index) {
  if (Index < 0 || Index >= StreamCount) return nullptr;
  // 1.
  const AVStream* st = Stream->FormatCtx->streams[Index];
  KvAssert(st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO);
  // 2.
  if (st->codecpar->width == 0 || st->codecpar->height == 0) {
    LogLine(u"ffmpeg: frame size of codec is invalid in OpenVideoDecoder");
    return nullptr;
  }
  // 3.
  if (CodecCtx && Stream->Slot.StreamIndex == Index) return CodecCtx;
  // 4.
  ThreadCount = std::clamp(RequestedThreads, 1, 8);
  // 5. A previous decoder is the slot's, freed by the adapter.
  // 6.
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
  // RequestedThreads, limited to 1 to 8, counts only for software decoding.
  context->thread_count = HardwareApplies() ? 1 : ThreadCount;
  context->max_pixels = MaxPicturePixels;
  // The decoder gets its own copy of the list, as FFmpeg frees it with the context.
  if (Stream->PicturesOnly && Stream->FormatCtx->codec_whitelist)
    context->codec_whitelist = ff::av_strdup(Stream->FormatCtx->codec_whitelist);
  if (ff::avcodec_parameters_to_context(context, st->codecpar) < 0) {
    LogLine(u"ffmpeg: Error while opening codec for input file stream");
    ff::avcodec_free_context(&context);
    return nullptr;
  }
  // Tells the decoder the unit of the packet times; it has to be set before the open below.
  context->pkt_timebase = st->time_base;
  // 7.
  if (HardwareApplies()) {
    context->get_format = ChooseHWFormat;
    // The context holds its own reference, so the device outlasts this decoder even if the global
    // one is dropped first.
    context->hw_device_ctx = ff::av_buffer_ref(HWDeviceCtx);
  }
  // 8.
  if (ff::avcodec_open2(context, decoder, nullptr) < 0) {
    LogLine(u"ffmpeg: Error while opening codec for input file stream");
    ff::avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

// Copies WantHW once per open. A later change waits for the next open, so decoder and frame
// handling cannot disagree about hardware use.
void TFFMpegVideo::LatchHW() {
  if (HWLatched) return;
  UseHW = WantHW;
  HWLatched = true;
}

// Decodes the next frame and sets OutFrame to it. A frame earlier than TargetPts also returns
// true, but with OutFrame null and only its time computed, which spares the copy from the device.
// False means the end of the data or an error.
bool TFFMpegVideo::DecodeFrame(int64_t TargetPts) {
  // 1.
  LatchHW();
  // The decoder slot is prepared once per open.
  TFFPacketSlot& slot = Stream->Slot;
  if (!slot.Tried && Stream->IsOpen()) {
    // Marked before the attempt, so a stream without a usable decoder is not tried again for each
    // frame.
    slot.Tried = true;
    slot.StreamIndex = SelectVideoStream(-1);
    slot.CodecCtx = OpenVideoDecoder(slot.StreamIndex);
    CodecCtx = slot.CodecCtx;
  }
  // 2.
  OutFrame = nullptr;
  if ((Stream->AtEOF && Stream->ReadFailedOnce) || !slot.CodecCtx) return false;
  // 3.
  if (!Frame) Frame = ff::av_frame_alloc();
  if (!SWFrame) SWFrame = ff::av_frame_alloc();
  if (!Frame || !SWFrame) return false;
  // 4.
  for (;;) {
    if (!Stream->ReadPacket(slot)) {
      if (Stream->AtEOF) EOFReached = true;
      return false;
    }
    const int r = ff::avcodec_receive_frame(slot.CodecCtx, Frame);
    if (r == AVERROR_EOF) EOFReached = true;
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      // The decoder has given all it can from this packet. Without the release ReadPacket would
      // report the same packet forever.
      Stream->ReleasePacket(slot);
      continue;
    }
    if (r < 0) return false;
    break;
  }
  // 5.
  ComputeFramePts();
  // 6. The caller is skipping frames; a frame without a time is never
  // presentable.
  if (TargetPts > FramePts) return true;
  // 7.
  if (HardwareApplies() && Frame->format == HWPixelFormat) {
    // Copies the surface from device memory into a frame the program can read. SWFrame is emptied
    // first so that the transfer allocates matching buffers.
    ff::av_frame_unref(SWFrame);
    if (ff::av_hwframe_transfer_data(SWFrame, Frame, 0) < 0) return false;
    OutFrame = SWFrame;
  } else {
    OutFrame = Frame;
  }
  // 8.
  SetFrameInfo();
  return true;
}

void TFFMpegVideo::ComputeFramePts() {
  const AVStream* st = Stream->FormatCtx->streams[Stream->Slot.StreamIndex];
  // Frame times count from the stream's start: with start 9000 and a time of 99000 at 1/90000,
  // FramePts is 1000000 microseconds.
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  if (Frame->pts != AV_NOPTS_VALUE) {
    const int64_t t = Frame->best_effort_timestamp;
    Frame->pts = t;
    FramePts = t != AV_NOPTS_VALUE ? ff::av_rescale_q(t - start, st->time_base, kMicroseconds) : AV_NOPTS_VALUE;
    return;
  }
  // Without its own time: its reordered time or the packet's, else
  // extrapolated from the last two frames once the demuxer has run dry.
  const TFFPacketSlot& slot = Stream->Slot;
  const int64_t t = UntimedFrameTime(Frame->best_effort_timestamp,
                                     slot.HasPacket ? slot.Packet->dts : AV_NOPTS_VALUE,
                                     slot.HasPacket ? slot.Packet->pts : AV_NOPTS_VALUE);
  // Kept before FramePts changes, because it becomes the older of the two times for the next
  // frame. Earlier times of 40000 and 80000 extrapolate to 120000.
  const int64_t previous = FramePts;
  if (t != AV_NOPTS_VALUE)
    FramePts = ff::av_rescale_q(t - start, st->time_base, kMicroseconds);
  else if (Stream->ReadFailedOnce && Stream->LastFramePts != AV_NOPTS_VALUE && FramePts != AV_NOPTS_VALUE)
    FramePts = 2 * FramePts - Stream->LastFramePts;
  else
    FramePts = AV_NOPTS_VALUE;
  Stream->LastFramePts = previous;
}

void TFFMpegVideo::SetFrameInfo() {
  // The pixel format is that of the frame handed out, which differs from the device's format after
  // a transfer. Size and flags come from the decoded frame, since the transfer copies picture data
  // only.
  PixelFormat = OutFrame->format;
  PictType = int32_t(OutFrame->pict_type);
  Width = Frame->width;
  Height = Frame->height;
  KeyFrame = Frame->key_frame != 0;
  Interlaced = Frame->interlaced_frame != 0;
  TopFieldFirst = Frame->top_field_first != 0;
  // A field rate reported as the frame rate: the frames come at half of it.
  if (Interlaced && Info.FrameRate.num > 0 && Info.FrameRate.den > 0 &&
      double(Info.FrameRate.num) / double(Info.FrameRate.den) > 48.0) {
    // A rate of 50/1 becomes 25/1 and 500 frames become 250. As 25 is no longer above 48, the next
    // interlaced frame does not halve them again.
    Info.FrameRate.num /= 2;
    FrameCount /= 2;
  }
  const TFFPacketSlot& slot = Stream->Slot;
  if (slot.Packet) {
    PacketDts = slot.Packet->dts;
    PacketPts = slot.Packet->pts;
    PacketStreamIndex = slot.Packet->stream_index;
    PacketPos = slot.Packet->pos;
  }
  FrameReady = true;
}

// Seeks to a point before TimeUs and decodes forward to the frame nearest to it, which is then
// ready in OutFrame. False means that the seek failed or the data ended before that frame.
bool TFFMpegVideo::SeekTo(int64_t TimeUs) {
  // 1.
  EOFReached = false;
  LatchHW();
  // 2.
  const bool ok = Stream->Seek(CodecCtx, StreamIndexForSeek, TimeUs, 0);
  if (!ok && Stream->AtEOF) EOFReached = true;
  ResetFrame();
  if (!ok) return false;
  // 3.
  const int64_t step = FrameCount > 0 ? std::max<int64_t>(Duration / FrameCount, 1) : 1;
  // Half a frame's average length is the tolerance: 10 seconds with 250 frames give a step of
  // 40000 and a half of 20000 microseconds.
  const int64_t half = step / 2;
  // 4.
  for (;;) {
    if (!DecodeFrame(TimeUs - half)) return false;
    // For the very start the first decoded frame is good enough.
    if (Stream->AtEOF || TimeUs < 1) return true;
    if (FramePts == AV_NOPTS_VALUE) continue;
    // Accepts a frame later than TimeUs - half. With TimeUs 1000000 and a step of 40000, a frame
    // at 960000 is 60000 short of 1020000 and is passed over; one at 1000000 is 20000 short and is
    // taken.
    if (FramePts >= TimeUs + half || TimeUs + half - FramePts < step) return true;
  }
}

// Copies without scaling, so the bitmap has to match the frame's size exactly. After a skipped
// frame OutFrame is null and the answer is false.
bool TFFMpegVideo::CopyFrameToBitmap(TBitmap* Bitmap) {
  if (!OutFrame || !FrameReady || !Bitmap || Bitmap->Width != Width || Bitmap->Height != Height) return false;
  if (Bitmap->PixelFormat->BitsPerPixel == 32)
    return CopyFrameToBitmap32(Bitmap, OutFrame, PixelFormat, BitmapConvertor);
  return CopyFrameToBitmap24(Bitmap, OutFrame, PixelFormat, BitmapConvertor);
}

bool TFFMpegVideo::IsAtEnd() const { return Stream->AtEOF; }

// Compares pixels per second with a limit, for three codecs only. At 30 frames, 1280 x 720 gives
// 27648000 and stays in software, while 1920 x 1080 gives 62208000 and prefers hardware. An
// unknown rate counts as 30.
bool TFFMpegVideo::PreferHardwareDecoding() const {
  if (Info.CodecId != AV_CODEC_ID_H264 && Info.CodecId != AV_CODEC_ID_VP9 && Info.CodecId != AV_CODEC_ID_HEVC)
    return false;
  const int64_t pixels = int64_t(std::max(Info.Width, 0)) * int64_t(std::max(Info.Height, 0));
  int64_t rate = 30;
  if (Info.FrameRate.num != 0 && Info.FrameRate.den != 0)
    rate = int64_t(std::nearbyint(double(Info.FrameRate.num) / double(Info.FrameRate.den)));
  return rate * pixels > 30000000;
}

bool TFFMpegVideo::CodecSupportsThreads() const {
  return Info.CodecId == AV_CODEC_ID_H264 || Info.CodecId == AV_CODEC_ID_VP9 || Info.CodecId == AV_CODEC_ID_HEVC ||
         Info.CodecId == AV_CODEC_ID_AV1;
}

void InitFFMpegDll2() { InitFFLoad(); }

// ---------------------------------------------------------------------------
// TFFMpegAudio

String CodecDisplayName(const char* Name) {
  if (!Name) return String();
  const std::string name(Name);
  if (name == "h264") return u"H.264";
  if (name == "mpeg2video") return u"MPEG2";
  String text;
  Utf8ToWide(text, name);
  // Other names are put in ASCII capitals, so "mp2" becomes "MP2", the form TFFMpegAudio::SeekTo
  // compares with.
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return text;
}

namespace {

// The channel mask of a layout: its own in native order, else the default
// layout of its channel count.
uint64_t LayoutMask(const AVChannelLayout& Layout) {
  // Only a layout in native order can be told by a mask alone.
  if (Layout.order == AV_CHANNEL_ORDER_NATIVE && Layout.u.mask != 0) return Layout.u.mask;
  AVChannelLayout layout{};
  ff::av_channel_layout_default(&layout, Layout.nb_channels);
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  ff::av_channel_layout_uninit(&layout);
  return mask;
}

uint64_t DefaultMask(int32_t Channels) {
  AVChannelLayout layout{};
  ff::av_channel_layout_default(&layout, Channels);
  // A mask of 0 means that this channel count has no native default layout.
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  ff::av_channel_layout_uninit(&layout);
  return mask;
}

// A layout from a mask, or the unspecified order of Channels when the mask
// does not describe them.
void LayoutOf(AVChannelLayout& Layout, uint64_t Mask, int32_t Channels) {
  Layout = AVChannelLayout{};
  // A mask has to name exactly Channels channels: the stereo mask 0x3 asked for 6 channels is
  // discarded, and the default layout for 6 is used.
  if (Mask == 0 || ff::av_channel_layout_from_mask(&Layout, Mask) < 0 || Layout.nb_channels != Channels) {
    ff::av_channel_layout_uninit(&Layout);
    ff::av_channel_layout_default(&Layout, Channels);
  }
}

}  // namespace

Ref<TFFMpegAudio> TFFMpegAudio::Create() {
  Ref<TFFMpegAudio> audio = New<TFFMpegAudio>();
  // Mode 2 lets Seek fall back to any frame when no regular seek point is found.
  audio->Stream = TFFAVStream::Create(2).Detach();
  return audio;
}

void TFFMpegAudio::Dispose() {
  // Close also clears Data, which points into Buffer, before that buffer is freed below.
  if (Stream) Close();
  FreeResampler();
  if (Frame) ff::av_frame_free(&Frame);
  if (Buffer) ff::av_free(Buffer);
  Buffer = nullptr;
  BufferSize = 0;
  if (ConvBuffer) ff::av_free(ConvBuffer);
  ConvBuffer = nullptr;
  ConvBufferSize = 0;
  FreeAndNil(Stream);
  TRefObject::Dispose();
}

void TFFMpegAudio::FreeResampler() {
  if (Resample.SwrCtx) ff::swr_free(&Resample.SwrCtx);
  // The recorded input format goes too, so the next ConvertFrame sees a change and builds a new
  // resampler.
  Resample = TFFAudioResampleState();
}

// With KeepSourceFormat the output takes over the source's sample rate, and mono stays mono.
// Sources with more channels are still converted to OutChannels.
bool TFFMpegAudio::Open(TStream* Source, const String& FileName, bool KeepSourceFormat) {
  Close();
  const bool opened = Stream->Open(Source, FileName);
  PrepareStreams();
  if (KeepSourceFormat) {
    if (Info.SampleRate > 0) OutSampleRate = Info.SampleRate;
    if (Info.Channels == 1) OutChannels = 1;
    // 0 makes ConvertFrame work out the layout again for the possibly changed channel count.
    OutChannelLayout = 0;
  }
  // Close has already reset the output, but with the old settings; the byte rates have to follow
  // the new ones.
  ResetOutput();
  return opened;
}

void TFFMpegAudio::Close() {
  AudioStreamIndex = -1;
  AudioStreamIndexForSeek = -1;
  CodecCtx = nullptr;  // the slot's decoder, freed by the adapter
  FreeResampler();
  Stream->Close();
  PrepareStreams();
  ResetOutput();
  FramesDecoded = 0;
}

// Counts the audio streams and describes the first of them in Info, even if another one is
// selected later. With nothing open the counts and Duration are -1.
void TFFMpegAudio::PrepareStreams() {
  StreamCount = -1;
  AudioStreamCount = -1;
  FirstAudioStream = -1;
  Duration = -1;
  Info = TAudioStreamInfo();
  if (!Stream->IsOpen()) return;
  AVFormatContext* ctx = Stream->FormatCtx;
  StreamCount = int32_t(ctx->nb_streams);
  AudioStreamCount = 0;
  for (int32_t i = 0; i < StreamCount; ++i) {
    if (ctx->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (FirstAudioStream < 0) FirstAudioStream = i;
    ++AudioStreamCount;
  }
  Duration = Stream->GetDuration();
  if (FirstAudioStream < 0) return;
  const AVStream* st = ctx->streams[FirstAudioStream];
  const AVCodec* decoder = ff::avcodec_find_decoder(st->codecpar->codec_id);
  Info.CodecName = CodecDisplayName(decoder ? decoder->name : nullptr);
  if (st->duration != AV_NOPTS_VALUE && st->time_base.num > 0 && st->time_base.den > 0)
    Info.DurationUs = ff::av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000});
  Info.Channels = st->codecpar->ch_layout.nb_channels;
  Info.SampleRate = st->codecpar->sample_rate;
  Info.SampleFormat = st->codecpar->format;
}

// Returns the chosen index, or -1 with the selection unchanged. A change of stream throws away
// pending output and the resampler, both of which belong to the old stream.
int32_t TFFMpegAudio::SelectAudioStream(int32_t Index) {
  int32_t chosen = Index;
  if (Index < 0) {
    chosen = AudioStreamIndex >= 0 ? AudioStreamIndex : FirstAudioStream;
    if (chosen < 0) {
      LogLine(u"ffmpeg: No audio stream.");
      return -1;
    }
  } else if (Index >= StreamCount) {
    LogLine(u"ffmpeg: Stream index is invalid (" + IntToStr(Index) + u")");
    return -1;
  } else if (Stream->FormatCtx->streams[Index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    LogLine(u"ffmpeg: Stream is not audio stream (" + IntToStr(Index) + u")");
    return -1;
  }
  if (chosen != AudioStreamIndex) {
    ResetOutput();
    FreeResampler();
    AudioStreamIndex = chosen;
  }
  return chosen;
}

AVCodecContext* TFFMpegAudio::OpenAudioDecoder(int32_t Index) {
  if (Index < 0 || Index >= StreamCount) return nullptr;
  const AVStream* st = Stream->FormatCtx->streams[Index];
  KvAssert(st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO);
  if (CodecCtx && Stream->Slot.StreamIndex == Index) return CodecCtx;
  // Only a decoder that is not the slot's is freed here; the slot's own is left to the adapter.
  if (CodecCtx && CodecCtx != Stream->Slot.CodecCtx) ff::avcodec_free_context(&CodecCtx);
  CodecCtx = nullptr;
  const AVCodec* decoder = ff::avcodec_find_decoder(st->codecpar->codec_id);
  if (!decoder) {
    LogLine(u"ffmpeg: Unsupported codec (id=" + IntToStr(int32_t(st->codecpar->codec_id)) +
            u") for input file stream #" + IntToStr(Index));
    return nullptr;
  }
  AVCodecContext* context = ff::avcodec_alloc_context3(decoder);
  if (!context) return nullptr;
  // The comma expression sets the time base after the parameters are copied and before the decoder
  // opens; only the result of avcodec_open2 decides the test.
  if (ff::avcodec_parameters_to_context(context, st->codecpar) < 0 ||
      (context->pkt_timebase = st->time_base, ff::avcodec_open2(context, decoder, nullptr) < 0)) {
    LogLine(u"ffmpeg: Error while opening codec for input file stream #" + IntToStr(Index));
    ff::avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

// Chooses the stream and opens its decoder once per open, and returns the remembered result
// afterwards, a failure included.
bool TFFMpegAudio::PrepareDecoder() {
  TFFPacketSlot& slot = Stream->Slot;
  if (!slot.Tried && Stream->IsOpen()) {
    slot.Tried = true;
    const int32_t index = SelectAudioStream(-1);
    slot.StreamIndex = index;
    AudioStreamIndexForSeek = index;
    slot.CodecCtx = OpenAudioDecoder(index);
    CodecCtx = slot.CodecCtx;
  }
  return slot.CodecCtx != nullptr;
}

void TFFMpegAudio::ResetOutput() {
  Channels = OutChannels;
  SampleRate = OutSampleRate;
  SampleFormat = OutSampleFormat;
  // The function pointer is tested because a reset can come before any library is loaded; sample
  // size and byte rate are then 0.
  BytesPerSample = ff::av_get_bytes_per_sample ? ff::av_get_bytes_per_sample(AVSampleFormat(OutSampleFormat)) : 0;
  // Two channels at 44100 with 2 bytes a sample make 176400 bytes a second.
  BytesPerSecond = int64_t(Channels) * SampleRate * BytesPerSample;
  FramePts = AV_NOPTS_VALUE;
  PacketDts = AV_NOPTS_VALUE;
  PacketPts = AV_NOPTS_VALUE;
  PacketStreamIndex = -1;
  FrameReady = false;
  Data = nullptr;
  DataSize = 0;
  DataDurationUs = AV_NOPTS_VALUE;
}

// Converts one frame to the output format and appends it to Buffer at Offset. Returns the number
// of bytes added or a negative error, and sets Data and DataSize to everything gathered so far.
int32_t TFFMpegAudio::ConvertFrame(int32_t Offset, AVFrame* AFrame) {
  // A frame without a rate cannot be converted (and would divide by 0).
  const int32_t channels = AFrame->ch_layout.nb_channels;
  if (AFrame->sample_rate <= 0 || channels <= 0 || AFrame->nb_samples < 0) return AVERROR(EINVAL);
  // 1.
  const int64_t layout = int64_t(LayoutMask(AFrame->ch_layout));
  // The resampler is built for one input format, so any change in layout, channels, rate or sample
  // format discards it.
  if (layout != Resample.InChannelLayout || channels != Resample.InChannels ||
      AFrame->sample_rate != Resample.InSampleRate || AFrame->format != Resample.InSampleFormat) {
    FreeResampler();
    Resample.InChannelLayout = layout;
    Resample.InChannels = channels;
    Resample.InSampleRate = AFrame->sample_rate;
    Resample.InSampleFormat = AFrame->format;
  }
  // 2.
  if (OutChannelLayout == 0) OutChannelLayout = int64_t(DefaultMask(OutChannels));
  const uint8_t* bytes = nullptr;
  int64_t count = 0;
  // 3.
  if (layout == OutChannelLayout && channels == OutChannels && AFrame->sample_rate == OutSampleRate &&
      AFrame->format == OutSampleFormat) {
    // Alignment 1 gives the exact size of the samples, without padding that would be heard as
    // gaps.
    count = ff::av_samples_get_buffer_size(nullptr, channels, AFrame->nb_samples, AVSampleFormat(AFrame->format), 1);
    if (count < 0) return int32_t(count);
    bytes = AFrame->data[0];
  } else {
    // 4.
    if (!Resample.SwrCtx) {
      AVChannelLayout out, in;
      LayoutOf(out, uint64_t(OutChannelLayout), OutChannels);
      LayoutOf(in, uint64_t(layout), channels);
      SwrContext* context = nullptr;
      if (ff::swr_alloc_set_opts2(&context, &out, AVSampleFormat(OutSampleFormat), OutSampleRate, &in,
                                  AVSampleFormat(AFrame->format), AFrame->sample_rate, 0, nullptr) < 0)
        context = nullptr;
      ff::av_channel_layout_uninit(&out);
      ff::av_channel_layout_uninit(&in);
      if (context && ff::swr_init(context) < 0) {
        LogLine(u"ffmpeg: swr_init() failed");
        ff::swr_free(&context);
      }
      Resample.SwrCtx = context;
    }
    if (!Resample.SwrCtx) {
      LogLine(u"ffmpeg: Can not resample");
      return -1;
    }
    // Room for the resampled frame and 256 samples more: 1024 samples from 48000 to 44100 need 940
    // + 256 = 1196. The product is formed in 64 bits, and the limit below keeps the later cast to
    // int in range.
    const int64_t capacity = int64_t(OutSampleRate) * AFrame->nb_samples / AFrame->sample_rate + 256;
    if (capacity > INT_MAX / 64) return AVERROR(EINVAL);
    const int size = ff::av_samples_get_buffer_size(nullptr, OutChannels, int(capacity),
                                                    AVSampleFormat(OutSampleFormat), 0);
    if (size < 0) return size;
    // Grows the buffer only when it is too small; its old content need not survive.
    ff::av_fast_malloc(&ConvBuffer, &ConvBufferSize, size_t(size));
    if (!ConvBuffer) {
      LogLine(u"ffmpeg: av_fast_malloc() failed");
      return AVERROR(ENOMEM);
    }
    // There is a single output plane, so OutSampleFormat has to be a packed format.
    uint8_t* outPlanes[1] = {ConvBuffer};
    const int n = ff::swr_convert(Resample.SwrCtx, outPlanes, int(capacity),
                                  const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
    if (n < 0) {
      LogLine(u"ffmpeg: swr_convert() failed");
      return n;
    }
    // A completely filled buffer suggests that samples are still waiting inside; starting the
    // resampler afresh keeps them from piling up behind later frames.
    if (n == capacity) ff::swr_init(Resample.SwrCtx);
    count = int64_t(n) * OutChannels * ff::av_get_bytes_per_sample(AVSampleFormat(OutSampleFormat));
    bytes = ConvBuffer;
  }
  // 5.
  if (int64_t(Offset) + count > INT_MAX) return AVERROR(ENOMEM);
  const int32_t total = Offset + int32_t(count);
  if (total > BufferSize) {
    // Reallocation keeps the frames already gathered from this packet. If it fails, the old Buffer
    // is still valid and still owned.
    auto* grown = static_cast<uint8_t*>(ff::av_realloc(Buffer, size_t(total)));
    if (!grown) return AVERROR(ENOMEM);
    Buffer = grown;
    BufferSize = total;
  }
  if (count > 0) std::memcpy(Buffer + Offset, bytes, size_t(count));
  // Set after the reallocation, which may have moved the buffer.
  Data = Buffer;
  DataSize = total;
  return int32_t(count);
}

// Decodes one packet and joins all its frames in Data. Unlike the video side it releases the
// packet itself, so each successful call delivers a new packet's samples. FramePts is the time of
// the whole block.
bool TFFMpegAudio::DecodeFrame() {
  // 1.
  if ((Stream->AtEOF && Stream->ReadFailedOnce) || !PrepareDecoder()) return false;
  TFFPacketSlot& slot = Stream->Slot;
  // 2.
  if (!Frame) Frame = ff::av_frame_alloc();
  if (!Frame) return false;
  ResetOutput();
  int32_t offset = 0;
  // 3.
  while (Stream->ReadPacket(slot)) {
    int r = ff::avcodec_receive_frame(slot.CodecCtx, Frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      // The decoder wants more input, or is drained; letting go of the packet makes ReadPacket
      // fetch the next or find the end.
      Stream->ReleasePacket(slot);
      continue;
    }
    if (r < 0) return false;
    // 4. The times come from the packet.
    const AVStream* st = Stream->FormatCtx->streams[slot.StreamIndex];
    PacketDts = slot.Packet->dts;
    PacketPts = slot.Packet->pts;
    const int64_t t = PacketDts != AV_NOPTS_VALUE ? PacketDts : PacketPts;
    if (t != AV_NOPTS_VALUE) {
      const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
      // Times count from the stream's start, in microseconds, as for video.
      FramePts = ff::av_rescale_q(t - start, st->time_base, AVRational{1, 1000000});
    } else {
      FramePts = AV_NOPTS_VALUE;
    }
    // Every frame the packet gives is converted.
    while (r == 0) {
      LastSize = ConvertFrame(offset, Frame);
      ff::av_frame_unref(Frame);
      if (LastSize < 0) break;
      // The next frame of the same packet goes right behind this one.
      offset += LastSize;
      r = ff::avcodec_receive_frame(slot.CodecCtx, Frame);
    }
    // 5.
    PacketStreamIndex = slot.Packet->stream_index;
    Stream->ReleasePacket(slot);
    // "Try again" and the end are the normal ways to run out of frames; other errors, and a failed
    // conversion, reject the whole block.
    if (LastSize < 0 || (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF)) return false;
    LastSize = DataSize;
    // Bytes are turned back into time: 176400 bytes at 2 bytes a sample, 44100 a second and 2
    // channels last 1000000 microseconds.
    DataDurationUs = int64_t(std::nearbyint(double(DataSize) * 1000000.0 / BytesPerSample / OutSampleRate / OutChannels));
    FrameReady = true;
    ++FramesDecoded;
    return true;
  }
  // 6.
  return false;
}

bool TFFMpegAudio::SeekTo(int64_t TimeUs) {
  // 1. This decoder wants one frame decoded before its first seek.
  if (Info.CodecName == u"MP2" && FramesDecoded == 0 && !CodecCtx) DecodeFrame();
  // 2.
  PrepareDecoder();
  // The decoder was prepared first, so it can be flushed here and the stream index for the seek is
  // known.
  const bool ok = Stream->Seek(CodecCtx, AudioStreamIndexForSeek, TimeUs, 0);
  ResetOutput();
  // A failed seek to 0 is accepted while nothing has been decoded, because the stream is still at
  // its start.
  if (!ok && !(TimeUs == 0 && FramesDecoded == 0)) return false;
  // 3. The frame reaching TimeUs is not delivered.
  if (!DecodeFrame()) return true;
  // Reads on until a block starts at or after TimeUs. Running out of data on the way does not make
  // the seek fail.
  while (!Stream->AtEOF && FramePts != AV_NOPTS_VALUE && FramePts < TimeUs && TimeUs >= 1)
    if (!DecodeFrame()) break;
  return true;
}
