#include "ui/forms/kvForms.h"

#include "foundation/kvLists.h"
#include "foundation/kvTiming.h"
#include "foundation/kxExceptions.h"
#include "foundation/winApplication.h"

namespace {

TFColor gDefaultColor{255, 255, 255};
bool gDefaultColorSet = false;
TFormControllerFactory gFactory = nullptr;
TKvForm* gFirstForm = nullptr;
int32_t gFormCount = 0;

}  // namespace

bool GetDefaultFormColor(TFColor& Color) {
  if (gDefaultColorSet) {
    Color = gDefaultColor;
    return true;
  }
  Color = TFColor{255, 255, 255};
  return false;
}

void SetDefaultFormColor(TFColor Color) {
  gDefaultColor = Color;
  gDefaultColorSet = true;
}

void RegisterFormControllerFactory(TFormControllerFactory Factory) {
  KvAssert(gFactory == nullptr);
  gFactory = Factory;
}

TFormControllerFactory RegisteredFormControllerFactory() { return gFactory; }

TKvForm* FirstForm() { return gFirstForm; }

TKvForm* NextForm(TKvForm* Form) { return Form ? Form->Next : nullptr; }

int32_t FormCount() { return gFormCount; }

TKvForm* FindFormByHandle(os::HWND Handle) {
  for (TKvForm* f = gFirstForm; f; f = f->Next)
    if (f->Controller && f->Controller->GetHandle() == Handle) return f;
  return nullptr;
}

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

void TKvForm::Setup(TFormControllerFactory Factory) {
  Attached = New<TList>().Detach();
  Events = New<TEvents>(this, 16).Detach();
  if (Factory) {
    Factory(this);
  } else {
    KvAssert(gFactory != nullptr);
    gFactory(this);
  }
  KvAssert(Controller != nullptr);
  BackgroundColor = Controller->GetBackgroundColor();
  WindowState = 0;
  BorderStyle = 1;
  StayOnTop = false;
  Cursor = 0;
  BorderIcons = 7;
  AdjustData = New<TAdjustBoundsData>().Detach();
  Next = gFirstForm;
  gFirstForm = this;
  ++gFormCount;
  FLinked = true;
}

void TKvForm::Dispose() {
  if (FLinked) {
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

void TKvForm::RecordOne(TFormUpdate& U) { DoUpdate(&U, 1); }

void TKvForm::SetCaption(const String& Text) {
  if (Controller->SetCaption(Text)) return;
  TFormUpdate u;
  u.Kind = fuCaption;
  u.Caption = Text;
  RecordOne(u);
}

void TKvForm::SetCursor(int32_t ACursor) {
  if (Controller->SetCursor(ACursor)) return;
  TFormUpdate u;
  u.Kind = fuCursor;
  u.Cursor = ACursor;
  RecordOne(u);
}

void TKvForm::SetVisible(bool Flag) {
  ShownNoActivate = false;
  if (Controller->SetVisible(Flag)) return;
  TFormUpdate u;
  u.Kind = fuVisible;
  u.Visible = Flag;
  RecordOne(u);
}

void TKvForm::SetTaskbarFlag(bool Flag) {
  if (Controller->SetTaskbarFlag(Flag)) return;
  TFormUpdate u;
  u.Kind = fuTaskbar;
  u.InTaskbar = Flag;
  RecordOne(u);
}

void TKvForm::SetStayOnTop(bool Flag) {
  if (Controller->SetStayOnTop(Flag)) return;
  TFormUpdate u;
  u.Kind = fuStayOnTop;
  u.StayOnTop = Flag;
  RecordOne(u);
}

void TKvForm::SetWindowState(uint8_t State) {
  if (Controller->SetWindowState(State)) return;
  TFormUpdate u;
  u.Kind = fuWindowState;
  u.WindowState = State;
  RecordOne(u);
}

void TKvForm::SetBorderStyle(uint8_t Style) {
  if (Controller->SetBorderStyle(Style)) return;
  TFormUpdate u;
  u.Kind = fuBorderStyle;
  u.BorderStyle = Style;
  RecordOne(u);
}

void TKvForm::SetBorderIcons(uint8_t Icons) {
  if (Controller->SetBorderIcons(Icons)) return;
  TFormUpdate u;
  u.Kind = fuBorderIcons;
  u.BorderIcons = Icons;
  RecordOne(u);
}

void TKvForm::SetBounds(const TRect& R) {
  if (Controller->SetBounds(R)) return;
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
  if (Controller->ModalChild == nullptr) Controller->Close();
}

bool TKvForm::Apply(const TFormUpdate& U) {
  switch (U.Kind) {
    case fuActivated:
      if (Active) return false;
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
      Right = U.Left + (Right - Left);
      Bottom = U.Top + (Bottom - Top);
      Left = U.Left;
      Top = U.Top;
      return true;
    case fuSize:
      if (Right - Left == U.Width && Bottom - Top == U.Height) return false;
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
  for (int32_t i = Count - 1; i >= 0; --i) changed[size_t(i)] = Apply(Updates[i]);
  for (int32_t i = 0; i < Count; ++i)
    if (changed[size_t(i)]) DoChanged(Updates[i].Kind);
}

bool TKvForm::DoMouseWheel(uint8_t Shift, int32_t X, int32_t Y, int32_t Steps) {
  TWheelDelta wheel = MakeWheelDelta(Steps, 0, nullptr);
  return MouseWheel(Shift, X, Y, wheel);
}

os::HWND TKvForm::ControllerWindow() { return nullptr; }

void TKvForm::Paint(const TRect&) {}

void TKvForm::DoChanged(uint8_t Kind) {
  Events->Notify(int32_t(Kind) + 1, nullptr);
  if (Kind == fuSize) Resized();
}

void TKvForm::AdjustBounds(TRect& R) {
  AdjustData->Rect = R;
  Events->Notify(feAdjustBounds, AdjustData);
  R = AdjustData->Rect;
}

void TKvForm::CloseQuery(int32_t& Action) { Action = caHide; }

void TKvForm::Resized() {}

uint16_t TKvForm::KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind) {
  if (KeyData == nullptr) KeyData = New<TKeybordData>().Detach();
  KeyData->Shift = Shift;
  KeyData->Key = Key;
  KeyData->Kind = Kind;
  Events->Notify(feKey, KeyData);
  Key = KeyData->Key;
  return Key;
}

void TKvForm::MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) {
  if (MouseData == nullptr) MouseData = New<TMouseData>().Detach();
  MouseData->Shift = Shift;
  MouseData->X = X;
  MouseData->Y = Y;
  MouseData->Button = Button;
  MouseData->Action = Action;
  Events->Notify(feMouse, MouseData);
}

bool TKvForm::MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelDelta& Wheel) {
  if (WheelData == nullptr) WheelData = New<TMouseWheelData>().Detach();
  WheelData->Shift = Shift;
  WheelData->X = X;
  WheelData->Y = Y;
  WheelData->Wheel = Wheel;
  Events->Notify(feWheel, WheelData);
  return ClaimWheel(Wheel, WheelData->Wheel.Claimer);
}

void TKvForm::ShowModal(TKvForm* Owner) {
  if (Visible) return;
  ShownNoActivate = false;
  Controller->ShowModal(Owner ? Owner->Controller : nullptr);
}

void TKvForm::ShowNoActivate(TKvForm* Owner) {
  if (Visible) return;
  Controller->ShowNoActivate(Owner ? Owner->Controller : nullptr);
  ShownNoActivate = true;
}

// ---------------------------------------------------------------------------
// TFormController

void TFormController::Setup() {
  KvAssert(Form != nullptr);
  ::AddRef(this);
  Form->Controller = this;
  TRect r;
  GetDefaultBounds(r);
  Form->Left = r.Left;
  Form->Top = r.Top;
  Form->Right = r.Right;
  Form->Bottom = r.Bottom;
}

bool TFormController::ContainsScreenPoint(TPoint P) {
  ScreenToClient(P);
  TRect r;
  GetClientRect(r);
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
    if (Owner->ModalChild) return;
    Owner->ModalChild = this;
  }
  // The form and this controller stay alive while the loop runs, whatever
  // its handlers do with them.
  Ref<TKvForm> keepForm(Form);
  Ref<TFormController> keepSelf(this);
  Ref<TFormController> keepOwner(Owner);
  struct Finally {
    TFormController* Owner;
    ~Finally() {
      if (Owner) {
        Owner->ModalChild = nullptr;
        if (Owner->Form) Owner->Form->Activate();
      }
    }
  } restore{Owner};
  Form->SetVisible(true);
  while (Form->Visible) {
    if (Application == nullptr || Application->Terminated()) break;
    Application->ProcessMessages();
    SleepMs(1);
  }
}

void TFormController::ShowNoActivate(TFormController*) { Form->SetVisible(true); }

void TFormController::FormEvent(TObject* Sender, int32_t Kind, void* Data) {
  if (Kind == 0) DoFormEvent(Sender, Kind, Data);
  if (PreviousInputHandler) PreviousInputHandler(Sender, Kind, Data);
}

void TFormController::SetInputClient(TTextInputClient* Client) {
  if (Client == InputClient) return;
  if (InputClient) {
    TInputClientHandler handedBack;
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
  if (ModalChild) return caNone;
  int32_t action = caNone;
  Form->CloseQuery(action);
  return action;
}
