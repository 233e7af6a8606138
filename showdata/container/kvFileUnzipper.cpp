/*
 * Unpacks an archive by lending TUnZipper two callbacks, one that opens the archive and one that
 * creates each entry's file. Extract wires them up and runs the whole job before it returns. Both
 * wrap a program stream in a library adapter and release it to the unzipper as a raw pointer.
 */
#include "showdata/container/kvFileUnzipper.h"

#include "foundation/files/kxFileUtils.h"
#include "foundation/streams/kxFileStream.h"

Ref<TStream> TFileUnzipper::OpenArchiveStream(const String& Name) {
  // With a held stream Name is ignored, so the ArchiveFile given to Extract is then not opened
  // here.
  if (ArchiveStream) return ArchiveStream;
  return TFileStream::Create(Name, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING);
}

TLibraryStream* TFileUnzipper::OpenInputStream(TObject*, const String& Name, uint32_t) {
  Ref<TStream> stream = OpenArchiveStream(Name);
  if (!stream) return nullptr;
  return TLibraryStreamAdapter::Create(std::move(stream)).release();
}

TLibraryStream* TFileUnzipper::CreateOutputStream(TObject*, const String& FileName, uint32_t) {
  String folder = ExtractFilePath(FileName, false);
  // A bare file name has no folder part, and there is then nothing to create.
  if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
  Ref<TFileStream> file = TFileStream::CreateEmpty();
  // A link at the name is refused: the entry is written in the folder only.
  file->Open(FileName, os::GENERIC_READ | os::GENERIC_WRITE, 0, os::OPEN_ALWAYS, os::FILE_FLAG_OPEN_REPARSE_POINT);
  // OPEN_ALWAYS keeps old content: without this, a 10-byte entry written over a 50-byte file would
  // keep 40 stale bytes.
  file->SetSize(0);
  if (auto adapter = TLibraryStreamAdapter::Create(file)) return adapter.release();
  return TLibraryStreamAdapter::Create(TFileStream::Create(FileName, os::GENERIC_READ | os::GENERIC_WRITE, 0,
                                                           os::CREATE_ALWAYS))
      .release();
}

void TFileUnzipper::Extract(const String& ArchiveFile, const String& OutputFolder) {
  TUnZipper unzipper;
  // Both events must be set before ExtractAll, which calls them.
  unzipper.OnOpenArchive = TOnOpenArchive::Of<&TFileUnzipper::OpenInputStream>(this);
  unzipper.OnCreateEntryFile = TOnCreateEntryFile::Of<&TFileUnzipper::CreateOutputStream>(this);
  unzipper.SetArchiveName(ArchiveFile);
  unzipper.SetOutputFolder(OutputFolder);
  unzipper.ExtractAll();
}

void TFileUnzipper::Dispose() {
  ArchiveStream = nullptr;
  TRefObject::Dispose();
}
