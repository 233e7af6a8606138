/*
 * Runs forms as pairs of a TKvForm, which holds the state and the events, and a TFormController,
 * which does the platform work. A setter asks the controller first; if that answers false, the
 * form records the change itself through DoUpdate, which applies the records and then notifies
 * subscribers. Controllers report back along the same path through UpdateForm, NotifyForm and
 * PaintForm. The last part translates Windows mouse, wheel and key messages into handler calls.
 * The list of forms, the default colour, the factory, the wheel remainder and the cached code page
 * are shared by the whole program.
 */
#include "ui/forms/kvForms.h"

#include "foundation/app/winApplication.h"
#include "foundation/lists/kvLists.h"
#include "foundation/runtime/kxExceptions.h"
#include "platform/input/osInput.h"
#include "platform/kernel/text/osCodePage.h"
#include "platform/kernel/text/osLocale.h"
#include "ui/forms/winForms.h"

namespace {

TFColor gDefaultColor{255, 255, 255};
bool gDefaultColorSet = false;
TFormControllerFactory gFactory = nullptr;
// Head of the chain through TKvForm::Next, newest form first. It holds no reference; Dispose takes
// a form out.
TKvForm* gFirstForm = nullptr;
int32_t gFormCount = 0;

}  // namespace

bool GetDefaultFormColor(TFColor& Color) {
  if (gDefaultColorSet) {
    Color = gDefaultColor;
    return true;
  }
  // Color is written in this case too, so a caller may ignore the answer and use white.
  Color = TFColor{255, 255, 255};
  return false;
}

void SetDefaultFormColor(TFColor Color) {
  gDefaultColor = Color;
  gDefaultColorSet = true;
}

void RegisterFormControllerFactory(TFormControllerFactory Factory) {
  // One factory may be registered for the program; only RestoreFormUnitState replaces it without
  // this check.
  KvAssert(gFactory == nullptr);
  gFactory = Factory;
}

TFormControllerFactory RegisteredFormControllerFactory() { return gFactory; }

TKvForm* FirstForm() { return gFirstForm; }

TKvForm* NextForm(TKvForm* Form) { return Form ? Form->Next : nullptr; }

int32_t FormCount() { return gFormCount; }

TKvForm* FindFormByHandle(os::HWND Handle) {
  for (TKvForm* f = gFirstForm; f; f = f->Next) {
    // Asking a window controller for its handle would make the window.
    auto* win = dynamic_cast<TCustomWinFormController*>(f->Controller);
    // A controller of another kind makes the cast give null and is asked for its handle directly.
    if (win && !win->HandleAllocated()) continue;
    if (f->Controller && f->Controller->GetHandle() == Handle) return f;
  }
  return nullptr;
}

// Covers the factory and the default colour only; the form list and its count are not part of the
// state.
TFormUnitState SaveFormUnitState() { return TFormUnitState{gFactory, gDefaultColor, gDefaultColorSet}; }

void RestoreFormUnitState(const TFormUnitState& State) {
  gFactory = State.Factory;
  gDefaultColor = State.DefaultColor;
  gDefaultColorSet = State.DefaultColorSet;
}

// ---------------------------------------------------------------------------
// TKvForm

Ref<TKvForm> TKvForm::Create(TFormControllerFactory Factory) {
  Ref<TKvForm> form = New<TKvForm>();
  form->Setup(Factory);
  return form;
}

// The factory must leave Controller set, as TFormController::Setup does. Without a Factory
// argument the registered one is used, so one of the two must exist.
void TKvForm::Setup(TFormControllerFactory Factory) {
  Attached = New<TList>().Detach();
  // Events has to exist before the factory runs, because a controller's notifications go through
  // it.
  Events = New<TEvents>(this, 16).Detach();
  if (Factory) {
    Factory(this);
  } else {
    KvAssert(gFactory != nullptr);
    gFactory(this);
  }
  KvAssert(Controller != nullptr);
  // This needs the controller, so it can only follow the factory call.
  BackgroundColor = Controller->GetBackgroundColor();
  WindowState = 0;
  BorderStyle = 1;
  StayOnTop = false;
  Cursor = 0;
  BorderIcons = 7;
  AdjustData = New<TAdjustBoundsData>().Detach();
  // Linking comes last, so a form whose setup throws is not in the list. FLinked tells Dispose
  // whether there is anything to undo.
  Next = gFirstForm;
  gFirstForm = this;
  ++gFormCount;
  FLinked = true;
}

// The form leaves the list first, so feDisposing handlers that walk the list do not meet it. They
// still find the controller and the attached items, which are freed afterwards, and Events
// outlives both.
void TKvForm::Dispose() {
  if (FLinked) {
    // Walking the addresses of the links lets the head and a later form be unlinked by the same
    // assignment.
    for (TKvForm** link = &gFirstForm; *link; link = &(*link)->Next)
      if (*link == this) {
        *link = Next;
        break;
      }
    Next = nullptr;
    --gFormCount;
    FLinked = false;
  }
  if (Events && Events->Owner) Events->Notify(feDisposing, nullptr);
  if (Attached) {
    Attached->FreeItems();
    FreeAndNil(Attached);
  }
  FreeAndNil(Controller);
  FreeAndNil(Events);
  FreeAndNil(KeyData);
  FreeAndNil(MouseData);
  FreeAndNil(WheelData);
  FreeAndNil(AdjustData);
  TRefObject::Dispose();
}

namespace {

// A one-field update of the given kind.
template <class T, class V>
TFormUpdate UpdateOf(uint8_t Kind, T TFormUpdate::*Field, V Value) {
  TFormUpdate u;
  u.Kind = Kind;
  u.*Field = T(Value);
  return u;
}

}  // namespace

void TKvForm::RecordOne(TFormUpdate& U) { DoUpdate(&U, 1); }

void TKvForm::SetCaption(const String& Text) {
  // True from the controller means that nothing is recorded here; the other setters with this test
  // follow the same rule.
  if (Controller->SetCaption(Text)) return;
  TFormUpdate u = UpdateOf(fuCaption, &TFormUpdate::Caption, Text);
  RecordOne(u);
}

void TKvForm::SetCursor(int32_t ACursor) {
  if (Controller->SetCursor(ACursor)) return;
  TFormUpdate u = UpdateOf(fuCursor, &TFormUpdate::Cursor, ACursor);
  RecordOne(u);
}

void TKvForm::SetVisible(bool Flag) {
  // An ordinary show or hide ends the no-activate state; ShowNoActivate sets the flag again after
  // its own call.
  ShownNoActivate = false;
  if (Controller->SetVisible(Flag)) return;
  TFormUpdate u = UpdateOf(fuVisible, &TFormUpdate::Visible, Flag);
  RecordOne(u);
}

void TKvForm::SetTaskbarFlag(bool Flag) {
  if (Controller->SetTaskbarFlag(Flag)) return;
  TFormUpdate u = UpdateOf(fuTaskbar, &TFormUpdate::InTaskbar, Flag);
  RecordOne(u);
}

void TKvForm::SetStayOnTop(bool Flag) {
  if (Controller->SetStayOnTop(Flag)) return;
  TFormUpdate u = UpdateOf(fuStayOnTop, &TFormUpdate::StayOnTop, Flag);
  RecordOne(u);
}

void TKvForm::SetWindowState(uint8_t State) {
  if (Controller->SetWindowState(State)) return;
  TFormUpdate u = UpdateOf(fuWindowState, &TFormUpdate::WindowState, State);
  RecordOne(u);
}

void TKvForm::SetBorderStyle(uint8_t Style) {
  if (Controller->SetBorderStyle(Style)) return;
  TFormUpdate u = UpdateOf(fuBorderStyle, &TFormUpdate::BorderStyle, Style);
  RecordOne(u);
}

void TKvForm::SetBorderIcons(uint8_t Icons) {
  if (Controller->SetBorderIcons(Icons)) return;
  TFormUpdate u = UpdateOf(fuBorderIcons, &TFormUpdate::BorderIcons, Icons);
  RecordOne(u);
}

void TKvForm::SetBounds(const TRect& R) {
  if (Controller->SetBounds(R)) return;
  // R is constant, so feAdjustBounds handlers work on a copy. Adjusted bounds of 10, 20, 110, 70
  // are recorded as size 100 by 50 and position 10, 20.
  TRect r = R;
  AdjustBounds(r);
  TFormUpdate u[2];
  u[0].Kind = fuSize;
  u[0].Width = r.Right - r.Left;
  u[0].Height = r.Bottom - r.Top;
  u[1].Kind = fuPosition;
  u[1].Left = r.Left;
  u[1].Top = r.Top;
  DoUpdate(u, 2);
}

bool TKvForm::GetFullScreen() { return Controller->GetFullScreen(); }
void TKvForm::SetFullScreen(bool Flag) { Controller->SetFullScreen(Flag); }
bool TKvForm::IsActive() { return Controller->IsActive(); }
bool TKvForm::HasMouseCapture() { return Controller->HasMouseCapture(); }
void TKvForm::GetClientRect(TRect& R) { Controller->GetClientRect(R); }

TPoint TKvForm::GetClientSize() {
  TRect r;
  Controller->GetClientRect(r);
  return TPoint{r.Right - r.Left, r.Bottom - r.Top};
}

void TKvForm::Activate() { Controller->Activate(); }
void TKvForm::ClientToScreen(TPoint& P) { Controller->ClientToScreen(P); }
void TKvForm::ScreenToClient(TPoint& P) { Controller->ScreenToClient(P); }
bool TKvForm::ContainsScreenPoint(int32_t X, int32_t Y) { return Controller->ContainsScreenPoint(TPoint{X, Y}); }

void TKvForm::Close() {
  // While a modal child is open the request is dropped.
  if (Controller->ModalChild == nullptr) Controller->Close();
}

// Stores one record and answers whether anything changed. A repeated value gives false, and
// DoUpdate then sends no event for it.
bool TKvForm::Apply(const TFormUpdate& U) {
  switch (U.Kind) {
    case fuActivated:
      if (Active) return false;
      // Only a form without a modal child becomes active.
      if (Controller == nullptr || Controller->ModalChild == nullptr) {
        Active = true;
        return true;
      }
      // The modal child takes the activation; this form stays inactive.
      Controller->ModalChild->Activate();
      Controller->ModalChild->FlashTaskbar();
      return false;
    case fuDeactivated:
      if (!Active) return false;
      Active = false;
      return true;
    case fuCaption:
      if (Caption == U.Caption) return false;
      Caption = U.Caption;
      return true;
    case fuCursor:
      if (Cursor == U.Cursor) return false;
      Cursor = U.Cursor;
      return true;
    case fuVisible:
      if (Visible == (U.Visible != 0)) return false;
      Visible = U.Visible != 0;
      return true;
    case fuPosition:
      if (Left == U.Left && Top == U.Top) return false;
      // The far edges are moved while Left and Top still hold the old values, which keeps the
      // size: 10 to 110 moved to 30 becomes 30 to 130.
      Right = U.Left + (Right - Left);
      Bottom = U.Top + (Bottom - Top);
      Left = U.Left;
      Top = U.Top;
      return true;
    case fuSize:
      if (Right - Left == U.Width && Bottom - Top == U.Height) return false;
      // The top-left corner stays, and the far edges follow from it.
      Right = Left + U.Width;
      Bottom = Top + U.Height;
      return true;
    case fuTaskbar:
      if (InTaskbar == (U.InTaskbar != 0)) return false;
      InTaskbar = U.InTaskbar != 0;
      return true;
    case fuStayOnTop:
      if (StayOnTop == (U.StayOnTop != 0)) return false;
      StayOnTop = U.StayOnTop != 0;
      return true;
    case fuWindowState:
      if (WindowState == U.WindowState) return false;
      WindowState = U.WindowState;
      return true;
    case fuBorderStyle:
      if (BorderStyle == U.BorderStyle) return false;
      BorderStyle = U.BorderStyle;
      return true;
    case fuBorderIcons:
      if (BorderIcons == U.BorderIcons) return false;
      BorderIcons = U.BorderIcons;
      return true;
    default:
      KvAssertFail(u"Invalid form update kind");
      return false;
  }
}

void TKvForm::DoUpdate(const TFormUpdate* Updates, int32_t Count) {
  KvAssert(Count >= 1);
  for (int32_t i = 0; i < Count; ++i)
    KvAssert(Updates[i].Kind <= fuBorderIcons && Updates[i].Kind != fuCaptureChanged);
  // Every record is applied before anyone hears of one.
  std::vector<bool> changed(size_t(Count), false);
  // Records are applied from last to first, so of two with the same kind the one with the lower
  // index prevails. The events then go out in ascending order.
  for (int32_t i = Count - 1; i >= 0; --i) changed[size_t(i)] = Apply(Updates[i]);
  for (int32_t i = 0; i < Count; ++i)
    if (changed[size_t(i)]) DoChanged(Updates[i].Kind);
}

bool TKvForm::DoMouseWheel(uint8_t Shift, int32_t X, int32_t Y, int32_t Steps) {
  TWheelDelta wheel = MakeWheelDelta(Steps, 0, nullptr);
  return MouseWheel(Shift, X, Y, wheel);
}

os::HWND TKvForm::ControllerWindow() {
  // A controller of another kind, or none, makes the cast give null, and the answer is then null.
  auto* win = dynamic_cast<TWinFormController*>(Controller);
  return win ? win->GetHandle() : nullptr;
}

void TKvForm::Paint(const TRect&) {}

void TKvForm::DoChanged(uint8_t Kind) {
  // Event ids lie one above update kinds, so kind 0 is sent as event 1. Resized runs after the
  // size handlers have been called.
  Events->Notify(int32_t(Kind) + 1, nullptr);
  if (Kind == fuSize) Resized();
}

void TKvForm::AdjustBounds(TRect& R) {
  // Handlers change the rectangle in place in the shared record, and the result is copied back.
  // The record is reused, so its content lasts only until the next call.
  AdjustData->Rect = R;
  Events->Notify(feAdjustBounds, AdjustData);
  R = AdjustData->Rect;
}

// The default answer to a close request is to hide the form; an override may write another action.
void TKvForm::CloseQuery(int32_t& Action) { Action = caHide; }

void TKvForm::Resized() {}

uint16_t TKvForm::KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind) {
  // The record is made at the first key and then reused until Dispose.
  if (KeyData == nullptr) KeyData = New<TKeybordData>().Detach();
  KeyData->Shift = Shift;
  KeyData->Key = Key;
  KeyData->Kind = Kind;
  Events->Notify(feKey, KeyData);
  // Handlers may replace the key, and the result reaches the caller both ways. DeliverKey takes a
  // key of 0 as consumed.
  Key = KeyData->Key;
  return Key;
}

void TKvForm::MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) {
  if (MouseData == nullptr) MouseData = New<TMouseData>().Detach();
  MouseData->ShiftButtons = Shift;
  MouseData->Pos = TPoint{X, Y};
  MouseData->Button = Button;
  MouseData->Kind = Action;
  // Nothing is read back from the record, so handlers cannot alter the event for the caller.
  Events->Notify(feMouse, MouseData);
}

bool TKvForm::MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelDelta& Wheel) {
  if (WheelData == nullptr) WheelData = New<TMouseWheelData>().Detach();
  WheelData->Shift = Shift;
  WheelData->X = X;
  WheelData->Y = Y;
  // Handlers see a copy of the wheel record. Only the Claimer they leave in it is carried over to
  // the caller's record, through ClaimWheel.
  WheelData->Wheel = Wheel;
  Events->Notify(feWheel, WheelData);
  return ClaimWheel(Wheel, WheelData->Wheel.Claimer);
}

void TKvForm::ShowModal(TKvForm* Owner) {
  // A form that is already shown is left as it is; no modal loop starts for it.
  if (Visible) return;
  ShownNoActivate = false;
  Controller->ShowModal(Owner ? Owner->Controller : nullptr);
}

void TKvForm::ShowNoActivate(TKvForm* Owner) {
  if (Visible) return;
  Controller->ShowNoActivate(Owner ? Owner->Controller : nullptr);
  // Set after the call, because TFormController::ShowNoActivate goes through SetVisible, which
  // clears the flag.
  ShownNoActivate = true;
}

// ---------------------------------------------------------------------------
// TFormController

void TFormController::Setup() {
  KvAssert(Form != nullptr);
  ::AddRef(this);
  // The reference just taken belongs to this field, and TKvForm::Dispose gives it up.
  Form->Controller = this;
  TRect r;
  GetDefaultBounds(r);
  // The bounds are stored directly rather than through DoUpdate, so no size or position event is
  // sent during setup.
  Form->Left = r.Left;
  Form->Top = r.Top;
  Form->Right = r.Right;
  Form->Bottom = r.Bottom;
}

bool TFormController::ContainsScreenPoint(TPoint P) {
  ScreenToClient(P);
  TRect r;
  GetClientRect(r);
  // The right and bottom edges lie outside: a client width of 100 accepts X from 0 to 99.
  return P.X >= 0 && P.X < r.Right - r.Left && P.Y >= 0 && P.Y < r.Bottom - r.Top;
}

bool TFormController::IsActive() { return Form->Active; }

TFColorA TFormController::GetBackgroundColor() {
  TFColor c;
  if (GetDefaultFormColor(c)) return TFColorA{c.B, c.G, c.R, 255};
  return TFColorA{255, 255, 255, 255};
}

void TFormController::ShowModal(TFormController* Owner) {
  if (Owner) {
    // An owner has one modal child at a time; a second request returns without showing its form.
    if (Owner->ModalChild) return;
    // From here on the owner's Close is ignored, GetCloseAction answers caNone and an activation
    // is passed on to this form.
    Owner->ModalChild = this;
  }
  // The form and this controller stay alive while the loop runs, whatever
  // its handlers do with them.
  Ref<TKvForm> keepForm(Form);
  Ref<TFormController> keepSelf(this);
  Ref<TFormController> keepOwner(Owner);
  // Runs on each way out, exceptions included. It is declared after the references above and so
  // destroyed before them, while the owner is still held.
  struct Finally {
    TFormController* Owner;
    ~Finally() {
      if (Owner) {
        // Cleared before the owner is activated, or Apply would pass the activation back to the
        // child.
        Owner->ModalChild = nullptr;
        if (Owner->Form) Owner->Form->Activate();
      }
    }
  } restore{Owner};
  Form->SetVisible(true);
  // The loop rests until input, a post or a timer arrives, as the main loop
  // does; the bound only rechecks the form now and then.
  constexpr uint32_t kModalRecheckMs = 250;
  while (Form->Visible) {
    if (Application == nullptr || Application->Terminated()) break;
    Application->ProcessMessages();
    // Checked again after the messages, so that a form hidden by one of them does not wait another
    // 250 ms before the loop ends.
    if (!Form->Visible || Application->Terminated()) break;
    Application->WaitMessages(kModalRecheckMs);
  }
}

void TFormController::ShowNoActivate(TFormController*) { Form->SetVisible(true); }

void TFormController::FormEvent(TObject* Sender, int32_t Kind, void* Data) {
  if (Kind == 0) DoFormEvent(Sender, Kind, Data);
  // The handler that was installed before this one gets every kind of event, including the one
  // handled above.
  if (PreviousInputHandler) PreviousInputHandler(Sender, Kind, Data);
}

void TFormController::SetInputClient(TTextInputClient* Client) {
  if (Client == InputClient) return;
  if (InputClient) {
    TInputClientHandler handedBack;
    // The old client gets its former handler back before the new one is hooked. The handler handed
    // out must be this controller's own; otherwise someone else hooked in later and would be cut
    // off.
    ExchangeInputHandler(handedBack, InputClient, PreviousInputHandler);
    KvAssertMsg(handedBack == FormEventMethod(), u"Invalid InputClient handler");
  }
  InputClient = Client;
  if (Client)
    ExchangeInputHandler(PreviousInputHandler, Client, FormEventMethod());
  else
    PreviousInputHandler = nullptr;
}

void TFormController::NotifyForm(uint8_t Kind) { Form->DoChanged(Kind); }

void TFormController::PaintForm(const TRect& R) { Form->Paint(R); }

void TFormController::UpdateForm(const TFormUpdate* Updates, int32_t Count) { Form->DoUpdate(Updates, Count); }

int32_t TFormController::GetCloseAction() {
  // An open modal child blocks closing, and the form is not even asked.
  if (ModalChild) return caNone;
  int32_t action = caNone;
  Form->CloseQuery(action);
  return action;
}

// ---------------------------------------------------------------------------
// Windows message translation

namespace {

// Wheel movement too small for a whole step, carried over to the next message. Windows share this
// one value.
int32_t gWheelRemainder = 0;
int32_t gLayoutId = -1;  // the layout whose code page is cached
uint32_t gLayoutCodePage = 0;

constexpr int32_t kWheelDelta = 120;

// The 16-bit halves are sign-extended, because coordinates can be negative: 0xFFF6 is -10.
inline int32_t LowSigned(os::LPARAM L) { return int16_t(uint16_t(uint64_t(L) & 0xFFFF)); }
inline int32_t HighSigned(os::LPARAM L) { return int16_t(uint16_t((uint64_t(L) >> 16) & 0xFFFF)); }
inline uint16_t LowWord(uint64_t V) { return uint16_t(V & 0xFFFF); }
inline uint16_t HighWord(uint64_t V) { return uint16_t((V >> 16) & 0xFFFF); }

// Keypad keys: VK_NUMPAD0..9, and the keys the keypad sends with Num Lock
// off (Insert 0, End 1, Down 2, Page Down 3, Left 4, Clear 5, Right 6,
// Home 7, Up 8, Page Up 9).
constexpr uint16_t kVkNumpad0 = 0x60;
constexpr uint16_t kNavigationDigits[10] = {0x2D, 0x23, 0x28, 0x22, 0x25, 0x0C, 0x27, 0x24, 0x26, 0x21};

// Delivers one key and records its kind and whether it was consumed;
// answers the Shift byte it was delivered with.
uint8_t DeliverKey(const TMessage& Message, TKeyMessageHandler Handler, TFormKeyState& KeyState, uint16_t Key,
                   uint8_t Kind) {
  // Handler may change Key, here a local copy, so the test for 0 below sees what the handler left.
  // A key that arrives as 0 also counts as consumed unless it is replaced.
  const uint8_t shift = KeyShiftOf(uint32_t(uint64_t(Message.LParam)));
  Handler(shift, Key, Kind);
  KeyState.LastKind = Kind;
  KeyState.Consumed = Key == 0;
  return shift;
}

}  // namespace

uint32_t WheelRollMsg = 0;

// Until this has run WheelRollMsg is 0, and TranslateWheelMessage then accepts WM_MOUSEWHEEL only.
void RegisterWheelRollMessage() { WheelRollMsg = WndAPI->RegisterWindowMessage(u"MSWHEEL_ROLLMSG"); }

int32_t WheelRemainder() { return gWheelRemainder; }

void ResetWheelRemainder() { gWheelRemainder = 0; }

bool TranslateMouseMessage(os::HWND, const TMessage& Message, TMouseMessageHandler Handler) {
  int32_t button = mbNone;
  uint8_t action = maMove;
  switch (Message.Msg) {
    case os::WM_MOUSEMOVE: break;
    case os::WM_LBUTTONDOWN: button = mbLeft, action = maDown; break;
    case os::WM_LBUTTONUP: button = mbLeft, action = maUp; break;
    case os::WM_LBUTTONDBLCLK: button = mbLeft, action = maDoubleClick; break;
    case os::WM_RBUTTONDOWN: button = mbRight, action = maDown; break;
    case os::WM_RBUTTONUP: button = mbRight, action = maUp; break;
    case os::WM_RBUTTONDBLCLK: button = mbRight, action = maDoubleClick; break;
    case os::WM_MBUTTONDOWN: button = mbMiddle, action = maDown; break;
    case os::WM_MBUTTONUP: button = mbMiddle, action = maUp; break;
    case os::WM_MBUTTONDBLCLK: button = mbMiddle, action = maDoubleClick; break;
    // False tells the caller that the message is not a mouse message known here; Handler has not
    // been called.
    default: return false;
  }
  const uint8_t shift = MouseShiftOf(LowWord(uint64_t(Message.WParam)));
  const int32_t x = LowSigned(Message.LParam), y = HighSigned(Message.LParam);
  // A double click is heard as a press first.
  if (action == maDoubleClick) Handler(shift, x, y, button, maDown);
  Handler(shift, x, y, button, action);
  return true;
}

bool TranslateWheelMessage(os::HWND Window, const TMessage& Message, TWheelMessageHandler Handler) {
  if (Message.Msg != os::WM_MOUSEWHEEL && (WheelRollMsg == 0 || Message.Msg != WheelRollMsg)) return false;
  os::POINT p{LowSigned(Message.LParam), HighSigned(Message.LParam)};
  // Wheel messages carry screen coordinates, unlike the button and move messages, so they are
  // converted for the handler.
  os::ScreenToClient(Window, &p);
  // WM_MOUSEWHEEL has a signed distance in the high word of WParam; the registered message uses
  // the low 32 bits.
  const int64_t delta = Message.Msg == os::WM_MOUSEWHEEL ? int64_t(int16_t(HighWord(uint64_t(Message.WParam))))
                                                          : int64_t(int32_t(uint32_t(uint64_t(Message.WParam))));
  const int64_t total = int64_t(gWheelRemainder) + delta;
  // Less than one step in either direction is only stored. The message still counts as handled,
  // though Handler is not called.
  if (total > -kWheelDelta && total < kWheelDelta) {
    gWheelRemainder = int32_t(total);
    return true;
  }
  // A remainder of 50 and a distance of 100 make 150: one step, with 30 kept. Division rounds
  // towards zero, so -130 gives -1 step and keeps -10.
  const int64_t steps = total / kWheelDelta;
  gWheelRemainder = int32_t(total - steps * kWheelDelta);
  Handler(MouseShiftOf(LowWord(uint64_t(Message.WParam))), p.x, p.y, int32_t(steps));
  return true;
}

int32_t NumpadDigitOf(uint16_t Key) {
  if (Key >= kVkNumpad0 && Key <= kVkNumpad0 + 9) return Key - kVkNumpad0;
  // Navigation keys stand for digits only while Num Lock is off; the low bit of GetKeyState is its
  // toggle state. Home, 0x24, is at index 7 and gives 7.
  if ((os::GetKeyState(os::VK_NUMLOCK) & 1) == 0)
    for (int32_t d = 0; d < 10; ++d)
      if (kNavigationDigits[d] == Key) return d;
  return -1;
}

bool IsAltReleaseChar(os::LPARAM LParam) {
  const uint64_t l = uint64_t(LParam);
  // Bits 16 to 23 hold the scan code, and 56 is the Alt key. Bit 31 is set when a key is being
  // released.
  return ((l >> 16) & 0xFF) == 56 && (l & 0x80000000u) != 0;
}

// Gives the character for a number typed with Alt held. Mode 2, a leading zero, uses the code page
// of the keyboard layout; other modes use the OEM page. The answer is 0 for codes outside 1 to 255
// and for a failed conversion.
char16_t AltCodeToChar(int32_t Code, int32_t Mode) {
  if (Code < 1 || Code > 255) return 0;
  const char byte = char(uint8_t(Code));
  os::WCHAR ch = 0;
  // Codes 1 to 32 are the graphic symbols of page 437 whatever the mode.
  const uint32_t page = Code <= 32 ? 437 : Mode == 2 ? KeyboardCodePage() : os::GetOEMCP();
  if (os::MultiByteToWideChar(page, os::MB_USEGLYPHCHARS, &byte, 1, &ch, 1) != 1) return 0;
  return ch;
}

uint32_t CodePageOfLocale(uint32_t Locale) {
  os::WCHAR buffer[16] = {};
  const int n = os::GetLocaleInfo(Locale, os::LOCALE_IDEFAULTANSICODEPAGE, buffer, 16);
  uint32_t page = 0;
  bool digit = false;
  // The page arrives as decimal text, such as "1252", and reading stops at its terminating zero.
  // The limit on page prevents overflow, and text without a leading digit falls back to the
  // system's ANSI page.
  for (int i = 0; i < n && buffer[i] >= u'0' && buffer[i] <= u'9' && page < 100000; ++i) {
    page = page * 10 + uint32_t(buffer[i] - u'0');
    digit = true;
  }
  return digit ? page : os::GetACP();
}

uint32_t KeyboardCodePage() {
  // The low word of the layout handle is its language id. It lies between 0 and 65535, so the
  // initial -1 in gLayoutId forces the first lookup.
  const int32_t layout = int32_t(reinterpret_cast<uintptr_t>(os::GetKeyboardLayout(0)) & 0xFFFF);
  if (layout != gLayoutId) {
    gLayoutCodePage = CodePageOfLocale(uint32_t(layout));
    gLayoutId = layout;
  }
  return gLayoutCodePage;
}

char16_t AnsiCharToWide(uint8_t Ch) {
  const char byte = char(Ch);
  os::WCHAR ch = 0;
  // One byte must give exactly one character; a byte that cannot be converted alone gives 0.
  if (os::MultiByteToWideChar(KeyboardCodePage(), 0, &byte, 1, &ch, 1) != 1) return 0;
  return ch;
}

// Delivers key and character messages and follows Alt codes in KeyState. Mode is 0 for no code, 1
// after Alt went down, 2 when the first digit was 0 and 3 for another first digit. Alt with 0, 2,
// 3, 3 gives Mode 2 and Code 233; the character message sent when Alt is released then turns them
// into one character.
bool TranslateKeyMessage(os::HWND, const TMessage& Message, TKeyMessageHandler Handler, TFormKeyState& KeyState,
                         bool UnicodeWindow) {
  const uint64_t w = uint64_t(Message.WParam);
  switch (Message.Msg) {
    case os::WM_KEYDOWN:
    case os::WM_SYSKEYDOWN: {
      const uint16_t key = LowWord(w);
      const uint8_t shift = DeliverKey(Message, Handler, KeyState, key, kkKeyDown);
      // A key the handler consumed, or one pressed with further modifiers, leaves the Alt code
      // state untouched.
      if (!KeyState.Consumed && KeyModifiersOf(shift) == ssAlt) {
        const int32_t digit = NumpadDigitOf(key);
        if (key == os::VK_MENU) {
          KeyState.Mode = 1;
          KeyState.Code = 0;
        } else if (digit >= 0) {
          // Only the first digit decides the mode, so a zero typed later does not change the code
          // page.
          if (KeyState.Mode == 1) KeyState.Mode = digit == 0 ? 2 : 3;
          // Codes above 255 give nothing; the count stops growing there.
          if (KeyState.Code < 100000) KeyState.Code = KeyState.Code * 10 + digit;
        } else {
          // A key that is no digit cancels the code being typed.
          KeyState.Mode = 0;
        }
      }
      return true;
    }
    case os::WM_KEYUP:
    case os::WM_SYSKEYUP:
      DeliverKey(Message, Handler, KeyState, LowWord(w), kkKeyUp);
      return true;
    case os::WM_CHAR:
    case os::WM_SYSCHAR: {
      if (IsAltReleaseChar(Message.LParam) && (KeyState.Mode == 2 || KeyState.Mode == 3)) {
        const char16_t ch = AltCodeToChar(KeyState.Code, KeyState.Mode);
        // The code is used up before delivery, so it cannot produce a second character.
        KeyState.Mode = 0;
        // Failed conversions and control characters are dropped, yet the message still counts as
        // handled.
        if (ch > 31) DeliverKey(Message, Handler, KeyState, ch, kkChar);
        return true;
      }
      // A character packed into the high word (low word 255) always passes.
      const bool packed = LowWord(w) == 255 && HighWord(w) != 0;
      // If the handler consumed the key press, its character is not delivered. KeyState stays as
      // it is, so further characters of that press are dropped as well.
      if (KeyState.LastKind == kkKeyDown && KeyState.Consumed && !packed) return true;
      uint16_t ch;
      // A Unicode window receives UTF-16 units; any other gets a byte in the code page of the
      // keyboard layout, which has to be converted.
      if (UnicodeWindow)
        ch = packed ? HighWord(w) : LowWord(w);
      else
        ch = AnsiCharToWide(uint8_t(w & 0xFF));
      DeliverKey(Message, Handler, KeyState, ch, kkChar);
      return true;
    }
    default:
      return false;
  }
}
