// The process-wide hook manager: windows the program owns (the application's
// hidden window, the forms) let other modules see their messages without
// subclassing: their procedures ask the manager to run the hooks registered
// for the window's owner object before and after default handling. It also
// hands out private message ids counted from WM_USER + 4096 (5120).
//
// Id allocation is locked; hook registration and dispatch are main-thread
// only, where every hooked window lives.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/runtime/SysObj.h"
#include "foundation/threads/kxThreads2.h"
#include "platform/window/osWindow.h"

class TStringList;

// The message record of hooks.
struct TMessage {
  uint32_t Msg;
  os::WPARAM WParam;
  os::LPARAM LParam;
  os::LRESULT Result;
};

// (Wnd, Msg, Handled): a handler that sets Handled makes the owner skip its
// default handling; the other hooks still run.
using THookHandler = TMethod<void(os::HWND, TMessage&, bool&)>;
using TAfterHookHandler = TMethod<void(os::HWND, TMessage&)>;

// One registration.
class TMsgHook : public TRefObject {
  KV_CLASS(TMsgHook)
  TMsgHook* Next = nullptr;
  TObject* Owner = nullptr;
  uint32_t MsgId = 0;  // not looked at for all-message and after hooks
  THookHandler Handler;
  TAfterHookHandler AfterHandler;
};

// One private message id.
class TUserMsgInfo : public TRefObject {
  KV_CLASS(TUserMsgInfo)
  TUserMsgInfo* Next = nullptr;
  String Name;  // empty for unnamed ids
  int32_t MsgId = 0;
};

class THookManager : public TRefObject {
  KV_CLASS(THookManager)
  // Any thread.
  virtual int32_t AllocMessageId() = 0;
  virtual int32_t RegisterMessage(const String& Name) = 0;
  // Main thread only.
  virtual void AddHookAll(TObject* Owner, THookHandler Handler) = 0;
  virtual void RemoveHookAll(TObject* Owner, THookHandler Handler) = 0;
  virtual void AddHooks(TObject* Owner, std::span<const uint32_t> MsgIds, THookHandler Handler) = 0;
  virtual void RemoveHooks(TObject* Owner, std::span<const uint32_t> MsgIds, THookHandler Handler) = 0;
  virtual void DispatchBefore(TObject* Owner, os::HWND Wnd, TMessage& Msg, bool& Handled) = 0;
  virtual void AddAfterHook(TObject* Owner, TAfterHookHandler Handler) = 0;
  virtual void RemoveAfterHook(TObject* Owner, TAfterHookHandler Handler) = 0;
  virtual void DispatchAfter(TObject* Owner, os::HWND Wnd, TMessage& Msg) = 0;
};

class TPrivateHookManager : public THookManager {
  KV_CLASS(TPrivateHookManager)
  static constexpr int32_t kFirstMessageId = 0x0400 + 4096;
  static constexpr uint32_t kBucketCount = 256;

  TPrivateHookManager();

  int32_t AllocMessageId() override;
  int32_t RegisterMessage(const String& Name) override;
  void AddHookAll(TObject* Owner, THookHandler Handler) override;
  void RemoveHookAll(TObject* Owner, THookHandler Handler) override;
  void AddHooks(TObject* Owner, std::span<const uint32_t> MsgIds, THookHandler Handler) override;
  void RemoveHooks(TObject* Owner, std::span<const uint32_t> MsgIds, THookHandler Handler) override;
  void DispatchBefore(TObject* Owner, os::HWND Wnd, TMessage& Msg, bool& Handled) override;
  void AddAfterHook(TObject* Owner, TAfterHookHandler Handler) override;
  void RemoveAfterHook(TObject* Owner, TAfterHookHandler Handler) override;
  void DispatchAfter(TObject* Owner, os::HWND Wnd, TMessage& Msg) override;

 protected:
  // Frees the id records, the name map and the lock; hooks still registered
  // are left alone.
  void Dispose() override;

 private:
  // Records a new id under FLock.
  int32_t NewIdLocked(const String& Name);

  TCriticalSection* FLock = nullptr;
  TUserMsgInfo* FMsgIds = nullptr;
  int32_t FNextMsgId = kFirstMessageId;
  TStringList* FNameMap = nullptr;
  TMsgHook* FBuckets[kBucketCount] = {};
  TMsgHook* FAllHooks = nullptr;
  TMsgHook* FAfterHooks = nullptr;
};

// The process-wide manager, made at the module's start-up.
extern THookManager* HookManager;

void InitHooks();
