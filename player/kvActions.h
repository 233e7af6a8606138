// A small command framework: named actions with numeric indices, captions
// and keyboard shortcuts, grouped in action sets that run an execute and an
// update handler. A process-wide registry gives every action a unique id
// (Uid), so that a menu item can carry it and find its action when it is
// clicked. The main window makes one set with the three main-menu actions;
// no menu is built from it (BuildMainMenu answers nil), so those actions run
// only when a sender of menu clicks is attached to the set. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "ui/forms/kvEvents.h"
#include "ui/forms/kvInputTypes.h"
#include "ui/styles/kvMaps.h"

class TAction;
class TActionsSet;
class TFormServices;
class TMenuDesc;

using TActionNotify = TMethod<void(TActionsSet*, TAction*)>;

// Indices of a set lie in 0 to kMaxActionIndex.
inline constexpr int32_t kMaxActionIndex = 0x1FFFFF;
// The registry's length at its first registration.
inline constexpr int32_t kFirstRegistryLength = 64;
// A set's capacity at its first growth.
inline constexpr int32_t kFirstSetCapacity = 32;

class TAction : public TRefObject {
  KV_CLASS(TAction)
  // A new action entered in the registry under the next Uid.
  static Ref<TAction> Create();

  int32_t Uid = 0;  // the entry in the registry
  TAction* Next = nullptr;  // the next action of the same set (newest first)
  TActionsSet* Owner = nullptr;
  int32_t Index = 0;  // the action's number within its set
  TByteString Id;  // UTF-8; unique within its set
  std::vector<TShortCut> ShortCuts;
  String Caption;  // a caption or a translation reference ("MNU:About")
  bool IsChecked = false;
  bool Disabled = false;  // set by an update handler: execution fails
  bool Toggle = false;  // executing flips IsChecked
  int32_t SubIndex = 0;  // the clicked item among adjacent items of one command
  int32_t GroupSize = 0;  // 1 or more: clicks compute SubIndex

  // Keeps the pieces of Text (split at Separator) that parse as shortcuts;
  // a change tells the owner (TActionsSet::Changed).
  void SetShortCuts(const String& Text, char16_t Separator);
  // The owner's update handler, when set; True when not Disabled.
  bool Update();
  // A toggle action flips IsChecked when Update allows; any other calls the
  // owner's execute handler when Update allows. True when it did.
  bool Execute();

 protected:
  // Clears its registry entry when that still names it.
  void Dispose() override;
};

// Stores Text as the caption; nothing for nil.
void SetCaption(TAction* Action, const String& Text);

class TActionsSet : public TEventHandler {
  KV_CLASS(TActionsSet)
  // A set with its UnknownAction (index 0, "Unknown"); a Parent given keeps
  // the new set among its SubSets.
  static Ref<TActionsSet> Create(TActionsSet* Parent, const String& Name);

  // By Index; the vector's length is the capacity. Not counted.
  std::vector<TAction*> Actions;
  TObjMap IdIndex;  // Id to action (one reference each)
  TAction* First = nullptr;  // the chain of the set's actions, owned
  TAction* UnknownAction = nullptr;
  std::vector<Ref<TActionsSet>> SubSets;
  bool Valid = false;  // cleared when a shortcut changed
  String Name;
  TActionNotify OnExecute;
  TActionNotify OnUpdate;

  // A new action at Index (0 to kMaxActionIndex, free) with Id IdName
  // (unique when not empty) and, when not empty, Caption; assertions
  // otherwise.
  TAction* AddAction(int32_t Index, const String& IdName, const String& Caption);
  void SetEvents(const TActionNotify& AOnExecute, const TActionNotify& AOnUpdate);
  // A menu description's click (event 13) on an item whose command is an
  // action's Uid executes that action.
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  // A menu built from the set must be rebuilt.
  void Changed() { Valid = false; }

 protected:
  void Dispose() override;
};

// The action registered under Uid; nil when Uid (unsigned) is not below
// the used count, or for a freed action.
TAction* GetActionByUid(int32_t Uid);
// The registry's length and used count.
int32_t ActionRegistryLength();
int32_t ActionRegistryCount();

// The main-menu action indices.
inline constexpr int32_t kMainMenuApp = 1000;
inline constexpr int32_t kMainMenuAbout = 1001;
inline constexpr int32_t kMainMenuQuit = 1002;

// The set "Actions" with the program entry, About and Quit (Ctrl+Q).
Ref<TActionsSet> CreateMainMenuActions();
// No menu is built in this program: nil.
TMenuDesc* BuildMainMenu(TActionsSet* Actions, TFormServices* FormServices);

// Unit shut-down: empties the registry.
void DoneActions();
