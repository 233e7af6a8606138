// A ZIP archive read as the unzipper reads it, from a stream of the input:
// the end records, the central directory and every entry unpacked into a
// memory stream (never to disk), its CRC checked.
#include "fuzz/FuzzCommon.h"
#include "showdata/container/kvZipper.h"

namespace {

struct TMemoryEntries {
  Ref<TMemoryStream> Archive;
  TLibraryStream* OpenArchive(TObject*, const String&, uint32_t) {
    Archive->SetPosition(0);
    return TLibraryStreamAdapter::Create(Archive).release();
  }
  void CreateEntry(TObject*, TLibraryStream*& Stream, TFullZipFileEntry*) {
    Stream = TLibraryStreamAdapter::Create(New<TMemoryStream>()).release();
  }
  void EntryDone(TObject*, TLibraryStream*& Stream, TFullZipFileEntry*) {
    delete Stream;
    Stream = nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  TMemoryEntries entries;
  entries.Archive = FuzzStream(Data, Size);
  FuzzGuard([&] {
    TUnZipper unzipper;
    unzipper.OnOpenArchive = TOnOpenArchive::Of<&TMemoryEntries::OpenArchive>(&entries);
    unzipper.OnCreateEntryStream = TOnEntryStream::Of<&TMemoryEntries::CreateEntry>(&entries);
    unzipper.OnEntryStreamDone = TOnEntryStream::Of<&TMemoryEntries::EntryDone>(&entries);
    unzipper.SetArchiveName(u"fuzz.zip");
    unzipper.ExtractAll();
  });
  return 0;
}
