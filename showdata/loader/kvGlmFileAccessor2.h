// Named, thread-safe access to a show's files and pictures.
//
// A file source (`TFileSource`) opens streams by name: real folders
// (`TRealFileSource`, here) or a show container with its file map
// (kvGlmLoader2). `TFileAccessor` is the handle objects keep: it opens
// streams, finds real files for decoders that need a path, and hands out
// pictures from the process-wide picture cache, where every picture of one
// source is decoded once and shared while any of its images lives.
//
// Names may carry path macros: "%store%", "%styles%", "%effects%" at the
// start (the store folders of kvVirtFileResSys) and the project's own macros
// (its path modifiers); and a loader hint after '|' (".gif|framesatlas"),
// which the real source strips before it opens a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "foundation/streams/kxFileStream.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/pictures/kvImage.h"

// Path modifiers ----------------------------------------------------------------------

struct TPathModifierItem {
  String Macro;  // lower case, with both '%'
  String Path;   // absolute folder without a trailing separator
  bool IsDefault = false;  // used even when the file is not there
};

struct TPathModifiersList {
  std::vector<TPathModifierItem> Items;
  int32_t Count = 0;
};

// Appends an entry and answers its index (-1 when it cannot).
int32_t AddPathModifier(TPathModifiersList& List, const String& Macro, const String& Path, bool IsDefault);
void ClearPathModifiers(TPathModifiersList& List);
// Installs a copy of List as the process's path modifiers.
void SetPathModifiers(const TPathModifiersList& List);
// A copy of the installed path modifiers.
TPathModifiersList GetPathModifiers();
void ApplyPathModifiers(const TPathModifiersList& List, String& Result, const String& Name);
// ApplyPathModifiers with the installed list, under its lock.
void ExpandShowPathMacros(String& Result, const String& Name);
// Whether the expanded name is an existing file (not a folder).
bool PathMacroFileExists(const String& Name);

// File sources ------------------------------------------------------------------------

class TFileSource;
class TCallbackHandle;

// A picture provider: a store for a name, or nil.
using TImageProviderProc = TMethod<Ref<TBitmapStore>(TFileSource* Source, const String& Name)>;

class TFileSource : public TRefObject {
  KV_CLASS(TFileSource)
  TFileSource();

  Ref<TSafeCriticalSection> Lock;
  int32_t Id = 0;
  std::vector<TCallbackHandle*> Callbacks;  // not counted
  TLevelProcFactory LevelProcFactory;

  // Under Lock, DoOpenStream; a stream found is wrapped in a window over all
  // of it that owns it and asks the load call-back every 32768 bytes. Nil
  // when not found.
  Ref<TStream> OpenStream(const String& Name);
  // The source's own opener; nil when not found. Never raises.
  virtual Ref<TStream> DoOpenStream(const String& Name) = 0;

 protected:
  void Dispose() override;
};

class TRealFileSource : public TFileSource {
  KV_CLASS(TRealFileSource)
  Ref<TStream> DoOpenStream(const String& Name) override;
};

struct TProviderSlot;

class TCallbackHandle : public TRefObject {
  KV_CLASS(TCallbackHandle)
  TFileSource* Source = nullptr;  // not counted
  std::shared_ptr<TProviderSlot> Slot;

 protected:
  void Dispose() override;
};

// The caller keeps the handle; releasing it unregisters the provider and
// waits until no other thread is inside a call to it, so that what the
// provider calls into may go right after (a provider may release its own
// handle from inside its call).
Ref<TCallbackHandle> RegisterImageProvider(TFileSource* Source, TImageProviderProc Proc);
// The first provider's non-nil answer. A provider unregistered meanwhile is
// not called.
Ref<TBitmapStore> CallImageProviders(TFileSource* Source, const String& Name);
// Releases of handles now waiting for a call to end (the tests' view of
// an interleaving).
extern std::atomic<int32_t> ProviderReleasesWaiting;

// A file stream whose read failures read as the end of the data.
class TFileStreamEx : public TFileStream {
  KV_CLASS(TFileStreamEx)
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;
};

// Accessors ---------------------------------------------------------------------------

class TFileAccessor : public TRefObject {
  KV_CLASS(TFileAccessor)
  // Source must be given (assertion).
  static Ref<TFileAccessor> Create(TFileSource* Source);

  Ref<TFileSource> Source;
  TMethod<Ref<TStream>(const String& Name)> Fallback;
  TMethod<void(const String& Name, Ref<TStream>& Stream)> Filter;
  String BasePath;  // the show's folder, with its separator

  // A new accessor over the same source with the same BasePath.
  virtual Ref<TFileAccessor> Clone();
  Ref<TStream> OpenFile(const String& Name);
  // The name as given, its expansion, or BasePath + its file-name part,
  // whichever exists first (Name becomes it).
  bool FindRealFile(String& Name);
  Ref<TStream> OpenRealFile(const String& Name);
};

class TImageHandle : public TRefObject {
  KV_CLASS(TImageHandle)
  Ref<TSafeCriticalSection> Lock;
  std::vector<TImageHandle*>* Owner = nullptr;  // the cache entry's list
  Ref<TBitmapStore> Store;
  std::atomic<bool> Loaded{false};  // set once Store is
  int32_t SourceId = 0;

 protected:
  void Dispose() override;
};

class TGlmAccessorImage : public TImage {
  KV_CLASS(TGlmAccessorImage)
  Ref<TImageHandle> Handle;

  static Ref<TGlmAccessorImage> Create(TImageHandle* Handle);
  Ref<TImage> Clone() override;

 protected:
  void Dispose() override;
};

// The picture of a name through the accessor: decoded once per source and
// shared; a missing or undecodable picture gives the missing-picture image.
// A nil accessor is an assertion failure.
Ref<TGlmAccessorImage> GetAccessorImage(TFileAccessor* Accessor, const String& Name);
// The picture of a name the accessor's source has opened already, as
// GetAccessorImage gives it; nil while it is not open (or being opened).
// Never waits for an opening.
Ref<TGlmAccessorImage> FindOpenAccessorImage(TFileAccessor* Accessor, const String& Name);

// A new accessor over a new real source, with DefaultAccessor's BasePath.
Ref<TFileAccessor> NewRealFileAccessor();

// The two lines of a missing picture: "Image not found", "Image load
// error:", "Video not found" or "Video load error:", then the file-name part
// of Name, each with a blank on both sides.
void MissingPictureLines(const String& Name, bool IsLoadError, bool IsVideo, String& Line1, String& Line2);
// The two lines set in vector text; the store's name is the two lines joined
// by a line feed. Nil when no text can be rendered.
Ref<TBitmapStore> CreateMissingPicture(const String& Name, bool IsLoadError, bool IsVideo);
// The load-error picture of Name (a picture the budget could not hold), or
// nil when no text can be rendered.
Ref<TImage> LoadErrorPicture(const String& Name);
// Whether Image is the missing-picture image the accessor gives for
// FileName: not found or a load error, or only a load error.
bool IsMissingPicture(TImage* Image, const String& FileName);
bool IsLoadErrorPicture(TImage* Image, const String& FileName);
// Whether Image is a load-error picture, whatever it stands for.
bool ShowsLoadError(TImage* Image);
// The load-error picture a maker answers for a picture of its own the
// budget refused, marked refused at Generation (read before the attempt):
// its owner draws nothing in its place and makes the picture again once
// memory came back. Nil when no text can be rendered.
Ref<TImage> RefusedPicture(const String& Name, int64_t Generation);

// Process-wide state.
extern TFileAccessor* DefaultAccessor;
extern std::atomic<int32_t> LiveImageHandles;
// Entries (keys) of the picture cache; keys are never removed.
int32_t ImageCacheKeyCount();

// Start-up: path modifiers and their lock, the picture cache, the default
// accessor.
void InitFileAccessor();
