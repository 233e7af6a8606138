/*
 * Turns a menu click into a call of an action set's handlers. HandleEvent takes the Uid from the
 * clicked item, finds the action in the process-wide registry and runs Execute, which asks the
 * owner's update handler before it flips the check mark or calls the execute handler. A set owns
 * its actions through the chain that starts at First, while the registry and the Actions vector
 * hold plain pointers. Disposal therefore clears up behind itself: an action empties its registry
 * slot, and a set cuts the Owner link of each action it lets go.
 */
#include "player/kvActions.h"

#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvUTF8.h"
#include "ui/platform/kvMenuServices.h"

// ---------------------------------------------------------------------------
// The registry: every action by Uid; Count entries are used.

namespace {

struct TActionRegistry {
  std::vector<TAction*> Entries;  // not counted
  int32_t Count = 0;
};

TActionRegistry& Registry() {
  static TActionRegistry R;
  return R;
}

int32_t Register(TAction* Action) {
  TActionRegistry& R = Registry();
  if (R.Entries.empty()) {
    R.Entries.resize(size_t(kFirstRegistryLength));
  } else if (size_t(R.Count) >= R.Entries.size()) {
    KvAssert(size_t(R.Count) < R.Entries.size() * 2);
    R.Entries.resize(R.Entries.size() * 2);
  }
  // Uids count up and a freed action's slot is not used again, so an old Uid finds nil rather than
  // a newer action, until DoneActions restarts the count.
  const int32_t Uid = R.Count++;
  R.Entries[size_t(Uid)] = Action;
  return Uid;
}

}  // namespace

TAction* GetActionByUid(int32_t Uid) {
  const TActionRegistry& R = Registry();
  // As unsigned, a negative Uid is huge (-1 becomes 4294967295), so one comparison rejects both
  // ends.
  if (uint32_t(Uid) >= uint32_t(R.Count)) return nullptr;
  return R.Entries[size_t(Uid)];
}

int32_t ActionRegistryLength() { return int32_t(Registry().Entries.size()); }
int32_t ActionRegistryCount() { return Registry().Count; }

void DoneActions() {
  TActionRegistry& R = Registry();
  R.Entries.clear();
  R.Count = 0;
}

// ---------------------------------------------------------------------------
// TAction

Ref<TAction> TAction::Create() {
  Ref<TAction> A = New<TAction>();
  A->Uid = Register(A.Get());
  return A;
}

void TAction::Dispose() {
  TActionRegistry& R = Registry();
  // After DoneActions the count is 0, or the Uid may belong to a newer action; the range check and
  // the comparison with this leave such entries alone.
  if (uint32_t(Uid) < uint32_t(R.Count) && R.Entries[size_t(Uid)] == this) R.Entries[size_t(Uid)] = nullptr;
  TRefObject::Dispose();
}

void TAction::SetShortCuts(const String& Text, char16_t Separator) {
  std::vector<TShortCut> Parsed;
  size_t From = 0;
  for (;;) {
    const size_t At = Text.find(Separator, From);
    TShortCut S;
    if (ParseShortCutText(Text.substr(From, At == String::npos ? String::npos : At - From), S)) Parsed.push_back(S);
    if (At == String::npos) break;
    From = At + 1;
  }
  bool IsChanged = Parsed.size() != ShortCuts.size();
  if (IsChanged) ShortCuts.resize(Parsed.size());
  for (size_t i = 0; i < Parsed.size(); ++i)
    if (!(ShortCuts[i] == Parsed[i])) {
      ShortCuts[i] = Parsed[i];
      IsChanged = true;
    }
  if (IsChanged && Owner) Owner->Changed();
}

void SetCaption(TAction* Action, const String& Text) {
  if (Action) Action->Caption = Text;
}

bool TAction::Update() {
  if (Owner && Owner->OnUpdate) Owner->OnUpdate(Owner, this);
  return !Disabled;
}

bool TAction::Execute() {
  Ref<TAction> Keep(this);  // a handler may free the set
  if (Toggle) {
    const bool Allowed = Update();
    if (Allowed) IsChecked = !IsChecked;
    return Allowed;
  }
  // Update comes first because its handler may free the set, which clears Owner; an Owner tested
  // before that call could be gone by the next line.
  if (!Update() || !Owner || !Owner->OnExecute) return false;
  Owner->OnExecute(Owner, this);
  return true;
}

// ---------------------------------------------------------------------------
// TActionsSet

Ref<TActionsSet> TActionsSet::Create(TActionsSet* Parent, const String& Name) {
  Ref<TActionsSet> S = New<TActionsSet>();
  S->Name = Name;
  S->UnknownAction = S->AddAction(0, u"Unknown", String());
  if (Parent) Parent->SubSets.push_back(S);
  return S;
}

TAction* TActionsSet::AddAction(int32_t Index, const String& IdName, const String& Caption) {
  // 1. The index and the capacity.
  if (Index < 0 || Index > kMaxActionIndex) KvAssertFail(u"Action Index is Out of Range");
  if (size_t(Index) >= Actions.size()) {
    // Doubling from 32, index 1000 gives 1024 slots, so 1001 and 1002 then fit without growth.
    size_t Capacity = Actions.empty() ? size_t(kFirstSetCapacity) : Actions.size();
    while (Capacity <= size_t(Index)) Capacity *= 2;
    Actions.resize(Capacity, nullptr);
  }
  // 2. One action per index.
  if (Actions[size_t(Index)]) KvAssertFail(u"Duplicate Action Index");
  // 3. The action joins the set's chain.
  Ref<TAction> Made = TAction::Create();
  TAction* A = Made.Detach();
  A->Next = First;
  First = A;
  A->Owner = this;
  A->Index = Index;
  std::string Utf8;
  WideToUtf8(Utf8, IdName);
  A->Id = TByteString(Utf8);
  Actions[size_t(Index)] = A;
  // 4. One action per Id.
  if (!IdName.empty()) {
    if (IdIndex.IndexOf(A->Id, false) != 0) KvAssertFail(u"Duplicate Action ID");
    ::AddRef(A);
    IdIndex.Add(A->Id, A);
  }
  // 5. The caption.
  if (!Caption.empty()) SetCaption(A, Caption);
  return A;
}

void TActionsSet::SetEvents(const TActionNotify& AOnExecute, const TActionNotify& AOnUpdate) {
  OnExecute = AOnExecute;
  OnUpdate = AOnUpdate;
}

void TActionsSet::HandleEvent(TObject* Sender, int32_t Tag, void* /*Data*/) {
  if (Tag != mdItemChosen) return;
  TMenuDesc* Menu = dynamic_cast<TMenuDesc*>(Sender);
  if (!Menu) return;
  const int32_t Uid = Menu->GetCurrentCommand();
  TAction* A = GetActionByUid(Uid);
  if (!A) return;
  A->SubIndex = 0;
  if (A->GroupSize >= 1) {
    int32_t FirstOfGroup = Menu->CurrentIndex;
    while (FirstOfGroup > 0 && Menu->Items[size_t(FirstOfGroup - 1)].Command == Uid) --FirstOfGroup;
    // With commands 7, 9, 9, 9 and a click on index 3, the walk back stops at 1 and SubIndex is 2.
    A->SubIndex = Menu->CurrentIndex - FirstOfGroup;
  }
  A->Execute();
}

void TActionsSet::Dispose() {
  // The chain still holds a reference on each action here, so emptying the map frees none of them
  // before the walk below.
  IdIndex.Clear();
  Actions.clear();
  SubSets.clear();
  UnknownAction = nullptr;
  TAction* A = std::exchange(First, nullptr);
  while (A) {
    // Next is taken before Free, which may destroy the action. One still held elsewhere lives on
    // without an owner, and its Execute then fails unless it is a toggle.
    TAction* After = std::exchange(A->Next, nullptr);
    A->Owner = nullptr;
    Free(A);
    A = After;
  }
  TEventHandler::Dispose();
}

// ---------------------------------------------------------------------------
// The main-menu actions

Ref<TActionsSet> CreateMainMenuActions() {
  // No handlers are set here: until SetEvents gives an execute handler, choosing one of these
  // actions just makes Execute return false.
  Ref<TActionsSet> S = TActionsSet::Create(nullptr, u"Actions");
  S->AddAction(kMainMenuApp, u"constMainMenuApp", u"MNU:GlmAVPlayer");
  S->AddAction(kMainMenuAbout, u"constMainMenuAbout", u"MNU:About");
  S->AddAction(kMainMenuQuit, u"constMainMenuQuit", u"MNU:Quit")->SetShortCuts(u"Ctrl+Q", u',');
  return S;
}

TMenuDesc* BuildMainMenu(TActionsSet* /*Actions*/, TFormServices* /*FormServices*/) { return nullptr; }
