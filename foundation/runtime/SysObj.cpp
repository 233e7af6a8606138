/*
 * Counts references to objects, destroys them at zero and keeps the live ones on a doubly linked
 * list for the leak report. The base constructor links an object and gives it one reference;
 * AfterConstruction then marks it as fully built. The release that reaches zero runs Dispose,
 * checks the life-cycle flags and lets FreeInstance unlink and delete the object. One mutex guards
 * the list's links, while the counts are atomic and need no lock. The report walks the list,
 * groups objects by class name and writes the result to a file that it tries to open.
 */
#include "foundation/runtime/SysObj.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/files/winFileAPI.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/system/winShellUtils.h"
#include "platform/files/osFileWrite.h"
#include "platform/shell/osShell.h"
#include "platform/window/osWindow.h"

bool SkipLeakReport = false;

namespace {
// The live-object list: both ends, guarded by one lock.
constinit std::mutex gLeakLock;
// Both are null for an empty list and both are set otherwise; the outer FPrev and FNext are null.
TRefObject* gFirst = nullptr;
TRefObject* gLast = nullptr;

constexpr int kMaxLeakClasses = 128;
}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

TRefObject::TRefObject() {
  // Allocation links the object before any derived constructor runs.
  ClassLeaksAdd(this);
  FRefCount.store(1, std::memory_order_relaxed);
  FFlags = rfCreated;
}

TRefObject::~TRefObject() {
  // Only an object whose constructor threw gets here still linked.
  if (FLinked) ClassLeaksRemove(this);
}

void TRefObject::AfterConstruction() {
  if (FRefCount.load(std::memory_order_acquire) > 0)
    FFlags |= rfConstructed;
  else
    KvAssertFail(std::string("No Inherited Create call at ") + ClassName());
}

void TRefObject::Dispose() { FFlags |= rfDisposed; }

void TRefObject::FreeInstance() {
  // A count raised again or gone below 0 keeps the memory and the place on the list.
  if (FRefCount.load(std::memory_order_acquire) != 0) return;
  // Once the object is unlinked, the destructor finds FLinked false and does not remove it again.
  ClassLeaksRemove(this);
  delete this;
}

void TRefObject::DiscardInstance(TRefObject* obj) {
  if (!obj) return;
  if (obj->FLinked) ClassLeaksRemove(obj);
  delete obj;
}

void TRefObject::FreeObject() { ReleaseReference(this); }

void ReleaseReference(TRefObject* obj) {
  // 1. Drop the reference.
  int32_t n = obj->FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // 2. Others still hold it.
  if (n > 0) return;
  // 3. Released once too often.
  if (n < 0 && (obj->FFlags & TRefObject::rfConstructed))
    KvAssertFail(std::string("Dupliacte free or _release at ") + obj->ClassName());
  // 4. Dispose; an escaping exception keeps the memory.
  try {
    obj->Dispose();
  } catch (...) {
    KvAssertFail(std::string("Unhandled Exception at \"") + obj->ClassName() + "\" Disposing");
  }
  // 5. Both ends of the chain must have run.
  if (!(obj->FFlags & TRefObject::rfCreated))
    KvAssertFail(std::string("Error: inherited ") + obj->ClassName() + ".Create not called!");
  // Only the base Dispose sets this flag, so an override that forgets the inherited call is caught
  // here.
  if (!(obj->FFlags & TRefObject::rfDisposed))
    KvAssertFail(std::string("Error: inherited ") + obj->ClassName() + ".Dispose not called!");
  // 6. Release the memory (only at exactly 0).
  obj->FreeInstance();
}

int32_t AddRef(TRefObject* obj) {
  if (!obj) return 0;
  return obj->FRefCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

int32_t Release(TRefObject* obj) {
  KvAssert(obj != nullptr);
  int32_t n = obj->FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n != 0) return n;
  // ReleaseReference makes its own decrement, so the reference is put back first: from 1 the count
  // goes to 0, 1 and 0 again, and the disposal path stays in one place.
  obj->FRefCount.fetch_add(1, std::memory_order_acq_rel);
  ReleaseReference(obj);
  return 0;
}

os::HRESULT TRefObject::QueryInterface(const TGUID& iid, void** out) {
  if (out == nullptr) return os::E_POINTER;
  if (iid == IID_IUnknown) {
    ::AddRef(this);
    *out = static_cast<IInterface*>(this);
    return os::S_OK;
  }
  *out = nullptr;
  return os::E_NOINTERFACE;
}

int32_t TRefObject::AddRef() { return ::AddRef(this); }

int32_t TRefObject::Release() { return ::Release(this); }

bool TRefObject::TryAddRef() {
  int32_t n = FRefCount.load(std::memory_order_acquire);
  // A failed exchange reloads n with the current count, so the loop tries again with a fresh value
  // and ends once it sees 0.
  while (n > 0) {
    if (FRefCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The live-object list

TRefObject* TRefObject::First() {
  // The lock covers only reading the pointer and no reference is added, so the caller must keep
  // the object alive while using it.
  std::lock_guard<std::mutex> lock(gLeakLock);
  return gFirst;
}

TRefObject* TRefObject::Last() {
  std::lock_guard<std::mutex> lock(gLeakLock);
  return gLast;
}

void TRefObject::ClassLeaksAdd(TRefObject* obj) {
  std::lock_guard<std::mutex> lock(gLeakLock);
  if (gLast == nullptr) {
    if (gFirst != nullptr) KvAssertFail("Unknown ClassLeaks Engine Error");
    gFirst = obj;
    obj->FPrev = nullptr;
  } else {
    obj->FPrev = gLast;
    gLast->FNext = obj;
  }
  gLast = obj;
  obj->FNext = nullptr;
  obj->FLinked = true;
}

void TRefObject::ClassLeaksRemove(TRefObject* obj) {
  std::lock_guard<std::mutex> lock(gLeakLock);
  // With A, B, C on the list, removing B sets A's FNext to C and C's FPrev to A. An object that is
  // not the first yet has no FPrev cannot be linked, which reveals a second removal.
  if (obj != gFirst) {
    if (obj->FPrev == nullptr) KvAssertFail(std::string("Possible duplicate ") + obj->ClassName() + ".Free ");
    obj->FPrev->FNext = obj->FNext;
  } else {
    gFirst = obj->FNext;
  }
  if (obj != gLast) {
    if (obj->FNext == nullptr) KvAssertFail(std::string("Possible duplicate ") + obj->ClassName() + ".Free ");
    obj->FNext->FPrev = obj->FPrev;
  } else {
    gLast = obj->FPrev;
  }
  obj->FPrev = nullptr;
  obj->FNext = nullptr;
  obj->FLinked = false;
  if ((gFirst == nullptr) != (gLast == nullptr)) KvAssertFail("");
}

// ---------------------------------------------------------------------------
// Leak report

std::string LeakReportText(TRefObject* first) {
  // Classes keep the order in which they are first met and the text is built backwards: objects A,
  // B, A give the line for B, then A with count 2. Past the limit, objects of classes already
  // listed are still counted.
  std::vector<TClassInfo> classes;
  bool overflow = false;
  for (TRefObject* obj = first; obj != nullptr; obj = obj->Next()) {
    const char* name = obj->ClassName();
    TClassInfo* hit = nullptr;
    for (TClassInfo& info : classes)
      if (info.Name == name) {
        hit = &info;
        break;
      }
    if (hit)
      ++hit->Count;
    else if (int(classes.size()) < kMaxLeakClasses)
      classes.push_back({name, 1, obj->InstanceSize()});
    else
      overflow = true;
  }
  std::string text;
  for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
    // Three objects of 48 bytes give "(144 bytes)". The size is the one taken from the first
    // object met in the class.
    int32_t bytes = int32_t(uint32_t(it->Count) * uint32_t(it->InstanceSize));
    text += it->Name + ": " + std::to_string(it->Count) + " (" + std::to_string(bytes) + " bytes)\r\n";
  }
  if (overflow) text += "...";
  return text;
}

bool ReportLeaksFrom(TRefObject* first) {
  std::string text = LeakReportText(first);
  if (text.empty()) return false;
  WriteLeakFile(text);
  return true;
}

void ReportLeaks() { ReportLeaksFrom(TRefObject::First()); }

bool WriteLeakFile(const std::string& text) {
  std::string file = "Memory Leaks\r\n\r\n" + text;
  if (!os::WriteNewFile(u"memleaks.txt",
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size())))
    return false;
  // The report is a document: the application of its type shows it, when
  // it opens unasked (nobody is asked here).
  const os::ShellTarget report =
      os::ClassifyShellTarget(u"memleaks.txt", FileAPI ? FileAPI->GetCurrentDirectory() : String());
  // It is the player's own file, not a show's: where it lies (asked about
  // for a show's data outside a folder of its own) does not matter.
  const TStartDecision decision = DecideStart(report);
  // An Ask verdict passes only when Outside is set; otherwise the file stays written but unopened.
  if (decision.Verdict != TStartVerdict::Start && !(decision.Verdict == TStartVerdict::Ask && decision.Outside))
    return false;
  // ShellExecute reports success with values above 32.
  return os::ShellExecuteTarget(nullptr, report, nullptr, nullptr, os::SW_SHOWNORMAL) > 32;
}
