/*
 * Opens show files and pictures by name. Path macros in a name are expanded, a source opens the
 * result as a stream, and an accessor adds a filter, a fallback and a base path. Pictures are
 * shared: one handle per source and upper-cased name, filled once by a registered provider, the
 * decoded stream or a drawn message, in that order. ImageCacheLock guards the cache and the life
 * of its handles, a handle's own lock its loading, and ProviderListsLock the providers.
 * InitFileAccessor must run before pictures are asked for.
 */
#include "showdata/loader/kvGlmFileAccessor2.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "foundation/files/kvFileUtils.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStreamUtils.h"
#include "foundation/strings/kxStringUtils.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "graphics/text/kvTextProducer2.h"
#include "showdata/loader/kvVirtFileResSys.h"

TFileAccessor* DefaultAccessor = nullptr;
std::atomic<int32_t> LiveImageHandles{0};

namespace {

TPathModifiersList PathModifiers;
TSysLock PathModifiersLock;

using TImageCache = std::unordered_map<String, std::vector<TImageHandle*>>;
// The handles are plain pointers, not counted: a handle takes itself out of its entry when it is
// disposed of, so what is listed here is alive to anyone holding ImageCacheLock.
TImageCache* ImageCache = nullptr;
TSafeCriticalSection* ImageCacheLock = nullptr;
// Guards every source's provider list: providers register on the UI thread,
// their handles are released on the release thread, loaders ask on workers.
std::mutex ProviderListsLock;
// Signalled, under ProviderListsLock, each time a call to a provider ends.
std::condition_variable ProviderCallsEnded;
int32_t NextSourceId = 0;

// Lets the reading thread yield every chunk; the answer is ignored.
void SourceReadProgress(TObject*) { DefLoadCallBack(0); }

bool IsExistingFile(const String& Name) { return !Name.empty() && FileExists(Name); }

String BeforeBar(const String& Name) {
  const size_t bar = Name.find(u'|');
  return bar == String::npos ? Name : Name.substr(0, bar);
}

}  // namespace

// Path modifiers ----------------------------------------------------------------------

int32_t AddPathModifier(TPathModifiersList& List, const String& Macro, const String& Path, bool IsDefault) {
  try {
    String path = Path;
    if (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    TPathModifierItem item;
    // Must come with its percent signs: ApplyPathModifiers compares it with the lower-case text
    // from one sign to the other, both included.
    item.Macro = LowerCaseOf(Macro);
    item.Path = ExpandAppPath(path);
    item.IsDefault = IsDefault;
    if (List.Items.size() <= size_t(List.Count)) {
      List.Items.resize(List.Items.empty() ? 8 : List.Items.size() * 2);
    }
    List.Items[size_t(List.Count)] = item;
    return List.Count++;
  } catch (...) {
    return -1;
  }
}

void ClearPathModifiers(TPathModifiersList& List) {
  List.Items.clear();
  List.Count = 0;
}

void SetPathModifiers(const TPathModifiersList& List) {
  TScopedLock lock(PathModifiersLock);
  PathModifiers = List;
}

TPathModifiersList GetPathModifiers() {
  TScopedLock lock(PathModifiersLock);
  return PathModifiers;
}

void ApplyPathModifiers(const TPathModifiersList& List, String& Result, const String& Name) {
  Result = Name;
  size_t pos = 0;
  for (;;) {
    // 1.
    const size_t a = Result.find(u'%', pos);
    if (a == String::npos) return;
    const size_t b = Result.find(u'%', a + 1);
    if (b == String::npos) return;
    const String macro = LowerCaseOf(Result.substr(a, b - a + 1));
    // Past both percent signs, so an unknown macro is left as it stands and the search goes on
    // behind it.
    pos = b + 1;
    // 2., 3. The show macros, only at the start: the text after them comes
    // from Name at a fixed place (behind the macro and its separator).
    if (a == 0 && (macro == u"%store%" || macro == u"%styles%" || macro == u"%effects%")) {
      // For "%store%/a.png|x" the text becomes "a.png" and the tail "|x"; the tail is no part of
      // the path and is put back after the path is resolved.
      String text = Name.size() > macro.size() + 1 ? Name.substr(macro.size() + 1) : String();
      const size_t bar = text.find(u'|');
      const String tail = bar == String::npos ? String() : text.substr(bar);
      if (bar != String::npos) text.resize(bar);
      if (macro == u"%styles%") text = u"Slide Styles/" + text;
      if (macro == u"%effects%") text = u"Transitions/" + text;
      ResolveVirtualPath(Result, text);
      Result += tail;
      return;
    }
    // 4. The project's macros: a later entry whose file exists overrides an
    // earlier default one.
    size_t end = b + 1;
    for (int32_t i = 0; i < List.Count; ++i) {
      const TPathModifierItem& item = List.Items[size_t(i)];
      if (item.Macro != macro) continue;
      // end marks where the last replacement stops, so a later entry replaces an earlier default
      // instead of adding to it. With "%m%\a.png", a default "C:\d" gives "C:\d\a.png" and end 4;
      // a later "C:\e" then gives "C:\e\a.png" if that file exists.
      const String candidate = Result.substr(0, a) + item.Path + Result.substr(end);
      const bool exists = IsExistingFile(BeforeBar(candidate));
      if (exists || item.IsDefault) {
        Result = candidate;
        end = a + item.Path.size();
        // The inserted path is not searched for macros, so a path with percent signs cannot expand
        // into itself.
        pos = end;
        if (exists) break;
      }
    }
  }
}

void ExpandShowPathMacros(String& Result, const String& Name) {
  TScopedLock lock(PathModifiersLock);
  ApplyPathModifiers(PathModifiers, Result, Name);
}

bool PathMacroFileExists(const String& Name) {
  String expanded;
  ExpandShowPathMacros(expanded, Name);
  return IsExistingFile(expanded);
}

// File sources ------------------------------------------------------------------------

TFileSource::TFileSource() : Lock(New<TSafeCriticalSection>()) {
  TScopedLock locker(ImageCacheLock);  // none before the module's start-up
  // Handles are matched by this number and not by address, so a new source at the address of a
  // dead one does not inherit its pictures.
  Id = NextSourceId++;
}

Ref<TStream> TFileSource::OpenStream(const String& Name) {
  Ref<TStream> stream;
  {
    TScopedLock lock(Lock);
    try {
      stream = DoOpenStream(Name);
    } catch (...) {
      stream = nullptr;
    }
  }
  if (!stream) return nullptr;
  const int64_t size = stream->GetSize();
  // A negative size cannot bound a window, so such a stream is passed on as it is, without the
  // progress calls.
  if (size < 0) return stream;
  try {
    Ref<TPartialStream> window = TPartialStream::Create(stream.Get(), 0, size, true);
    window->SetOnProgress(TNotifyEvent::Of<&SourceReadProgress>(), kDefaultPartialChunk);
    return window;
  } catch (...) {
    return nullptr;
  }
}

void TFileSource::Dispose() {
  {
    std::lock_guard<std::mutex> guard(ProviderListsLock);
    for (TCallbackHandle* h : Callbacks) {
      KvAssert(h->Source == this);
      // Handles may outlive the source; with Source cleared, their own disposal leaves the dead
      // list alone.
      h->Source = nullptr;
    }
    Callbacks.clear();
  }
  Lock = nullptr;
  TRefObject::Dispose();
}

// A hint behind '|' is cut off first and the method called once more with the plain name, so
// "anim.gif|framesatlas" opens "anim.gif". Any failure ends as null.
Ref<TStream> TRealFileSource::DoOpenStream(const String& Name) {
  try {
    const size_t bar = Name.find(u'|');
    if (bar != String::npos) return DoOpenStream(Name.substr(0, bar));
    String expanded;
    ExpandShowPathMacros(expanded, Name);
    if (!IsExistingFile(expanded)) return nullptr;
    Ref<TFileStreamEx> s = New<TFileStreamEx>();
    s->Open(expanded, os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE,
            os::OPEN_EXISTING);
    return s;
  } catch (...) {
    return nullptr;
  }
}

// A read error looks like the end of the file, so a decoder gets short data in place of an
// exception.
int32_t TFileStreamEx::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  try {
    return TFileStream::Read(Buffer, Offset, Count);
  } catch (const Exception&) {
    return 0;
  }
}

// A provider as its callers see it. Gone and Callers change under
// ProviderListsLock; a caller takes the slot with the list and enters it
// only while it is not gone.
struct TProviderSlot {
  TImageProviderProc Proc;
  bool Gone = false;
  std::vector<std::thread::id> Callers;  // one per call under way
};

std::atomic<int32_t> ProviderReleasesWaiting{0};

void TCallbackHandle::Dispose() {
  {
    std::unique_lock<std::mutex> guard(ProviderListsLock);
    if (Source) {
      auto& list = Source->Callbacks;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      Source = nullptr;
    }
    if (Slot) {
      // Set before waiting, so that no new call can enter and the wait is for those under way
      // only.
      Slot->Gone = true;
      // Calls on this thread are the ones this release comes from.
      const std::thread::id self = std::this_thread::get_id();
      auto othersDone = [&] {
        // A provider that drops its own handle during its call would otherwise wait for itself
        // forever.
        return std::all_of(Slot->Callers.begin(), Slot->Callers.end(), [&](std::thread::id t) { return t == self; });
      };
      if (!othersDone()) {
        ++ProviderReleasesWaiting;
        // The wait gives up ProviderListsLock meanwhile, which the ending calls need to sign off.
        ProviderCallsEnded.wait(guard, othersDone);
        --ProviderReleasesWaiting;
      }
    }
  }
  TRefObject::Dispose();
}

// The returned handle is the registration: the source lists it without counting, so the provider
// is dropped once the last reference to the handle goes. The slot is complete before the handle is
// listed, since loaders on other threads may use it at once.
Ref<TCallbackHandle> RegisterImageProvider(TFileSource* Source, TImageProviderProc Proc) {
  Ref<TCallbackHandle> h = New<TCallbackHandle>();
  h->Source = Source;
  h->Slot = std::make_shared<TProviderSlot>();
  h->Slot->Proc = Proc;
  std::lock_guard<std::mutex> guard(ProviderListsLock);
  Source->Callbacks.push_back(h.Get());
  return h;
}

namespace {

// Marks a call to a slot under way while it lives: the provider's handle is
// not released meanwhile (but by this thread).
class TProviderCall {
 public:
  explicit TProviderCall(TProviderSlot& ASlot) : Slot(ASlot) {}
  // False when the provider went.
  bool Enter() {
    std::lock_guard<std::mutex> guard(ProviderListsLock);
    if (Slot.Gone || !Slot.Proc) return false;
    Slot.Callers.push_back(std::this_thread::get_id());
    Entered = true;
    return true;
  }
  ~TProviderCall() {
    if (!Entered) return;
    std::lock_guard<std::mutex> guard(ProviderListsLock);
    auto& callers = Slot.Callers;
    // Removes one entry only: a thread that is inside the same provider twice is listed twice.
    callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
    // All releases share this one condition, each waiting for its own slot, so every waiter has to
    // look again.
    ProviderCallsEnded.notify_all();
  }
  TProviderCall(const TProviderCall&) = delete;
  TProviderCall& operator=(const TProviderCall&) = delete;

 private:
  TProviderSlot& Slot;
  bool Entered = false;
};

}  // namespace

Ref<TBitmapStore> CallImageProviders(TFileSource* Source, const String& Name) {
  // The providers as they are now; each is entered only if it is still
  // registered when its turn comes, and its release waits for the call.
  std::vector<std::shared_ptr<TProviderSlot>> slots;
  {
    std::lock_guard<std::mutex> guard(ProviderListsLock);
    for (TCallbackHandle* h : Source->Callbacks)
      if (h->Slot) slots.push_back(h->Slot);
  }
  for (const std::shared_ptr<TProviderSlot>& slot : slots) {
    TProviderCall call(*slot);
    if (!call.Enter()) continue;
    // Called without ProviderListsLock, so a provider can register or release handles itself; the
    // first picture returned ends the search.
    Ref<TBitmapStore> store = slot->Proc(Source, Name);
    if (store) return store;
  }
  return nullptr;
}

// Accessors ---------------------------------------------------------------------------

Ref<TFileAccessor> TFileAccessor::Create(TFileSource* Source) {
  KvAssert(Source != nullptr);
  Ref<TFileAccessor> a = New<TFileAccessor>();
  a->Source = Ref<TFileSource>(Source);
  return a;
}

Ref<TFileAccessor> TFileAccessor::Clone() {
  Ref<TFileAccessor> a = Create(Source.Get());
  a->BasePath = BasePath;
  return a;
}

Ref<TStream> TFileAccessor::OpenFile(const String& Name) {
  Ref<TStream> stream = Source->OpenStream(Name);
  if (stream && Filter) Filter(Name, stream);
  // Tested again after the filter, so the fallback also steps in when the filter leaves no stream.
  if (!stream && Fallback) stream = Fallback(Name);
  return stream;
}

// Tries the name as given, then with macros expanded, then its bare file name under BasePath, and
// rewrites Name only when one of the last two is found.
bool TFileAccessor::FindRealFile(String& Name) {
  if (IsExistingFile(Name)) return true;
  String expanded;
  ExpandShowPathMacros(expanded, Name);
  if (IsExistingFile(expanded)) {
    Name = expanded;
    return true;
  }
  String fileName;
  ExtractResFileName(fileName, Name);
  // Joined as plain text, so BasePath has to end with its separator.
  const String joined = BasePath + fileName;
  if (!fileName.empty() && IsExistingFile(joined)) {
    Name = joined;
    return true;
  }
  return false;
}

Ref<TStream> TFileAccessor::OpenRealFile(const String& Name) {
  String name = Name;
  if (!FindRealFile(name)) return nullptr;
  try {
    return TFileStream::Create(name, os::GENERIC_READ,
                               os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE, os::OPEN_EXISTING);
  } catch (...) {
    return nullptr;
  }
}

Ref<TFileAccessor> NewRealFileAccessor() {
  Ref<TFileAccessor> a = TFileAccessor::Create(New<TRealFileSource>().Get());
  if (DefaultAccessor) a->BasePath = DefaultAccessor->BasePath;
  return a;
}

// Pictures ----------------------------------------------------------------------------

void TImageHandle::Dispose() {
  // Runs under ImageCacheLock: every release of a handle takes it.
  if (Owner) {
    Owner->erase(std::remove(Owner->begin(), Owner->end(), this), Owner->end());
    Owner = nullptr;
    --LiveImageHandles;
  }
  Store = nullptr;
  Lock = nullptr;
  TRefObject::Dispose();
}

Ref<TGlmAccessorImage> TGlmAccessorImage::Create(TImageHandle* Handle) {
  Ref<TGlmAccessorImage> image = New<TGlmAccessorImage>();
  image->Handle = Ref<TImageHandle>(Handle);
  ::AddRef(Handle->Store.Get());
  image->Store = Handle->Store.Get();
  image->Params = Handle->Store->Params;
  return image;
}

Ref<TImage> TGlmAccessorImage::Clone() {
  TScopedLock locker(ImageCacheLock);
  return Create(Handle.Get());
}

void TGlmAccessorImage::Dispose() {
  {
    TScopedLock locker(ImageCacheLock);
    // This may be the last reference, and then the handle's disposal edits the cache, so the lock
    // must be held.
    Handle = nullptr;
  }
  TImage::Dispose();
}

// The two lines are also how a placeholder is recognised later: IsMissingPicture and
// ShowsLoadError build them again and compare, so wording and spaces must come from here.
void MissingPictureLines(const String& Name, bool IsLoadError, bool IsVideo, String& Line1, String& Line2) {
  const char16_t* text = IsVideo ? (IsLoadError ? u"Video load error:" : u"Video not found")
                                 : (IsLoadError ? u"Image load error:" : u"Image not found");
  // The file's own name: a loader hint after '|' ("anim.gif|framesatlas")
  // is the player's, not the user's.
  String fileName;
  ExtractResFileName(fileName, BeforeBar(Name));
  Line1 = u" " + String(text) + u" ";
  Line2 = u" " + fileName + u" ";
}

Ref<TBitmapStore> CreateMissingPicture(const String& Name, bool IsLoadError, bool IsVideo) {
  String line1, line2;
  MissingPictureLines(Name, IsLoadError, IsVideo, line1, line2);
  try {
    TFontParams font;
    font.Face = u"Arial";
    font.Size = 72;
    Ref<TStringList> lines = New<TStringList>();
    lines->Add(line1);
    lines->Add(line2);
    Ref<TVectorText> vector = CreateSimpleVectorText(font, lines.Get());
    if (!vector) return nullptr;
    Ref<TTextProducer> producer = New<TTextProducer>();
    producer->SetText(vector.Get(), true);
    Ref<TImage> image = RasterizeVectorText(producer.Get(), MakeFColorA(230, 230, 230, 255),
                                            MakeFColorA(100, 100, 100, 255), 0.5, false, false, TFloatPoint{0, 0},
                                            line1 + u"\n" + line2);
    if (!image) return nullptr;
    image->Store->Params.Name = line1 + u"\n" + line2;
    return Ref<TBitmapStore>(image->Store);
  } catch (const Exception&) {
    return nullptr;
  }
}

Ref<TImage> LoadErrorPicture(const String& Name) {
  Ref<TBitmapStore> store = CreateMissingPicture(Name, true, false);
  return store ? TImage::Create(store.Get()) : nullptr;
}

namespace {

bool IsMissingPictureOf(TImage* Image, const String& FileName, bool LoadError) {
  if (!Image || !Image->Store) return false;
  String line1, line2;
  MissingPictureLines(FileName, LoadError, false, line1, line2);
  return Image->Store->Params.Name == line1 + u"\n" + line2;
}

}  // namespace

bool IsMissingPicture(TImage* Image, const String& FileName) {
  return IsMissingPictureOf(Image, FileName, false) || IsMissingPictureOf(Image, FileName, true);
}

bool IsLoadErrorPicture(TImage* Image, const String& FileName) { return IsMissingPictureOf(Image, FileName, true); }

Ref<TImage> RefusedPicture(const String& Name, int64_t Generation) {
  Ref<TImage> image = LoadErrorPicture(Name);
  if (image) image->Store->MarkRefused(Generation);
  return image;
}

bool ShowsLoadError(TImage* Image) {
  if (!Image || !Image->Store) return false;
  String line1, line2;
  MissingPictureLines(String(), true, false, line1, line2);
  return Image->Store->Params.Name.starts_with(line1 + u"\n");
}

Ref<TGlmAccessorImage> GetAccessorImage(TFileAccessor* Accessor, const String& Name) {
  if (!Accessor) KvAssertFail(u"TFileAccessor not Assigned for fn: \"" + Name + u"\"");
  TFileSource* source = Accessor->Source.Get();
  const String key = UpperCaseOf(Name);
  // 1.
  Ref<TImageHandle> handle;
  {
    TScopedLock locker(ImageCacheLock);
    std::vector<TImageHandle*>& entry = (*ImageCache)[key];
    for (TImageHandle* h : entry)
      if (h->SourceId == source->Id) {
        handle = Ref<TImageHandle>(h);
        break;
      }
    if (!handle) {
      handle = New<TImageHandle>();
      handle->Lock = New<TSafeCriticalSection>();
      // The map keeps the addresses of its values when it grows, so the entry can be pointed to;
      // erasing a key would leave its handles with a dead pointer.
      handle->Owner = &entry;
      handle->SourceId = source->Id;
      // Listed before it is loaded, so a second thread asking for the same picture finds it and
      // waits on its lock instead of loading again.
      entry.push_back(handle.Get());
      ++LiveImageHandles;
    }
  }
  // 2.
  try {
    // Loading holds this handle's lock and not ImageCacheLock, so other pictures can be looked up
    // and loaded meanwhile.
    TScopedLock lock(handle->Lock);
    if (!handle->Loaded) {
      Ref<TBitmapStore> store = CallImageProviders(source, Name);
      bool opened = false;
      if (!store) {
        Ref<TStream> stream = source->OpenStream(Name);
        if (stream) {
          opened = true;
          try {
            store = LoadBitmapStore(stream.Detach(), Name, true, source->LevelProcFactory);
          } catch (const Exception&) {
            store = nullptr;
          }
        }
      }
      // opened tells the two messages apart: a stream that did not decode is a load error, no
      // stream is a picture not found. Either placeholder stays for as long as the handle lives.
      if (!store) store = CreateMissingPicture(Name, opened, false);
      // 4.
      if (store) store->Callback = DefLoadCallBack;
      handle->Store = store;
      // Set after Store, because FindOpenAccessorImage looks at Loaded and then at Store without
      // taking the handle's lock.
      handle->Loaded = true;
    }
  } catch (...) {
    TScopedLock locker(ImageCacheLock);
    // Released here and not by the unwinding, which would do it without ImageCacheLock.
    handle = nullptr;
    throw;
  }
  // 3.
  Ref<TGlmAccessorImage> image;
  TScopedLock locker(ImageCacheLock);
  if (handle->Store) image = TGlmAccessorImage::Create(handle.Get());
  // Must go before locker does: locals are destroyed in reverse order, so the handle, declared
  // first, would otherwise be released after the lock was given up.
  handle = nullptr;
  return image;
}

// Never loads and never waits for a load: a picture still being decoded gives null. It searches
// with find, so asking adds no key.
Ref<TGlmAccessorImage> FindOpenAccessorImage(TFileAccessor* Accessor, const String& Name) {
  if (!Accessor) return nullptr;
  const int32_t id = Accessor->Source->Id;
  const String key = UpperCaseOf(Name);
  TScopedLock locker(ImageCacheLock);
  const auto entry = ImageCache->find(key);
  if (entry == ImageCache->end()) return nullptr;
  for (TImageHandle* h : entry->second)
    if (h->SourceId == id && h->Loaded.load() && h->Store) return TGlmAccessorImage::Create(h);
  return nullptr;
}

// Counts the names asked for so far, including those whose handles have all gone, because keys are
// not removed.
int32_t ImageCacheKeyCount() {
  TScopedLock locker(ImageCacheLock);
  return int32_t(ImageCache->size());
}

void InitFileAccessor() {
  if (ImageCache) return;
  SysLockInit(PathModifiersLock);
  ImageCache = new TImageCache();
  ImageCache->reserve(9997);
  ImageCacheLock = New<TSafeCriticalSection>().Detach();
  // Made after the cache lock, which the source's constructor takes to draw its number. The
  // detached reference keeps the accessor for the rest of the run.
  DefaultAccessor = TFileAccessor::Create(New<TRealFileSource>().Get()).Detach();
}
