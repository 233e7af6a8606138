// Menus without platform types.
//
// A TMenuDesc is a list of item records (caption, command, state, shortcut,
// optional submenu) that anyone can build, copy and hand to a form's menu
// services to be shown as a popup; choosing an item is reported to the
// description's subscribers as event 13 (data: the description). Event 0 is
// sent once when the description goes.
//
// TMenuServices is the abstract per-form service owning the form's
// main-menu items and showing popups. A popup never opens inside the input
// handler that asks for it: the request is posted to the application queue
// and shown on a later pass of the message loop. The platform installs the
// two factories below; without them a form has no menu services. UI thread
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/kvTypes.h"
#include "ui/forms/kvEvents.h"
#include "ui/forms/kvInputTypes.h"

class TMenuDesc;
class TMenuServices;
class TMainMenuItem;
class TControlStyles;

// Event ids of a description.
inline constexpr int32_t mdDisposing = 0;
inline constexpr int32_t mdItemChosen = 13;

struct TMenuItemDesc {
  String Caption;  // "-" makes a separator
  TByteString Data;  // UTF-8, carried unchanged
  int32_t Command = 0;
  bool Disabled = false;
  TShortCut ShortCut;
  uint8_t Flags = 0;  // bit 0 radio item, bit 1 check mark shown
  TMenuDesc* SubMenu = nullptr;  // owned by the record's description
};

class TMenuDesc : public TEvents {
  KV_CLASS(TMenuDesc)
  static constexpr int32_t kFirstCapacity = 16;

  explicit TMenuDesc(const String& AName);
  static Ref<TMenuDesc> Create(const String& AName) { return New<TMenuDesc>(AName); }

  // The vector's length is the capacity; Count records are in use.
  std::vector<TMenuItemDesc> Items;
  int32_t Count = 0;
  int32_t CurrentIndex = -1;
  String Name;
  int32_t DefaultIndex = -1;
  // Attached by the shell-menu factory; released at disposal.
  Ref<TRefObject> PlatformMenu;

  // Each answers the description, for chaining.
  TMenuDesc* AddItem(const String& Caption, const String& DataText, bool Enabled);
  TMenuDesc* AddCommand(const String& Caption, int32_t Command, bool Enabled);
  TMenuDesc* AddSeparator();
  void Clear();
  // A deep copy of Source's items (not its name, indexes or platform menu).
  void Assign(TMenuDesc* Source);
  // Subscribes Handler (when given) to event 13 with Tag; when Recursive,
  // on every submenu too.
  void AddItemHandler(TEventHandler* Handler, bool Recursive, int32_t Tag);
  // Reports the item at Index chosen: event 13 with CurrentIndex = Index.
  void SelectItem(int32_t Index);
  // The chosen item's command; -1 outside event 13.
  int32_t GetCurrentCommand() const;

 protected:
  void Dispose() override;

 private:
  TMenuItemDesc& Append();
};

using TMainMenuItemNotify = TMethod<void(TMainMenuItem*)>;

class TMainMenuItem : public TRefObject {
  KV_CLASS(TMainMenuItem)
  TMenuServices* Owner = nullptr;  // not counted; nil when not registered
  int32_t Index = 0;
  String Caption;
  TMenuDesc* SubMenu = nullptr;  // owned
  bool Disabled = false;
  bool Hidden = false;
  TMainMenuItemNotify OnClick;

  void SetCaption(const String& ACaption);
  // Takes the entry out of its owner's list (the owner's slot must hold
  // it); nothing when not registered.
  void Unregister();
  // Pushes caption and state to the platform.
  virtual void Update() = 0;
  // Pushes the submenu to the platform.
  virtual void UpdateSubMenu() = 0;

 protected:
  void Dispose() override;
};

// A popup request waiting in the application queue; the queue owns it.
class TPopupData : public TRefObject {
  KV_CLASS(TPopupData)
  TMenuServices* Owner = nullptr;  // cleared by either side when the other goes
  int32_t X = 0;
  int32_t Y = 0;
  TMenuDesc* Menu = nullptr;  // one reference while the request holds it

 protected:
  void Dispose() override;
};

using TMenuServicesNotify = TMethod<void(TMenuServices*)>;

class TMenuServices : public TEventHandler {
  KV_CLASS(TMenuServices)
  // The registered items (one reference each).
  std::vector<TMainMenuItem*> Items;
  int32_t Count = 0;
  int32_t PopupEventId = 0;
  TPopupData* PendingPopup = nullptr;  // not counted
  TMenuServicesNotify OnMainMenuResize;
  bool BarOption = false;

  // Adds an entry to the menu bar; Position is the platform's to use.
  virtual Ref<TMainMenuItem> AddMainMenuItem(int32_t Position, const String& Caption) = 0;
  // Shows Menu at the screen point and returns when it closed.
  virtual void ShowPopupMenu(int32_t X, int32_t Y, TMenuDesc* Menu) = 0;
  virtual void SetBarOption(bool Value) { BarOption = Value; }
  // Rebuilds the menu bar; nothing here.
  virtual void MainMenuChanged() {}
  virtual bool IsPopupPending() { return PendingPopup != nullptr; }

  void RemoveItem(int32_t AIndex);
  // Posts a request to show Menu later; nothing for nil or an empty Menu.
  // With TakeOwnership the request takes the caller's reference.
  void PopupMenu(int32_t X, int32_t Y, TMenuDesc* Menu, bool TakeOwnership);
  void PopupEventHandler(TObject* Sender, int32_t EventId, TObject* Data);

 protected:
  void Dispose() override;
};

// (WindowHandle, Styles): a form's menu services; nil means none.
using TAllocMenuServices = Ref<TMenuServices> (*)(void* WindowHandle, TControlStyles* Styles);
extern TAllocMenuServices AllocMenuServices;
// (FolderPath, FileNames, MaxCount): the shell's menu for files; nil here.
using TShellMenuDescFunc = Ref<TMenuDesc> (*)(const String& FolderPath, const std::vector<String>& FileNames,
                                             int32_t MaxCount);
extern TShellMenuDescFunc ShellMenuDescFunc;
