/*
 * Answers questions about icon names and turns names into pictures through one process-wide
 * service object, made lazily and replaceable. A name the service gives is meant to go back into
 * its LoadIcon, where the first character decides between a picture file on disk and a group of
 * the icon pack. LoadIconImage settles the size, asks the service and scales the answer if an
 * exact size is wanted; GetDialogIcon builds on it. LoadShellIcon works without the service, from
 * theme names and file paths alone. InitIconUtils must run before the first request, since it sets
 * up the lock that guards the service pointer.
 */
#include "graphics/pictures/ico/kvIconUtils.h"

#include <algorithm>
#include <atomic>

#include "foundation/app/kxScreen.h"
#include "foundation/files/kvFileUtils.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/files/winFileUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/scaling/kvBilinearScale.h"
#include "platform/shell/osDesktopIcons.h"

namespace {

// Holds the module's own reference to the service. Stores happen under gIconUtilsLock;
// GetIconUtils first loads it without the lock.
std::atomic<TIconUtils*> gIconUtils{nullptr};
TSysLock gIconUtilsLock;
// Keeps GetIconUtils from making a new default service once DoneIconUtils has begun.
bool gShutDown = false;

// The pack names of the stock kinds 0..6.
constexpr const char16_t* kStockIconNames[] = {
    u"", u"dlg_error", u"dlg_warning", u"dlg_question", u"dlg_information", u"file", u"folder",
};

const String kFileIcon = u"file";
const String kFolderIcon = u"folder";

}  // namespace

// ---------------------------------------------------------------------------
// TIconUtils: the base answers

String TIconUtils::GetStockIconName(uint8_t /*Kind*/) { return String(); }

String TIconUtils::GetFileIconName(const String& Path) { return GetExtIconName(Path); }

// Works through the virtual GetFolderIconAndName, while TDefIconUtils has that method call
// GetFolderIconName. A subclass of TDefIconUtils that returns to this version must therefore
// override GetFolderIconAndName too, or the two call each other without end.
bool TIconUtils::GetFolderIconName(const String& Path, String& IconName) {
  String discarded;
  return GetFolderIconAndName(Path, IconName, discarded);
}

bool TIconUtils::GetFolderIconAndName(const String& /*Path*/, String& IconName, String& DisplayName) {
  IconName.clear();
  DisplayName.clear();
  return false;
}

String TIconUtils::GetExtIconName(const String& /*Ext*/) { return String(); }

Ref<TImage> TIconUtils::LoadIcon(const String& /*Name*/, int32_t /*Width*/, int32_t /*Height*/) { return nullptr; }

// ---------------------------------------------------------------------------
// TDefIconUtils

String TDefIconUtils::GetStockIconName(uint8_t Kind) {
  // The kind is used directly as an index, so the table must keep one entry for each value from 0
  // to ikFolder (6).
  KvAssertMsg(Kind <= ikFolder, "TDefIconUtils: unknown icon kind");
  return kStockIconNames[Kind];
}

String TDefIconUtils::GetFileIconName(const String& Path) {
  // Folders are tested first because a folder's name may contain a dot: "photos.old" must not be
  // taken for a file with the extension ".old".
  if (DirectoryExists(Path)) {
    String icon;
    GetFolderIconName(Path, icon);
    return icon;
  }
  const String ext = ExtractFileExt(Path);
  return ext.empty() ? kFileIcon : GetExtIconName(ext);
}

bool TDefIconUtils::GetFolderIconName(const String& Path, String& IconName) {
  if (Path.empty()) {
    IconName = kFolderIcon;
  } else if (DirectoryExists(Path)) {
    IconName = GetFolderDirectoryIcon(Path);
    if (IconName.empty()) IconName = kFolderIcon;
  } else {
    IconName = kFileIcon;
  }
  return true;
}

bool TDefIconUtils::GetFolderIconAndName(const String& Path, String& IconName, String& /*DisplayName*/) {
  return GetFolderIconName(Path, IconName);
}

String TDefIconUtils::GetExtIconName(const String& Ext) {
  const String location = GetFileTypeIconLocation(Ext);
  return location.empty() ? kFileIcon : location;
}

// Pack->Stream, not Pack, tells whether the pack is open. After a failed attempt the empty Pack
// object stays and is used again by the next call, which reads the file anew.
bool TDefIconUtils::OpenPack() {
  if (Pack && Pack->Stream) return true;
  if (!Pack) Pack = New<TKvResSource>();
  // The pack beside the program's folder; a second place in a development
  // tree is not looked at.
  Ref<TStream> stream = kvStream::ReadFile(ExpandAppPath(kIconPackPath));
  if (!stream) return false;
  Pack->Open(stream.Detach(), true);
  return Pack->Stream != nullptr;
}

Ref<TImage> LoadDesktopPicture(const String& File, int32_t Size) {
  std::string file;
  WideToUtf8(file, File);
  String sized;
  Utf8ToWide(sized, os::ThemeIconAtSize(file, Size));
  return LoadImageFromFile(sized);
}

Ref<TImage> TDefIconUtils::LoadIcon(const String& Name, int32_t Width, int32_t Height) {
  if (Name.empty()) return nullptr;
  // A leading slash marks the absolute paths that GetFolderIconName and GetExtIconName can return.
  // A theme lookup takes a single size, hence the larger side.
  if (Name[0] == u'/') return LoadDesktopPicture(Name, std::max(Width, Height));
  if (!OpenPack()) return nullptr;
  // The group only borrows the pack, which the service keeps open for later icons.
  Ref<TResIconGroup> group = TResIconGroup::Create(Pack.Get(), false);
  if (!group->Load(Name)) return nullptr;
  return group->BestImage(Width, Height);
}

void TDefIconUtils::Dispose() {
  Pack = nullptr;
  TIconUtils::Dispose();
}

// ---------------------------------------------------------------------------
// The service

TIconUtils* GetIconUtils() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the finished object. The second load, under the lock, catches a service another thread
  // made in the meantime.
  if (TIconUtils* current = gIconUtils.load(std::memory_order_acquire)) return current;
  TScopedLock guard(gIconUtilsLock);
  TIconUtils* current = gIconUtils.load(std::memory_order_acquire);
  if (!current && !gShutDown) {
    current = New<TDefIconUtils>().Detach();
    gIconUtils.store(current, std::memory_order_release);
  }
  // No reference is added for the caller: the pointer is good only until SetIconUtils replaces the
  // service.
  return current;
}

void SetIconUtils(TIconUtils* Service) {
  TScopedLock guard(gIconUtilsLock);
  // The exchange happens under the lock so that it cannot cross the creation of a default service
  // in GetIconUtils. The old service is freed with the lock still held.
  TIconUtils* old = gIconUtils.exchange(Service, std::memory_order_acq_rel);
  if (old) Free(old);
}

Ref<TImage> LoadIconImage(const String& Name, bool Exact, int32_t Width, int32_t Height) {
  if (Name.empty()) return nullptr;
  // Multiplying before dividing keeps the fraction of the scale: at 120 dots per inch 32 * 120 /
  // 96 is 40, whereas 120 / 96 alone would round down to 1. Height is settled afterwards because
  // it may copy this result.
  if (Width < 1) Width = kDefaultIconSize * GetScreen()->GetPixelsPerInch().x / 96;
  if (Height < 1) Height = Width;
  // Checked before anything is loaded or allocated at this size.
  if (!PictureSizeAllowed(Width, Height)) return nullptr;
  TIconUtils* service = GetIconUtils();
  if (!service) return nullptr;
  Ref<TImage> image = service->LoadIcon(Name, Width, Height);
  if (!image || !Exact || (image->Params.Size.X == Width && image->Params.Size.Y == Height)) return image;
  // Scaled to the exact size through a straight 32-bit copy of level 0.
  TBitmap* level0 = image->Store->GetLevelBitmap(0, nullptr, nullptr);
  if (!level0) return nullptr;
  Ref<TDirectBitmap> source = TDirectBitmap::Create(level0->Width, level0->Height, pfA8R8G8B8);
  source->CopyFrom(level0);
  // The level bitmap belongs to the image's store, so the image may be let go only after the copy;
  // level0 must not be used from here on.
  image = nullptr;
  Ref<TDirectBitmap> scaled = TDirectBitmap::Create(Width, Height, pfA8R8G8B8);
  if (!BilinearScaleBitmap(scaled.Get(), source.Get())) return nullptr;
  return ImageFromBitmapHook(scaled.Detach(), true, Name);
}

void GetDialogIcon(TIconRecord& Record, const String& Name, int32_t Width, int32_t Height) {
  Record.Image = LoadIconImage(Name, false, Width, Height);
  if (!Record.Image) {
    Record.Width = 0;
    Record.Height = 0;
    return;
  }
  // The record carries the size to draw at, which may differ from the picture's. A 48 × 48 picture
  // found for 32 × 32 is recorded as 32 × 32, and for 0 × 0 as 48 × 48.
  Record.Width = Width >= 1 ? Width : Record.Image->Params.Size.X;
  Record.Height = Height >= 1 ? Height : Record.Image->Params.Size.Y;
}

namespace {

// A theme icon name as an icon location may write it: a bare name, perhaps
// with the extension of a picture file (desktop entries write "name.png").
std::string ShellIconThemeName(const String& Path) {
  String name = Path;
  String ext;
  const String raw = ExtractFileExt(name);
  CaseFoldRange(ext, raw, 1, int32_t(raw.size()));
  // Only these endings are cut, since a theme name may itself contain dots: "Printer.PNG" becomes
  // "Printer", while "app.viewer" stays whole.
  for (const char16_t* picture : {u".png", u".svg", u".xpm", u".ico", u".cur"})
    if (ext == picture) name.resize(name.size() - ext.size());
  std::string utf8;
  WideToUtf8(utf8, name);
  return utf8;
}

}  // namespace

Ref<TImage> LoadShellIcon(const String& Spec, int32_t Width, int32_t Height) {
  const int32_t size = std::max(Width, Height);
  if (size >= kShellIconSizeLimit || Spec.empty()) return nullptr;
  // The index after the comma is dropped, as a theme icon or picture file holds no numbered groups
  // here.
  const size_t comma = Spec.rfind(u',');
  const String path = comma == String::npos ? Spec : Spec.substr(0, comma);
  if (path.empty()) return nullptr;
  // The default is the plain 32, without the DPI scaling that LoadIconImage applies.
  const int lookupSize = size < 1 ? kDefaultIconSize : size;
  // A bare name is looked up in the icon themes.
  if (path.find(u'/') == String::npos && path.find(u'\\') == String::npos) {
    String file;
    Utf8ToWide(file, os::FindThemeIconNamed(ShellIconThemeName(path), lookupSize));
    return file.empty() ? nullptr : LoadImageFromFile(file);
  }
  // A path names a picture file, which is its own icon.
  const String file = ExpandAppPath(path);
  if (!FileExists(file)) return nullptr;
  return LoadDesktopPicture(file, lookupSize);
}

void InitIconUtils() {
  // A repeated start-up finds the lock already set up and leaves it alone.
  if (!gIconUtilsLock.Handle) SysLockInit(gIconUtilsLock);
  gShutDown = false;
}

void DoneIconUtils() {
  {
    // The flag is set before the service is freed; the other way round, a request in between would
    // create a new service that nobody frees. The inner scope releases the lock before
    // SetIconUtils takes it again.
    TScopedLock guard(gIconUtilsLock);
    gShutDown = true;
  }
  SetIconUtils(nullptr);
}
