// The platform-neutral application object: the single owner of the main
// (UI) thread's work queue and message loop. A TPostEventListEx whose posted
// events are dispatched on the main thread, with posted method calls
// (PostCall) and the terminate protocol. winApplication implements it.
//
// The program's entry creates it through ApplicationFactory; the frame loop
// runs inside Run and calls ProcessMessages and Terminated; workers Post,
// Send and PostCall from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/threads/kvEventList.h"

// A posted method call: (Param1, Param2, Data).
using TCallMethod = TMethod<void(intptr_t, int32_t, TObject*)>;

class TCallHandle : public TRefObject {
  KV_CLASS(TCallHandle)
  TCallMethod Method;
  intptr_t Param1 = 0;
  int32_t Param2 = 0;
  TObject* Data = nullptr;  // owned
  // Set on the main thread when the call's event is handled.
  std::atomic<bool> Delivered{false};

 protected:
  // Clears the method and parameters and frees Data.
  void Dispose() override;
};

class TApplication;
using TApplicationNotify = TMethod<void(TApplication*)>;

class TApplication : public TPostEventListEx {
  KV_CLASS(TApplication)
  static constexpr int32_t kTableSize = 1024;
  static constexpr int32_t kFirstEventId = 1;
  // Notified (no data) when Run's loop has ended, before Finalize.
  static constexpr int32_t kLoopEndedEventId = 0;

  TApplication();

  bool TerminateRequested() const { return FTerminateRequested.load(); }
  int32_t CallEventId() const { return FCallEventId; }
  TApplicationNotify OnTerminate;

  virtual void Finalize() = 0;
  virtual bool Terminated() = 0;
  virtual String GetTitle() = 0;
  virtual void SetTitle(const String& Title) = 0;
  virtual void Initialize() = 0;
  virtual void Run() = 0;
  virtual void ProcessMessages() = 0;
  // Waits up to Ms for a message to process; returns at once when one
  // waits. This base class sleeps Ms.
  virtual void WaitMessages(uint32_t Ms);
  // The first call sets TerminateRequested and calls OnTerminate.
  virtual void Terminate();
  virtual void AddBusyItem(TObject* Item) = 0;
  virtual void RemoveBusyItem(TObject* Item) = 0;

  // Runs Method(Param1, Param2, Data) on the main thread later; the handle
  // owns Data. Answers the handle, or nil when the call cannot be posted
  // (Data is then freed). Freeing the handle before the call ran cancels it;
  // a caller that keeps it must not free it after the call ran.
  TCallHandle* PostCall(TCallMethod Method, intptr_t Param1, int32_t Param2, TObject* Data);

 protected:
  // The creation work: no other application may exist (assertion); subscribes
  // the posted calls and becomes Application.
  virtual void Setup();
  void Dispose() override;

 private:
  void HandleCallEvent(TObject* Sender, int32_t EventId, TObject* Data);

  std::atomic<bool> FTerminateRequested{false};
  int32_t FCallEventId = -1;
};

// The application object; nil before creation and after disposal. It holds
// the creator's reference.
extern TApplication* Application;
// Creates the application (winApplication's start-up installs it).
using TApplicationFactory = void (*)();
extern TApplicationFactory ApplicationFactory;
