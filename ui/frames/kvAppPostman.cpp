/*
 * Moves messages between threads by wrapping each in an item that the application's event queue
 * carries to HandleEvent. An item holds a reference to its box and a box one to the postman, so
 * both outlast a message under way even if the client has let go of them. The postman's lock
 * guards Pending and the event id, and it is not held while a handler runs or a send waits.
 * InitAppPostman has to run before a TAppPostMonitor is set up.
 */
#include "ui/frames/kvAppPostman.h"

#include <string>

#include "foundation/app/winApplication.h"
#include "foundation/lists/kvLists.h"
#include "foundation/runtime/kxExceptions.h"

TAppPostman* AppPostman = nullptr;

void InitAppPostman() {
  if (AppPostman == nullptr) AppPostman = TAppPostman::Create().Detach();
}

// ---------------------------------------------------------------------------
// TAppPostman

Ref<TAppPostman> TAppPostman::Create() {
  Ref<TAppPostman> p = New<TAppPostman>();
  p->Pending = New<TList>().Detach();
  return p;
}

Ref<TAppPostBox> TAppPostman::OpenPostBox(TPostHandler Handler) {
  TMonitorGuard guard(this);
  return New<TAppPostBox>(this, Handler);
}

namespace {
// The application's hidden window: its handle is generation-counted, so a
// new application made at the address of a freed one still differs here.
os::HWND ApplicationWindow(TApplication* App) {
  auto* win = dynamic_cast<TWinApplication*>(App);
  return win ? win->Handle() : nullptr;
}
}  // namespace

int32_t TAppPostman::EnsureEventId(TApplication* App) {
  const os::HWND window = ApplicationWindow(App);
  // Three cases register: no id yet, another application object, or the same address with a
  // different window.
  if (EventId == 0 || FEventApp != App || FEventAppWindow != window) {
    EventId = App->AddEvent(TEventListHandler::Of<&TAppPostman::HandleEvent>(this));
    FEventApp = App;
    FEventAppWindow = window;
  }
  return EventId;
}

bool TAppPostman::Post(TMessageItem* Item) {
  // The lock covers both the listing and app->Post, so a delivery that starts at once on the UI
  // thread waits in RemovePending until the item is fully listed. A refusal comes before the item
  // is touched, which DoPost relies on.
  TMonitorGuard guard(this);
  TApplication* app = Application;
  if (app == nullptr || app->Terminated()) return false;
  Pending->Add(Item);
  Item->InPending = true;
  const int32_t id = EnsureEventId(app);
  app->Post(id, Item);
  return true;
}

void TAppPostman::Send(TMessageItem* Item) {
  TApplication* app = nullptr;
  int32_t id = 0;
  {
    // Only the id is fetched under the lock. Holding it across app->Send would block a worker's
    // send for good, since the delivery on the UI thread takes the same lock in RemovePending.
    TMonitorGuard guard(this);
    app = Application;
    if (app == nullptr || app->Terminated()) return;
    id = EnsureEventId(app);
  }
  app->Send(id, Item);
}

void TAppPostman::RemovePending(TMessageItem* Item) {
  TMonitorGuard guard(this);
  // Sent items were never listed, and an item already taken off comes here again without effect.
  if (!Item->InPending) return;
  Item->InPending = false;
  if (Pending) Pending->Remove(Item);
}

void TAppPostman::HandleEvent(TObject*, int32_t AEventId, TObject* Data) {
  auto* item = dynamic_cast<TMessageItem*>(Data);
  NotifyItems(Notifiers, 0, AEventId, item);
  // The destructor makes the phase-1 call on each way out, also for a null item or when the
  // handler throws.
  struct Finally {
    TAppPostman* Self;
    int32_t Id;
    ~Finally() { NotifyItems(Self->Notifiers, 1, Id, nullptr); }
  } after{this, AEventId};
  if (item == nullptr) return;
  RemovePending(item);
  if (item->Box) {
    // The handler is copied under the box's lock but called outside it. A box closed while the
    // item was queued gives an empty handler; the item then still counts as handled and its data
    // is freed with it.
    TPostHandler handler = item->Box->CurrentHandler();
    // Data goes by reference: what the handler leaves there is freed by the item's Dispose.
    if (handler) handler(item->MessageId, item->Data);
  }
  item->Handled = 1;
}

void TAppPostman::Dispose() {
  // Each pass takes the head out of the chain, so the loop ends when the chain is empty. Unlink
  // also clears the notifier's own flag, which keeps its later Dispose from searching for itself.
  while (Notifiers != nullptr) {
    if (auto* n = dynamic_cast<TPostmanEventNotifier*>(Notifiers))
      n->Unlink();
    else
      RemoveFrom(Notifiers, Notifiers);
  }
  // Read before the list is freed. A missing list gives -1, which fails the check below just as
  // leftover items do.
  const int32_t count = Pending ? Pending->Count() : -1;
  if (Pending) {
    // Clearing the flag stops leftover items from calling RemovePending when they are disposed of
    // later.
    for (int32_t i = 0; i < Pending->Count(); ++i)
      if (auto* item = dynamic_cast<TMessageItem*>(Pending->Get(i))) item->InPending = false;
  }
  FreeAndNil(Pending);
  const std::string name = ClassName();
  TMonitor::Dispose();
  // Raised once everything is released, so the object stays consistent.
  if (count != 0) KvAssertFail("Invalid Messages List at " + name + ".Dispose");
}

// ---------------------------------------------------------------------------
// TAppPostBox

TAppPostBox::TAppPostBox(TAppPostman* APostman, TPostHandler AHandler) : Postman(APostman), Handler(AHandler) {
  ::AddRef(Postman);
}

TPostHandler TAppPostBox::CurrentHandler() {
  TMonitorGuard guard(this);
  return Handler;
}

bool TAppPostBox::DoPost(int32_t MessageId, TObject* Data) {
  if (!Handler) return false;
  TMessageItem* item = New<TMessageItem>(MessageId, Data, this).Detach();
  if (Postman->Post(item)) return true;
  // Refused: the data stays the caller's.
  item->Data = nullptr;
  Free(item);
  return false;
}

bool TAppPostBox::DoSend(int32_t MessageId, TObject* Data) {
  // The reference keeps the item alive after delivery so that Handled can be read. Unlike a
  // refused post, a refused send still frees Data with the item.
  Ref<TMessageItem> item = New<TMessageItem>(MessageId, Data, this);
  Postman->Send(item.Get());
  return item->Handled != 0;
}

void TAppPostBox::DoClose() { Handler = nullptr; }

void TAppPostBox::Dispose() {
  if (Postman) {
    TAppPostman* p = Postman;
    Postman = nullptr;
    ::Release(p);
  }
  TPostBox::Dispose();
}

// ---------------------------------------------------------------------------
// TMessageItem

TMessageItem::TMessageItem(int32_t AMessageId, TObject* AData, TAppPostBox* ABox)
    : MessageId(AMessageId), Data(AData), Box(ABox) {
  ::AddRef(Box);
}

void TMessageItem::Dispose() {
  // Pending holds uncounted pointers, so an item that dies undelivered must take itself off first.
  // The box is released last because it leads to the postman.
  if (InPending && Box && Box->Postman) Box->Postman->RemovePending(this);
  FreeAndNil(Data);
  if (Box) {
    TAppPostBox* b = Box;
    Box = nullptr;
    ::Release(b);
  }
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TPostmanEventNotifier

Ref<TPostmanEventNotifier> TPostmanEventNotifier::Create(TAppPostman* APostman, TNotifyCallback ACallback) {
  KvAssert(APostman != nullptr);
  Ref<TPostmanEventNotifier> n = New<TPostmanEventNotifier>();
  n->Callback = ACallback;
  n->Postman = APostman;
  ::AddRef(APostman);
  AddTo(n.Get(), APostman->Notifiers);
  // Tells Dispose whether the chain must still contain this notifier.
  n->FLinked = true;
  return n;
}

void TPostmanEventNotifier::Unlink() {
  const bool found = Postman != nullptr && RemoveFrom(this, Postman->Notifiers);
  // Cleared before the assertion, so a failed Unlink is not reported again by Dispose.
  FLinked = false;
  KvAssertMsg(found, "AppPostman: Notifier not found");
}

void TPostmanEventNotifier::Dispose() {
  // The postman unlinks its notifiers when it goes; one still holding it
  // must still be in its chain.
  bool found = true;
  if (Postman && FLinked) found = RemoveFrom(this, Postman->Notifiers);
  FLinked = false;
  if (Postman) {
    TAppPostman* p = Postman;
    Postman = nullptr;
    ::Release(p);
  }
  TCallbackNotifyItem::Dispose();
  if (!found) KvAssertFail("AppPostman: Notifier not found");
}

// ---------------------------------------------------------------------------
// TAppPostMonitor

void TAppPostMonitor::Setup(bool AutoStart) {
  KvAssert(AppPostman != nullptr);
  // The box is opened before the worker starts, so Execute can post from its first step.
  PostBox = AppPostman->OpenPostBox(TPostHandler::Of<&TAppPostMonitor::HandleMessage>(this)).Detach();
  if (AutoStart) Start();
}

bool TAppPostMonitor::Start() { return TActiveMonitor::Start(TJobMethod::Of<&TAppPostMonitor::Execute>(this), false); }

void TAppPostMonitor::Terminate() {
  // Closing first clears the handler, so the worker's further posts are refused and items still
  // queued no longer reach HandleMessage.
  if (PostBox) PostBox->Close();
  TActiveMonitor::Terminate();
}

void TAppPostMonitor::Dispose() {
  FreeAndNil(PostBox);
  TActiveMonitor::Dispose();
}
