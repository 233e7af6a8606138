// The file stream over the file-system wrapper, the resource stream holding a
// copy of one of the program's resources, and the openers installed into the
// hooks kvStream::ReadFile and kvStream::WriteFile at start-up. A name that
// begins with "RES:" opens the RCDATA resource named by the text up to its
// first "." ("RES:help.png" opens "help").
#pragma once

#include <cstdint>

#include "foundation/files/kxFileUtils.h"
#include "foundation/streams/kvStream.h"

class TFileStream : public TStream {
  KV_CLASS(TFileStream)

  // A stream with no file.
  static Ref<TFileStream> CreateEmpty() { return New<TFileStream>(); }
  // Opens the file; raises EFileOpenError (text: the name) when it cannot.
  static Ref<TFileStream> Create(const String& FileName, uint32_t Access, uint8_t ShareMode, uint8_t Disposition);

  // Closes any open file, then opens this one. Open and Close raise the
  // EFileError family untranslated. FlagsAndAttributes reach the file
  // system as they are (FILE_FLAG_OWN_FILE for the program's own files).
  void Open(const String& FileName, uint32_t Access, uint8_t ShareMode, uint8_t Disposition,
            uint32_t FlagsAndAttributes = os::FILE_ATTRIBUTE_NORMAL);
  void Close();

  // Positions, sizes, reads and writes raise stream errors carrying the
  // system's text.
  int64_t GetPosition() override;
  void SetPosition(int64_t Pos) override;
  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;
  void Clear() override;
  int64_t CopyFrom(TStream* Source, int64_t Count) override;
  // The buffer's length is not consulted: callers pass a count that fits.
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override;

  int64_t Handle() const { return FHandle; }
  uint32_t Access() const { return FAccess; }
  uint8_t ShareMode() const { return FShareMode; }
  const String& FileName() const { return FFileName; }

 protected:
  void Dispose() override;

 private:
  int64_t FHandle = kInvalidHandle;
  uint32_t FAccess = 0;
  uint8_t FShareMode = 0;
  String FFileName;
};

// A memory stream holding a copy of a resource's bytes.
class TResourceStream : public TMemoryStream {
  KV_CLASS(TResourceStream)
};

// Copies of at most this size go through a stack buffer; larger ones
// through one heap buffer of at most kMaxCopyHeapBuffer bytes.
inline constexpr int64_t kCopyStackLimit = 1048576;
inline constexpr int64_t kMaxCopyHeapBuffer = 8388608;

// An existing file opened for reading (shared for reading), or nil.
Ref<TFileStream> OpenFileStreamRead(const String& FileName);
// A file created anew (Truncate) or opened/created, for reading and writing;
// nil when it cannot.
Ref<TFileStream> CreateFileStreamWrite(const String& FileName, bool Truncate);
// A copy of the program's resource of that name and type, or nil.
Ref<TResourceStream> LoadResourceStream(const String& Name, os::LPCWSTR ResType);
// The openers installed as kvStream::ReadFile and kvStream::WriteFile.
Ref<TStream> OpenReadFileStream(const String& FileName);
Ref<TStream> OpenWriteFileStream(const String& FileName, bool Truncate);
// Writes the whole of Stream into a file created anew; False on any failure.
bool SaveStreamToFile(TStream* Stream, const String& FileName);

// Releases the object when there is one and answers whether there was.
template <class T>
bool FreeAndNilChecked(Ref<T>& Obj) {
  if (!Obj) return false;
  Obj = nullptr;
  return true;
}

template <class T>
bool FreeAndNilChecked(T*& Obj) {
  if (!Obj) return false;
  FreeAndNil(Obj);
  return true;
}

void InitFileStreamModule();
