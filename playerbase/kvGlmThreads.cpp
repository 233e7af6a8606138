#include "playerbase/kvGlmThreads.h"

#include <string>

#include "platform/kernel/text/osText.h"

void AbstractError(const TObject* Obj, const char* Slot) {
  throw EAbstractError(os::Utf8ToUtf16(std::string("Abstract Error: ") + Obj->ClassName() + "." + Slot));
}

// ---------------------------------------------------------------------------
// TGlmThread

TGlmThread::TGlmThread() : TThread(String()) {
  EventList = New<TThreadEventList>().Detach();
  EventList->OnEvent = TThreadEventHandler::Of<&TGlmThread::HandleEvent>(this);
}

void TGlmThread::Execute() {
  try {
    BeginWork();
    while (!Terminated()) Step();
  } catch (...) {
    // EndWork is skipped (Running stays set); the list closes so that no
    // sender waits for this thread any more.
    EventList->Close();
    throw;
  }
  try {
    EndWork();
  } catch (...) {
  }
  EventList->Close();
}

void TGlmThread::Terminate() {
  if (EventList) EventList->Close();
  TThread::Terminate();
}

void TGlmThread::HandleEvent(TObject*, int32_t, TObject*, bool&) {}

void TGlmThread::BeginWork() {}

void TGlmThread::EndWork() { Running = false; }

void TGlmThread::Step() { AbstractError(this, "Step"); }

void TGlmThread::Start() {
  bool started = TThread::Start();
  Running = started;
  // No thread could be made (as opposed to one already running): nobody
  // will ever drain the list.
  if (!started && !IsRunning()) EventList->Close();
}

void TGlmThread::Stop() {
  Terminate();
  WaitForEnd();
}

void TGlmThread::Dispose() {
  TThread::Dispose();
  // A thread left running still drains and closes its list: it keeps it,
  // as it keeps the object's memory.
  if (!LeftRunning()) FreeAndNil(EventList);
}

// ---------------------------------------------------------------------------
// TKillThread

TKillThread::TKillThread() { Items = New<TList>().Detach(); }

Ref<TKillThread> TKillThread::Create() {
  Ref<TKillThread> k = New<TKillThread>();
  k->Start(TJobMethod::Of<&TKillThread::ReleaseLoop>(k.Get()), false);
  return k;
}

void TKillThread::Release(TObject* Obj) {
  TMonitorGuard guard(this);
  if (Terminated())
    FreeWorkerObject(Obj);
  else
    Items->Insert(0, Obj);
}

void TKillThread::ReleaseLoop() {
  for (;;) {
    Lock();
    while (!Terminated() && Items->Count() == 0) Wait();
    TObject* obj = Items->Last();
    if (obj) Items->Delete(Items->Count() - 1);
    Unlock();
    if (!obj) return;  // terminated with nothing left
    FreeWorkerObject(obj);
  }
}

void TKillThread::FreeWorkerObject(TObject* Obj) {
  try {
    if (auto* monitor = dynamic_cast<TActiveMonitor*>(Obj)) monitor->WaitFor();
    Free(Obj);
  } catch (...) {
    // A failing destructor must not stop the worker.
  }
}

void TKillThread::Dispose() {
  if (Items) {
    KvAssert(Items->Count() == 0);
    FreeAndNil(Items);
  }
  TActiveMonitor::Dispose();
}
