/*
 * Keeps linked lists of message hooks and runs those of one owner object before and after default
 * handling. Hooks for single messages are spread over buckets by the low byte of the message id,
 * while all-message hooks and after hooks have a list each. New hooks go to the head, so the
 * newest run first, and owners share the lists, so dispatch compares Owner. Message ids come from
 * one counter under FLock, which the hook lists do not use.
 */
#include "foundation/app/winHooks.h"

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kxExceptions.h"

THookManager* HookManager = nullptr;

namespace {

// Unlinks the first hook the predicate accepts; its Next stays as it was, so
// a dispatch walk standing on it goes on with its old successor.
template <class Pred>
TMsgHook* Unlink(TMsgHook*& Head, Pred Matches) {
  // Walking the links rather than the nodes lets the head be removed like any other hook.
  for (TMsgHook** link = &Head; *link; link = &(*link)->Next) {
    TMsgHook* hook = *link;
    if (Matches(*hook)) {
      *link = hook->Next;
      return hook;
    }
  }
  return nullptr;
}

TMsgHook* NewHook(TObject* Owner, uint32_t MsgId, TMsgHook*& Head) {
  // The list takes over this reference; the Remove methods free it after unlinking.
  TMsgHook* hook = New<TMsgHook>().Detach();
  hook->Owner = Owner;
  hook->MsgId = MsgId;
  hook->Next = Head;
  Head = hook;
  return hook;
}

}  // namespace

TPrivateHookManager::TPrivateHookManager() { FLock = New<TCriticalSection>().Detach(); }

// The caller holds FLock. The new record becomes the head of FMsgIds, which RegisterMessage relies
// on.
int32_t TPrivateHookManager::NewIdLocked(const String& Name) {
  TUserMsgInfo* info = New<TUserMsgInfo>().Detach();
  info->Name = Name;
  info->MsgId = FNextMsgId++;
  info->Next = FMsgIds;
  FMsgIds = info;
  return info->MsgId;
}

int32_t TPrivateHookManager::AllocMessageId() {
  TScopedLock lock(FLock);
  return NewIdLocked(String());
}

int32_t TPrivateHookManager::RegisterMessage(const String& Name) {
  TScopedLock lock(FLock);
  if (!FNameMap) FNameMap = New<TStringList>().Detach();
  int32_t index = FNameMap->IndexOf(Name);
  int32_t id;
  // A name registered before gets its old id back. Lookup and insertion share one lock, so two
  // threads cannot give one name two ids.
  if (index >= 0) {
    id = static_cast<TUserMsgInfo*>(FNameMap->GetData(index))->MsgId;
  } else {
    id = NewIdLocked(Name);
    // FMsgIds is the record NewIdLocked has just put at the head.
    FNameMap->AddData(Name, FMsgIds);
  }
  return id;
}

void TPrivateHookManager::AddHookAll(TObject* Owner, THookHandler Handler) {
  NewHook(Owner, 0, FAllHooks)->Handler = Handler;
}

void TPrivateHookManager::RemoveHookAll(TObject* Owner, THookHandler Handler) {
  // Takes out one registration, the newest match; a handler added twice must be removed twice.
  TMsgHook* hook = Unlink(FAllHooks, [&](const TMsgHook& h) {
    return h.Owner == Owner && h.Handler.SameFunction(Handler);
  });
  KvAssert(hook);
  Free(hook);
}

void TPrivateHookManager::AddHooks(TObject* Owner, std::span<const uint32_t> MsgIds, THookHandler Handler) {
  for (uint32_t id : MsgIds) NewHook(Owner, id, FBuckets[id & 0xFF])->Handler = Handler;
}

void TPrivateHookManager::RemoveHooks(TObject* Owner, std::span<const uint32_t> MsgIds, THookHandler Handler) {
  for (uint32_t id : MsgIds) {
    TMsgHook* hook = Unlink(FBuckets[id & 0xFF], [&](const TMsgHook& h) {
      return h.Owner == Owner && h.MsgId == id && h.Handler.SameFunction(Handler);
    });
    KvAssertMsg(hook, "UnHook error");
    Free(hook);
  }
}

void TPrivateHookManager::DispatchBefore(TObject* Owner, os::HWND Wnd, TMessage& Msg, bool& Handled) {
  // 1. Hooks of every message, newest first; 2. the message's bucket.
  // Each hook is referenced while its handler runs; the walk goes on with
  // its successor as it is when the handler returns.
  for (int pass = 0; pass < 2; ++pass) {
    TMsgHook* hook = pass == 0 ? FAllHooks : FBuckets[Msg.Msg & 0xFF];
    // A hook added to the list being walked lands at its head, behind the walk, and misses this
    // message. One added to the bucket during the first pass still runs.
    while (hook) {
      // A bucket mixes ids: 0x0100 and 0x0200 both have low byte 0, so the full id is compared
      // too.
      if (hook->Owner != Owner || (pass == 1 && hook->MsgId != Msg.Msg)) {
        hook = hook->Next;
        continue;
      }
      Ref<TMsgHook> held(hook);
      if (hook->Handler) hook->Handler(Wnd, Msg, Handled);
      hook = hook->Next;
    }
  }
}

void TPrivateHookManager::AddAfterHook(TObject* Owner, TAfterHookHandler Handler) {
  NewHook(Owner, 0, FAfterHooks)->AfterHandler = Handler;
}

void TPrivateHookManager::RemoveAfterHook(TObject* Owner, TAfterHookHandler Handler) {
  TMsgHook* hook = Unlink(FAfterHooks, [&](const TMsgHook& h) {
    return h.Owner == Owner && h.AfterHandler.SameFunction(Handler);
  });
  KvAssert(hook);
  Free(hook);
}

void TPrivateHookManager::DispatchAfter(TObject* Owner, os::HWND Wnd, TMessage& Msg) {
  TMsgHook* hook = FAfterHooks;
  while (hook) {
    if (hook->Owner != Owner) {
      hook = hook->Next;
      continue;
    }
    Ref<TMsgHook> held(hook);
    if (hook->AfterHandler) hook->AfterHandler(Wnd, Msg);
    hook = hook->Next;
  }
}

void TPrivateHookManager::Dispose() {
  while (FMsgIds) {
    // Read before the record is freed.
    TUserMsgInfo* next = FMsgIds->Next;
    Free(FMsgIds);
    FMsgIds = next;
  }
  FreeAndNil(FNameMap);
  FreeAndNil(FLock);
  THookManager::Dispose();
}

void InitHooks() { HookManager = New<TPrivateHookManager>().Detach(); }
