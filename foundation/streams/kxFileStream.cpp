/*
 * Puts an operating-system file handle behind the stream interface and supplies the openers that
 * other code reaches through hooks. Open and Close let file errors through as they are, while
 * positioning, sizing, reading and writing pass through Translated and raise stream errors
 * instead. FHandle is the shared state: Open sets it, Close resets it to kInvalidHandle, and the
 * other operations hand it to the file primitives. The free functions turn failures into nil or
 * False, so their callers test a result rather than catch. InitFileStreamModule has to run before
 * anything opens a stream through the hooks.
 */
#include "foundation/streams/kxFileStream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/strings/kvCaseFolding.h"
#include "platform/resources/osResources.h"

namespace {

// Runs a file primitive and turns its failure into the stream error E: the
// system's text for a file error, the default text for anything else.
template <class E, class F>
auto Translated(F&& primitive) -> decltype(primitive()) {
  try {
    // Returning a void expression is legal, so the same template also serves primitives without a
    // result, such as the seek in SetPosition.
    return primitive();
  } catch (const EFileError& e) {
    throw E(e.Message());
  } catch (...) {
    throw E();
  }
}

}  // namespace

// Passes no FlagsAndAttributes, so the file is opened with Open's default; a caller needing other
// flags uses CreateEmpty and then Open. An exception from Open leaves through here.
Ref<TFileStream> TFileStream::Create(const String& FileName, uint32_t Access, uint8_t ShareMode,
                                     uint8_t Disposition) {
  Ref<TFileStream> stream = CreateEmpty();
  stream->Open(FileName, Access, ShareMode, Disposition);
  return stream;
}

void TFileStream::Open(const String& FileName, uint32_t Access, uint8_t ShareMode, uint8_t Disposition,
                       uint32_t FlagsAndAttributes) {
  Close();
  try {
    FHandle = FileOpenChecked(FileName, Access, ShareMode, Disposition, nullptr, FlagsAndAttributes);
  } catch (...) {
    FHandle = kInvalidHandle;
    throw;
  }
  // Recorded only once the open has succeeded: after a failure FFileName is still empty, as Close
  // left it.
  FFileName = FileName;
  FAccess = Access;
  FShareMode = ShareMode;
}

void TFileStream::Close() {
  if (FHandle == kInvalidHandle) return;
  FileCloseChecked(FHandle);
  FHandle = kInvalidHandle;
  FFileName.clear();
}

// The file is closed before the base class is torn down. Without a file Close returns at once, so
// a stream from CreateEmpty passes through as well.
void TFileStream::Dispose() {
  Close();
  TStream::Dispose();
}

int64_t TFileStream::GetPosition() {
  // Moving by 0 from the current place changes nothing and answers where the file pointer stands.
  return Translated<EStreamError>([&] { return FileSeekChecked(FHandle, 0, os::FILE_CURRENT); });
}

void TFileStream::SetPosition(int64_t Pos) {
  Translated<EStreamSeekError>([&] { FileSeekChecked(FHandle, Pos, os::FILE_BEGIN); });
}

int64_t TFileStream::GetSize() {
  return Translated<EStreamError>([&] { return FileSizeChecked(FHandle); });
}

void TFileStream::SetSize(int64_t NewSize) {
  Translated<EStreamError>([&] { FileSetSizeChecked(FHandle, NewSize); });
}

void TFileStream::Clear() {
  if (FHandle == kInvalidHandle) return;
  Translated<EStreamError>([&] { FileTruncateAtChecked(FHandle, 0, 0); });
}

int32_t TFileStream::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  return Translated<EStreamReadError>([&] { return FileReadChecked(FHandle, Buffer.data() + Offset, Count); });
}

int32_t TFileStream::Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) {
  return Translated<EStreamWriteError>([&] { return FileWriteChecked(FHandle, Buffer.data() + Offset, Count); });
}

int64_t TFileStream::CopyFrom(TStream* Source, int64_t Count) {
  if (FHandle == kInvalidHandle) return 0;
  // 2. What will come, for the size of the buffer.
  int64_t sourceSize = Source->GetSize();
  // A negative size means the source cannot tell, as with TZDecompressionStream, and is treated as
  // large. The estimate only picks the buffer; the loop below still copies until Count is used up
  // or the source ends.
  int64_t estimate = sourceSize < 0 ? kCopyStackLimit + 1 : std::min(Count, sourceSize - Source->GetPosition());
  // 3. A stack buffer for small copies, one heap buffer for large ones.
  uint8_t stackBuffer[32768];
  std::unique_ptr<uint8_t[]> heapBuffer;
  std::span<uint8_t> buffer(stackBuffer, sizeof stackBuffer);
  if (estimate > kCopyStackLimit) {
    // With 20000000 bytes to come the buffer is 8388608 bytes, and full reads arrive as 8388608,
    // 8388608 and 3222784.
    size_t size = size_t(std::min(estimate, kMaxCopyHeapBuffer));
    heapBuffer.reset(new uint8_t[size]);
    buffer = std::span<uint8_t>(heapBuffer.get(), size);
  }
  // 4. Copy chunk by chunk; a write that moves fewer bytes than it was given
  // is an error, so a truncated copy never passes for a whole one.
  int64_t total = 0;
  int32_t chunk = int32_t(buffer.size());
  while (Count > 0) {
    chunk = int32_t(std::min<int64_t>(Count, chunk));
    int32_t n = Source->Read(buffer, 0, chunk);
    // A source that ends early is no error here; the caller sees it as a result smaller than
    // Count.
    if (n <= 0) break;
    if (Write(buffer, 0, n) != n) throw EStreamWriteError();
    total += n;
    Count -= n;
  }
  return total;
}

// Free functions ---------------------------------------------------------------------

Ref<TFileStream> OpenFileStreamRead(const String& FileName) {
  // A missing file is an ordinary answer and is settled without an exception. The catch is still
  // needed, since the file can be locked or vanish after this test.
  if (!FileExists(FileName)) return nullptr;
  try {
    return TFileStream::Create(FileName, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING);
  } catch (...) {
    return nullptr;
  }
}

Ref<TFileStream> CreateFileStreamWrite(const String& FileName, bool Truncate) {
  try {
    // OPEN_ALWAYS keeps the bytes of an existing file and starts at its beginning, so a caller
    // that wants to append must first move to the end.
    return TFileStream::Create(FileName, os::GENERIC_READ | os::GENERIC_WRITE, os::FILE_SHARE_READ,
                               Truncate ? os::CREATE_ALWAYS : os::OPEN_ALWAYS);
  } catch (...) {
    return nullptr;
  }
}

Ref<TResourceStream> LoadResourceStream(const String& Name, os::LPCWSTR ResType) {
  os::HMODULE module = os::ProgramModule();
  os::HRSRC res = os::FindResource(module, Name.c_str(), ResType);
  if (!res) return nullptr;
  os::HGLOBAL data = os::LoadResource(module, res);
  if (!data) return nullptr;
  os::DWORD size = os::SizeofResource(module, res);
  // Refuses an empty resource and also one of 2 GiB or more, whose size turns negative as int32_t
  // and could not be given to Write as a count.
  if (int32_t(size) < 1) return nullptr;
  const void* bytes = os::LockResource(data);
  if (!bytes) return nullptr;
  Ref<TResourceStream> stream = New<TResourceStream>();
  if (stream->Write(TReadBuffer(static_cast<const uint8_t*>(bytes), size), 0, int32_t(size)) != int32_t(size))
    return nullptr;
  // Writing left the position at the end; the caller expects to read from the first byte.
  stream->SetPosition(0);
  return stream;
}

Ref<TStream> OpenReadFileStream(const String& FileName) {
  static const String kResourcePrefix = u"RES:";
  if (FileName.size() >= 4 && CompareFoldedAt(FileName, kResourcePrefix, 1, 1, 4) == 0) {
    // The resource name runs from after "RES:" to the first ".".
    size_t dot = FileName.find(u'.');
    // The prefix holds no ".", so dot is at least 4 and dot - 4 cannot wrap. For
    // "RES:logo.big.png" dot is 8 and the name is "logo".
    String name = dot == String::npos ? FileName.substr(4) : FileName.substr(4, dot - 4);
    return LoadResourceStream(name, os::RT_RCDATA);
  }
  return OpenFileStreamRead(FileName);
}

Ref<TStream> OpenWriteFileStream(const String& FileName, bool Truncate) {
  return CreateFileStreamWrite(FileName, Truncate);
}

bool SaveStreamToFile(TStream* Stream, const String& FileName) {
  try {
    // An existing file of that name is emptied here, before anything is copied. When the copy then
    // fails, nothing in this function deletes the incomplete file.
    Ref<TFileStream> file = TFileStream::Create(FileName, os::GENERIC_WRITE, os::FILE_SHARE_READ, os::CREATE_ALWAYS);
    file->LoadFromStream(Stream);
    return true;
  } catch (...) {
    return false;
  }
}

void InitFileStreamModule() {
  kvStream::ReadFile = OpenReadFileStream;
  kvStream::WriteFile = OpenWriteFileStream;
}
