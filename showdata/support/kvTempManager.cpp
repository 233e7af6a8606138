#include "showdata/support/kvTempManager.h"

#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "foundation/files/kxFileUtilsEx.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/streams/kxFileStream.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kxStringUtils.h"
#include "graphics/kvPrintUtils.h"
#include "platform/gdi/osDisplayProfile.h"

String TempRoot;
TStringList* TempPaths = nullptr;

namespace {

constexpr int kMaxNewPathAttempts = 100;
const String kLockExt = u".lock";

String FoldedKey(const String& Path) {
  String key;
  CaseFoldRange(key, Path, 1, int32_t(Path.size()));
  return key;
}

// An empty, closed lock file at the name, so that a later start tries the
// folder again. Failures are ignored.
void RecreateEmptyLock(const String& LockFile) {
  int64_t h = FileAPI->CreateFile(LockFile, os::GENERIC_READ | os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, nullptr,
                                  os::FILE_FLAG_OWN_FILE, kInvalidHandle);
  if (h != kInvalidHandle) FileAPI->CloseHandle(h);
}

bool CollectLockFile(void* Context, int32_t, const TFileParams& Params, bool&) {
  if (Params.IsDirectory) return false;
  static_cast<std::vector<String>*>(Context)->push_back(Params.Name);
  return true;
}

// The root's path with a trailing '/'.
String RootPath() {
  return GetTempFolder(true) + TempRootName + u"-" + IntToStr(int32_t(os::GetCurrentUserId())) + u"/";
}

void PrepareRoot() {
  TempPaths = New<TStringList>().Detach();
  TempPaths->SetSorted(true);
  String root = RootPath();
  TempRoot = root;
  if (!os::CreatePrivateDirectory(ExcludeTrailingBackslash(root).c_str())) {
    TempRoot.clear();
    KvAssertFail(u"VendorTemp Create Error: " + root);
  }
  std::vector<String> locks;
  try {
    EnumerateFolder(&locks, root, u"*.lock", CollectLockFile);
  } catch (const Exception&) {
    // An unreadable root leaves its leftovers for a later start.
  }
  for (const String& name : locks) RemoveStaleTempPath(root + name);
  if (!DirectoryExists(root)) {
    TempRoot.clear();
    KvAssertFail(u"Temp Path not Found");
  }
}

// The printing module's hook: a new path, or empty when none can be made.
void NewTempPathForPrinting(String& Path, bool Folder) {
  try {
    NewTempPath(Path, Folder);
  } catch (const Exception&) {
    Path.clear();
  }
}

// The platform's folder for the display's profile file: a new path, or empty
// when none can be made.
std::u16string NewTempPathForDisplayProfile() {
  String path;
  NewTempPathForPrinting(path, true);
  return path;
}

}  // namespace

String BracketGuidName(const String& GuidText) {
  String name = GuidText;
  if (!name.empty() && name.front() == u'{') name.front() = u'[';
  if (!name.empty() && name.back() == u'}') name.back() = u']';
  return name;
}

void GetTempRoot(String& Path) {
  if (!TempPaths || TempRoot.empty()) {
    if (TempPaths) {
      // A root refused earlier is asked again.
      ReleaseTempPaths();
      FreeAndNil(TempPaths);
    }
    PrepareRoot();
  }
  Path = TempRoot;
}

void RemoveEndedTempPaths() {
  try {
    if (TempPaths || !DirectoryExists(RootPath())) return;
    String root;
    GetTempRoot(root);
  } catch (const Exception&) {
    // A root refused (not private, a link) is left as it is.
  }
}

void RemoveStaleTempPath(const String& LockFile) {
  try {
    DeleteFileForced(LockFile);
    String path = ChangeFileExt(LockFile, u"");
    if (DirectoryExists(path)) {
      bool deleted = false;
      try {
        deleted = DeleteDirectory(path);
      } catch (const Exception&) {
      }
      if (!deleted) RecreateEmptyLock(LockFile);
    }
  } catch (const Exception&) {
    // A lock held by a running instance (or a protected one): the path stays.
  }
}

void NewTempPath(String& Path, bool AddBackslash) {
  String root;
  GetTempRoot(root);
  String path;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxNewPathAttempts) KvAssertFail(u"VendorTemp Create Error: " + path);
    TGUID guid;
    CreateGUID(guid);
    path = root + BracketGuidName(GUIDToString(guid));
    if (!DirectoryExists(path) && !FileExists(path) && FileAPI->CreateDirectory(path, nullptr)) break;
  }
  Ref<TFileStream> lock = TFileStream::CreateEmpty();
  try {
    lock->Open(path + kLockExt, os::GENERIC_READ | os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, os::FILE_FLAG_OWN_FILE);
  } catch (...) {
    FileAPI->RemoveDirectory(path);
    throw;
  }
  TempPaths->AddData(FoldedKey(path), lock.Detach());
  Path = AddBackslash ? path + u"/" : path;
}

bool FreeTempPath(const String& Path, TObject* Lock) {
  String path = ExcludeTrailingBackslash(Path);
  if (Lock) {
    Free(Lock);
    try {
      DeleteFileForced(path + kLockExt);
    } catch (const Exception&) {
    }
  }
  if (!DirectoryExists(path)) return false;
  bool deleted = false;
  try {
    deleted = DeleteDirectory(path);
  } catch (const Exception&) {
  }
  if (!deleted) RecreateEmptyLock(path + kLockExt);
  return deleted;
}

void ReleaseTempPaths() {
  if (!TempPaths) return;
  for (int32_t i = 0; i < TempPaths->GetCount(); ++i) {
    TObject* lock = TempPaths->GetData(i);
    TempPaths->GetItem(i)->SetData(nullptr);
    // The path as created (the list holds its case-folded text).
    String path = TempPaths->GetString(i);
    if (auto* stream = dynamic_cast<TFileStream*>(lock); stream && stream->FileName().size() > kLockExt.size())
      path = stream->FileName().substr(0, stream->FileName().size() - kLockExt.size());
    FreeTempPath(path, lock);
  }
  TempPaths->Clear();
}

void InitTempManager() {
  NewTempPathHook = NewTempPathForPrinting;
  os::SetDisplayProfileFolderSource(NewTempPathForDisplayProfile);
}

void DoneTempManager() {
  if (TempPaths) {
    ReleaseTempPaths();
    FreeAndNil(TempPaths);
  }
  TempRoot.clear();
}
