// One call that unpacks a whole ZIP archive file into a folder, the archive
// read and the entries written through the program's own streams.
#pragma once

#include "foundation/streams/kvStream.h"
#include "showdata/container/kvZipper.h"

class TFileUnzipper : public TRefObject {
  KV_CLASS(TFileUnzipper)

  // Unpacks every entry of ArchiveFile below OutputFolder; the reader's
  // errors (EZipError, file and stream errors) leave it, with the entries
  // unpacked so far on disk.
  void Extract(const String& ArchiveFile, const String& OutputFolder);

  // The held ArchiveStream when there is one (shared with the caller), else
  // the file Name opened read-only.
  virtual Ref<TStream> OpenArchiveStream(const String& Name);
  // The unzipper's events.
  TLibraryStream* OpenInputStream(TObject* Sender, const String& Name, uint32_t Mode);
  // The entry's file: its folder made when missing, the file opened for
  // reading and writing, shared with nobody, created when missing and
  // emptied when it exists (the output ends where the entry's data ends).
  TLibraryStream* CreateOutputStream(TObject* Sender, const String& FileName, uint32_t Mode);

  // An optional stream to read the archive from.
  Ref<TStream> ArchiveStream;

 protected:
  void Dispose() override;
};
