#include "foundation/app/kvApplication.h"

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"

TApplication* Application = nullptr;
TApplicationFactory ApplicationFactory = nullptr;

void TCallHandle::Dispose() {
  Method = nullptr;
  Param1 = 0;
  Param2 = 0;
  FreeAndNil(Data);
  TRefObject::Dispose();
}

TApplication::TApplication() : TPostEventListEx(kTableSize, kFirstEventId) {}

void TApplication::Setup() {
  KvAssert(!Application);
  FCallEventId = AddEvent(TEventListHandler::Of<&TApplication::HandleCallEvent>(this));
  Application = this;
}

void TApplication::Dispose() {
  if (FCallEventId >= 0 && FLock)
    RemoveHandler(FCallEventId, TEventListHandler::Of<&TApplication::HandleCallEvent>(this));
  if (Application == this) Application = nullptr;
  TPostEventListEx::Dispose();
}

void TApplication::WaitMessages(uint32_t Ms) { SleepMs(Ms); }

void TApplication::Terminate() {
  if (FTerminateRequested.exchange(true)) return;
  if (OnTerminate) OnTerminate(this);
}

TCallHandle* TApplication::PostCall(TCallMethod Method, intptr_t Param1, int32_t Param2, TObject* Data) {
  // 1. The caller's reference, the queue's, and one of this call's own, so
  //    that the handle stays readable here even when the main thread ran and
  //    released the call before Post returned.
  TCallHandle* handle = New<TCallHandle>().Detach();
  handle->Method = Method;
  handle->Param1 = Param1;
  handle->Param2 = Param2;
  handle->Data = Data;
  ::AddRef(handle);
  ::AddRef(handle);
  // 2. Queue it.
  Post(FCallEventId, handle);
  // 3. A failed post dropped the queue's reference at once.
  bool posted = handle->RefCount() > 2 || handle->Delivered.load();
  Free(handle);  // this call's own reference
  if (posted) return handle;
  Free(handle);  // the caller's: frees Data
  return nullptr;
}

void TApplication::HandleCallEvent(TObject* Sender, int32_t EventId, TObject* Data) {
  KvAssert(Sender == this);
  KvAssert(EventId == FCallEventId);
  auto* handle = dynamic_cast<TCallHandle*>(Data);
  KvAssert(handle);
  handle->Delivered.store(true);
  // 4. Runs only while the caller's reference exists (the queue holds one).
  if (handle->RefCount() > 1) {
    if (handle->Method) handle->Method(handle->Param1, handle->Param2, handle->Data);
    if (handle->RefCount() > 1) Free(handle);
  }
}
