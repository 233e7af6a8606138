/*
 * Builds and copies menu descriptions, keeps the list of main-menu items and carries popup
 * requests through the application queue. A description grows its records in place and owns its
 * submenus, so clearing and copying recurse into them. A choice sets the current index only while
 * subscribers are being told. A popup takes two postings: the first delivers the request and shows
 * the menu, the second carries only the menu, whose reference then leaves with the queue. Disposal
 * on either side cuts the uncounted pointers between services and request.
 */
#include "ui/platform/kvMenuServices.h"

#include <utility>

#include "foundation/app/kvApplication.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvByteString.h"

namespace {

Ref<TMenuDesc> NoShellMenu(const String&, const std::vector<String>&, int32_t) { return nullptr; }

}  // namespace

TAllocMenuServices AllocMenuServices = nullptr;
// Starts at the stub, not at nil as AllocMenuServices does, so it can be called without a test and
// answers nil.
TShellMenuDescFunc ShellMenuDescFunc = &NoShellMenu;

// ---------------------------------------------------------------------------
// TMenuDesc

TMenuDesc::TMenuDesc(const String& AName) : TEvents(nullptr, 4), Name(AName) { Owner = this; }

// Hands out the next free slot; room grows from 16 to 32 to 64, so the 17th append resizes. A
// resize moves the records, so the reference holds only until the next append.
TMenuItemDesc& TMenuDesc::Append() {
  if (Count >= int32_t(Items.size())) {
    const size_t Capacity = Items.empty() ? size_t(kFirstCapacity) : Items.size() * 2;
    KvAssert(Capacity > size_t(Count));
    Items.resize(Capacity);
  }
  return Items[size_t(Count++)];
}

TMenuDesc* TMenuDesc::AddItem(const String& Caption, const String& DataText, bool Enabled) {
  TMenuItemDesc& Item = Append();
  Item.Caption = Caption;
  WideToByteString(Item.Data, DataText);
  Item.Disabled = !Enabled;
  return this;
}

TMenuDesc* TMenuDesc::AddCommand(const String& Caption, int32_t Command, bool Enabled) {
  TMenuItemDesc& Item = Append();
  Item.Caption = Caption;
  Item.Command = Command;
  Item.Disabled = !Enabled;
  return this;
}

// Takes a record and an index like an ordinary item.
TMenuDesc* TMenuDesc::AddSeparator() { return AddItem(u"-", String(), true); }

void TMenuDesc::Clear() {
  // The records hold raw pointers, so submenus must be freed before the slots are overwritten.
  for (int32_t i = 0; i < Count; ++i) FreeAndNil(Items[size_t(i)].SubMenu);
  // The slots stay, zero-filled, for the next appends.
  for (TMenuItemDesc& Item : Items) Item = TMenuItemDesc{};
  Count = 0;
}

// Replaces the present items; a nil Source just leaves the list empty.
void TMenuDesc::Assign(TMenuDesc* Source) {
  Clear();
  if (!Source) return;
  for (int32_t i = 0; i < Source->Count; ++i) {
    const TMenuItemDesc& From = Source->Items[size_t(i)];
    TMenuItemDesc& Item = Append();
    Item = From;
    if (From.SubMenu) {
      // The record copy brought Source's own pointer along. It goes at once, so that an exception
      // below cannot leave two owners of one submenu.
      Item.SubMenu = nullptr;
      Ref<TMenuDesc> Sub = TMenuDesc::Create(From.SubMenu->Name);
      Sub->Assign(From.SubMenu);
      Item.SubMenu = Sub.Detach();
    }
  }
}

// Reaches only the submenus attached at the time of the call; later ones need their own
// subscription.
void TMenuDesc::AddItemHandler(TEventHandler* Handler, bool Recursive, int32_t Tag) {
  if (Handler) Subscribe(mdItemChosen, Tag, Handler);
  if (!Recursive) return;
  for (int32_t i = 0; i < Count; ++i)
    if (TMenuDesc* Sub = Items[size_t(i)].SubMenu) Sub->AddItemHandler(Handler, true, Tag);
}

void TMenuDesc::SelectItem(int32_t Index) {
  // A subscriber may drop the last outside reference while it is being told.
  Ref<TMenuDesc> Keep(this);
  // Restored on return and on an exception, so a selection of item 2 made inside that of item 5
  // leaves 5 current again.
  const int32_t Saved = CurrentIndex;
  CurrentIndex = Index;
  try {
    Notify(mdItemChosen, this);
  } catch (...) {
    CurrentIndex = Saved;
    throw;
  }
  CurrentIndex = Saved;
}

int32_t TMenuDesc::GetCurrentCommand() const {
  // As unsigned, -1 becomes 4294967295 and fails the same test as an index past a list that shrank
  // meanwhile.
  if (uint32_t(CurrentIndex) >= uint32_t(Count)) return -1;
  return Items[size_t(CurrentIndex)].Command;
}

// Subscribers hear of the end while the items still exist; only then are the submenus freed.
void TMenuDesc::Dispose() {
  PlatformMenu = nullptr;
  Notify(mdDisposing, nullptr);
  Clear();
  TEvents::Dispose();
}

// ---------------------------------------------------------------------------
// TMainMenuItem

void TMainMenuItem::SetCaption(const String& ACaption) {
  if (Caption == ACaption) return;
  Caption = ACaption;
  Update();
}

void TMainMenuItem::Unregister() {
  TMenuServices* Services = Owner;
  if (!Services) return;
  // Removing by a stale index would take out some other item.
  if (Index < 0 || Index >= Services->Count || Services->Items[size_t(Index)] != this)
    KvAssertFail("Invalid TMainMenuItem.Index");
  // Cleared first, so a second call finds no owner and does nothing.
  Owner = nullptr;
  Services->RemoveItem(Index);
}

void TMainMenuItem::Dispose() {
  Unregister();
  FreeAndNil(SubMenu);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TPopupData

void TPopupData::Dispose() {
  // A later request may have taken the place, and that one must stay.
  if (Owner && Owner->PendingPopup == this) Owner->PendingPopup = nullptr;
  Owner = nullptr;
  // A request that was never shown still holds its reference; a shown one
  // handed it to the second posting.
  FreeAndNil(Menu);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TMenuServices

void TMenuServices::RemoveItem(int32_t AIndex) {
  if (AIndex >= 0 && AIndex < Count) {
    // Closes the gap and renumbers: taking out 1 of 0 to 3 moves 2 to 1 and 3 to 2. Unregister
    // relies on each Index matching its slot.
    for (int32_t i = AIndex; i + 1 < Count; ++i) {
      Items[size_t(i)] = Items[size_t(i) + 1];
      Items[size_t(i)]->Index = i;
    }
    --Count;
    Items[size_t(Count)] = nullptr;
  }
  MainMenuChanged();
}

void TMenuServices::PopupMenu(int32_t X, int32_t Y, TMenuDesc* Menu, bool TakeOwnership) {
  if (!Menu || Menu->Count <= 0 || !Application) return;
  // The event id is taken on the first request and kept until disposal; 0 means none.
  if (PopupEventId == 0)
    PopupEventId = Application->AddEvent(TEventListHandler::Of<&TMenuServices::PopupEventHandler>(this));
  // Either way the request ends up holding one reference of its own.
  if (!TakeOwnership) ::AddRef(Menu);
  Ref<TPopupData> Request = New<TPopupData>();
  Request->Owner = this;
  Request->X = X;
  Request->Y = Y;
  Request->Menu = Menu;
  PendingPopup = Request.Get();
  Application->Post(PopupEventId, Request.Detach());
}

void TMenuServices::PopupEventHandler(TObject*, int32_t EventId, TObject* Data) {
  if (EventId != PopupEventId || PopupEventId == 0) return;
  // The second posting carries a description, so the cast gives nil and the handler leaves it to
  // the queue.
  auto* Request = dynamic_cast<TPopupData*>(Data);
  if (!Request || Request->Owner != this || !Request->Menu) return;
  // The menu's handlers may free the services.
  Ref<TMenuServices> Keep(this);
  ShowPopupMenu(Request->X, Request->Y, Request->Menu);
  // The second delivery drops the request's reference once the menu closed.
  TMenuDesc* Menu = std::exchange(Request->Menu, nullptr);
  if (Application) Application->Post(EventId, Menu);
}

void TMenuServices::Dispose() {
  // Slot and Owner are cleared before the release, so the item's disposal does not call back into
  // RemoveItem during this walk.
  for (int32_t i = 0; i < Count; ++i) {
    TMainMenuItem* Item = std::exchange(Items[size_t(i)], nullptr);
    Item->Owner = nullptr;
    ::Free(Item);
  }
  Items.clear();
  Count = 0;
  if (PopupEventId != 0) {
    if (Application)
      Application->RemoveHandler(PopupEventId, TEventListHandler::Of<&TMenuServices::PopupEventHandler>(this));
    PopupEventId = 0;
  }
  // The queue may still hold the request; without an owner it is ignored on delivery and does not
  // write back here.
  if (PendingPopup) {
    PendingPopup->Owner = nullptr;
    PendingPopup = nullptr;
  }
  TEventHandler::Dispose();
}
