/*
 * Implements form services on a self-drawn window. Create ties together the services, a
 * TServiceForm and a root control, and sends the form's key, resize and move events through the
 * services to the root. The services and the form point at each other, and whichever is disposed
 * of first cuts both links before freeing the other, so neither is freed twice. Popups hang on
 * their owner's PopupChildren list: the newest gets the owner's keys, and hiding the owner, a
 * change of its activation or a press in it closes them all. A layered window with a soft-edged
 * bitmap serves as a popup's shadow.
 */
#include "ui/frames/kvDrawFormServices.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "ui/platform/kvMenuServices.h"
#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvFrameControlStyles.h"

uint8_t DefaultDrawerKind = 1;

namespace {

// One per palette id; they live to the end of the process.
TControlStyles* gSharedStyles[2] = {nullptr, nullptr};

// The ramp of the shadow: 0 at T = 0 to 255 at T = 255, eased at both ends.
int32_t RampAlpha(float T) {
  // Two parabolas meet in the middle: T = 64 gives 4096 / 128 = 32, T = 128 gives 128, and T = 192
  // gives 255 - 31 = 224.
  if (T <= 128) return int32_t(std::nearbyint(T * T / 128));
  return 255 - int32_t(std::nearbyint((255 - T) * (255 - T) / 128));
}

}  // namespace

// Only looks up: null until a root control with this palette has made the styles in
// GetControlStyles.
TControlStyles* SharedControlStyles(uint8_t Palette) { return Palette < 2 ? gSharedStyles[Palette] : nullptr; }

void InitDrawFormServices() { AllocFormFunc = &AllocDrawFormServices; }

Ref<TFormServices> AllocDrawFormServices(uint8_t Kind, const TFColor* Color) {
  // Set before the form is made, and left in place as the default for later forms.
  if (Color) SetDefaultFormColor(*Color);
  return TDrawFormServices::Create(Kind);
}

TServiceForm* FormOf(TFormServices* Services) {
  auto* S = dynamic_cast<TDrawFormServices*>(Services);
  return S ? S->Form : nullptr;
}

Ref<TDirectBitmap> CreateShadowBitmap(int32_t W, int32_t H, int32_t R, TFColor Color) {
  Ref<TDirectBitmap> B = TDirectBitmap::Create(W, H, pfA8R8G8B8, true);
  const TFColorA Opaque{Color.B, Color.G, Color.R, 255};
  if (R < 1) {
    for (auto& Row : B->Pixels32) std::fill(Row.begin(), Row.end(), Opaque);
    return B;
  }
  // One row's horizontal fade, worked out once. The top and bottom rows scale it by their own
  // ramp; the rows between copy its two ends.
  std::vector<TFColorA> Profile(size_t(W), Opaque);
  // Half the width at most, so the two ramps don't overlap: W = 10 with R = 8 fades columns 0 to 4
  // and their mirrors 9 to 5. The slope still follows R, so column 4 reaches only 127 there.
  const int32_t N = std::min(R, W / 2);
  const float InvR = 1.0f / float(R);
  for (int32_t i = 0; i < N; ++i) {
    const TFColorA C{Color.B, Color.G, Color.R, uint8_t(RampAlpha(float(i * 255) * InvR))};
    Profile[size_t(i)] = C;
    Profile[size_t(W - 1 - i)] = C;
  }
  const int32_t M = std::min(R, H / 2);
  for (int32_t j = 0; j < M; ++j) {
    const int32_t A = RampAlpha(float(j * 256) * InvR);
    // The fade is symmetric, so one ramp value serves row j and its mirror from the bottom.
    for (const int32_t Y : {j, H - 1 - j}) {
      auto& Row = B->Pixels32[size_t(Y)];
      for (int32_t x = 0; x < W; ++x) {
        TFColorA C = Profile[size_t(x)];
        // Multiplying the two ramps rounds the corners: with R = 8, column 4 has 127 and row 4 has
        // 128, giving 127 * 128 / 256 = 63.
        C.A = uint8_t(C.A * A / 256);
        Row[size_t(x)] = C;
      }
    }
  }
  // Only the N pixels at each side are written here; the inner ones keep what
  // TDirectBitmap::Create put there.
  for (int32_t y = M; y < H - M; ++y) {
    auto& Row = B->Pixels32[size_t(y)];
    for (int32_t x = 0; x < N; ++x) {
      Row[size_t(x)] = Profile[size_t(x)];
      Row[size_t(W - 1 - x)] = Profile[size_t(W - 1 - x)];
    }
  }
  return B;
}

Ref<TKvForm> CreateShadowForm(const TRect& Bounds) {
  Ref<TKvForm> F = TKvForm::Create();
  F->SetBorderStyle(0);
  // The margin equals the fade radius of 8 passed below, so the faded band lies outside the popup:
  // 100 by 50 gives a shadow of 116 by 66.
  const TRect R{Bounds.Left - 8, Bounds.Top - 8, Bounds.Right + 8, Bounds.Bottom + 8};
  F->SetBounds(R);
  // Empty or inverted bounds still give a bitmap of at least one pixel.
  const int32_t W = std::max(1, R.Right - R.Left);
  const int32_t H = std::max(1, R.Bottom - R.Top);
  // The 64 passed on below is an opacity of 0.25 on the scale SetLayeredImage uses, alpha times
  // 256.
  Ref<TDirectBitmap> Image = CreateShadowBitmap(W, H, 8, TFColor{0, 0, 0});
  // Without layered windows the shadow would be an opaque empty window.
  if (!F->Controller || !F->Controller->UpdateLayeredImage(Image.Get(), 64)) return nullptr;
  return F;
}

// ---------------------------------------------------------------------------
// TRootControl

TControlStyles* TRootControl::GetControlStyles() {
  // A palette id of 2 or more has no shared slot, so the result is null unless Styles was set by
  // other means.
  if (!Styles && Palette < 2) {
    TControlStyles*& Slot = gSharedStyles[Palette];
    if (!Slot) {
      // The styles take pixel densities (96 at scale 1).
      double Dx = 96, Dy = 96;
      // The first root control to ask fixes the densities for all later users of this palette; 96
      // is used when its frame has no device yet.
      if (Frame && Frame->Device) {
        Dx = Frame->Device->PixelsPerInchX;
        Dy = Frame->Device->PixelsPerInchY;
      }
      // Detach leaves a reference with the slot, so the styles outlast the root controls that use
      // them.
      Slot = TControlStyles::Create(GetStylesStore(Palette == 1), Dx, Dy).Detach();
    }
    Styles = Ref<TControlStyles>(Slot);
  }
  return Styles.Get();
}

// ---------------------------------------------------------------------------
// TServiceForm

void TServiceForm::ClosePopups() {
  TDrawFormServices* S = Services;
  if (!S) return;
  // The list is read afresh on each pass because closing a popup can run code that changes it. The
  // entry and PopupOwner are cleared before Close: hiding the popup calls LeavePopupOwner, which
  // then finds nothing to do.
  while (S->PopupChildren && S->PopupChildren->Count() > 0) {
    auto* Popup = static_cast<TDrawFormServices*>(S->PopupChildren->Last());
    S->PopupChildren->Delete(S->PopupChildren->Count() - 1);
    Popup->PopupOwner = nullptr;
    if (TServiceForm* F = Popup->Form) {
      F->ShadowForm = nullptr;
      F->Close();
    }
  }
}

void TServiceForm::DoChanged(uint8_t Kind) {
  // Close ends the dispatch on return and on a throw alike, after the inherited DoChanged has run.
  BeginDispatch(1);
  struct TClose {
    TServiceForm* Self;
    ~TClose() noexcept(false) { Self->EndDispatch(); }
  } Close{this};
  if (Kind == fuVisible && !Visible) {
    // A hidden form takes its shadow and its own popups with it and leaves its owner's list, so
    // the owner's keys no longer go to it.
    ShadowForm = nullptr;
    ClosePopups();
    if (Services) Services->LeavePopupOwner();
  } else if (Kind == fuActivated || Kind == fuDeactivated || Kind == fuFrameMouseDown) {
    ClosePopups();
  }
  TDrawFrameForm::DoChanged(Kind);
}

void TServiceForm::AdjustBounds(TRect& R) {
  TDrawFrameForm::AdjustBounds(R);
  if (!Services) return;
  if (Services->MinWidth > 0 && R.Right - R.Left < Services->MinWidth) {
    // A left edge to the right of the current one means that edge is being dragged, so the right
    // edge stays put. With the form at 100 to 300 and MinWidth 150, dragging left to 200 is held
    // at 150. Otherwise the right edge moves out. The height follows the same rule.
    if (R.Left > Left)
      R.Left = R.Right - Services->MinWidth;
    else
      R.Right = R.Left + Services->MinWidth;
  }
  if (Services->MinHeight > 0 && R.Bottom - R.Top < Services->MinHeight) {
    if (R.Top > Top)
      R.Top = R.Bottom - Services->MinHeight;
    else
      R.Bottom = R.Top + Services->MinHeight;
  }
}

void TServiceForm::CloseQuery(int32_t& Action) {
  // A false answer from the handler keeps the form open.
  if (Services && Services->OnCloseQuery && !Services->OnCloseQuery(Services)) {
    Action = caNone;
    return;
  }
  const uint8_t FreeOnClose = Services ? Services->FreeOnClose : 0;
  if (FreeOnClose == 0) {
    Action = caHide;
  } else if (FreeOnClose == 1) {
    Action = caFree;
  } else {
    // Set before the assertion, so Action has a defined value for an unknown FreeOnClose.
    Action = caHide;
    KvAssert(false);
  }
}

void TServiceForm::MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) {
  // The filter comes first: an event it rejects neither closes popups nor reaches the controls.
  if (Services && Services->MouseFilter && !Services->MouseFilter(Action, TPoint{X, Y})) return;
  if (Action == 1) ClosePopups();
  TDrawFrameForm::MouseEvent(Shift, X, Y, Button, Action);
}

bool TServiceForm::MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelDelta& Wheel) {
  if (Services && Services->MouseFilter && !Services->MouseFilter(maWheel, TPoint{X, Y})) return false;
  return TDrawFrameForm::MouseWheel(Shift, X, Y, Wheel);
}

void TServiceForm::Dispose() {
  // Must come while Services is still set, since ClosePopups finds the popup list through it.
  ClosePopups();
  ShadowForm = nullptr;
  if (TRootControl* Root = RootControl) {
    BeginFrameDispatch();
    struct TClose {
      ~TClose() noexcept(false) { EndFrameDispatch(); }
    } Close;
    Root->FreeChildren();
    Root->SetFrame(nullptr);
    Root->Styles = nullptr;
    RootControl = nullptr;
    if (TDrawFormServices* S = Services) {
      Services = nullptr;
      // Cutting the link back keeps the services' Dispose from freeing this form again. The
      // services go before the root because their KeyHandler is bound to it.
      S->Form = nullptr;
      ::Free(S);
    }
    ::Free(Root);
  } else if (TDrawFormServices* S = Services) {
    Services = nullptr;
    S->Form = nullptr;
    ::Free(S);
  }
  TDrawFrameForm::Dispose();
}

// ---------------------------------------------------------------------------
// TDrawFormServices

Ref<TDrawFormServices> TDrawFormServices::Create(uint8_t AKind) {
  Ref<TDrawFormServices> S = New<TDrawFormServices>(AKind);
  TServiceForm* F = TDrawFrameForm::Create<TServiceForm>(DefaultDrawerKind).Detach();
  S->Form = F;
  // A kind without a case, such as 0, keeps the form's own border and icons.
  switch (AKind) {
    case 1: F->SetBorderIcons(uint8_t(F->BorderIcons & ~biMinimize)); break;
    case 2: F->SetBorderStyle(6); break;
    case 3:
      F->SetBorderStyle(6);
      F->SetBorderIcons(biSystemMenu);
      break;
    case 4: F->SetBorderIcons(biSystemMenu | biMaximize); break;
    case 5:
    case 6: F->SetBorderStyle(4); break;
    default: break;
  }
  S->PosHelper = TFormPosHelper::Create(F);
  F->SetTaskbarFlag(AKind <= 2);
  Ref<TRootControl> Root = New<TRootControl>();
  Root->Init(F->RootFrame);
  Root->Palette = DefaultPaletteId;
  S->KeyHandler = TFrameKeyHandler::Of<&TFrameControl::HandleKey>(Root.Get());
  // Keys go to FormKey and not straight to the root's handler, so that an open popup can take them
  // first.
  F->OnKey = TFormKeyHandler::Of<&TDrawFormServices::FormKey>(S.Get());
  F->OnResize = TFormResizeHandler::Of<&TDrawFormServices::RootResize>(S.Get());
  F->OnMoved = TFormMovedHandler::Of<&TDrawFormServices::RootMoved>(S.Get());
  // OnResize reports later changes only, so the first size is set by hand.
  const TPoint Client = F->GetClientSize();
  Root->SetSize(Client.X, Client.Y);
  S->SetRootControl(Root.Get());
  F->RootControl = Root.Detach();
  // Until this is set the form's overrides find no services and skip their extra work, so the
  // set-up calls above run plain.
  F->Services = S.Get();
  S->DesktopHook = TDesktopChangeHook::Create(TDesktopChangeEvent::Of<&TDrawFormServices::DesktopChanged>(S.Get()));
  return S;
}

void TDrawFormServices::Dispose() {
  // Needs Form and its controller to give the client its own callback back and to end open
  // dispatches, so it comes before the links are cut.
  SetInputClient(nullptr);
  DesktopHook = nullptr;
  PosHelper = nullptr;
  LeavePopupOwner();
  if (TServiceForm* F = Form) {
    // Reaches the popup list through F->Services, which is cleared only afterwards.
    F->ClosePopups();
    Form = nullptr;
    F->Services = nullptr;
    ::Free(F);
  }
  TFormServices::Dispose();
  PopupChildren = nullptr;
  MenuServices = nullptr;
}

void TDrawFormServices::LeavePopupOwner() {
  // A popup that ClosePopups has already detached has no owner and is left alone.
  if (TDrawFormServices* Owner = PopupOwner) {
    PopupOwner = nullptr;
    if (Owner->PopupChildren) Owner->PopupChildren->Remove(this);
  }
}

void TDrawFormServices::RootResize(TObject*, int32_t W, int32_t H) {
  if (RootControl) RootControl->SetSize(W, H);
}

void TDrawFormServices::RootMoved(TObject*) {
  if (RootControl) RootControl->PositionChanged();
}

void TDrawFormServices::FitRootToClient() {
  if (!Form || !RootControl) return;
  const TPoint Client = Form->GetClientSize();
  RootControl->SetSize(Client.X, Client.Y);
}

void TDrawFormServices::FormKey(TObject*, TKeyboardData* Key) {
  if (!PopupChildren || PopupChildren->Count() == 0) {
    if (Enabled && KeyHandler) KeyHandler(Key);
    return;
  }
  auto* Popup = static_cast<TDrawFormServices*>(PopupChildren->Last());
  // The key is dropped when the popup can't take it; it does not fall back to this form.
  if (!Popup->Enabled || !Popup->KeyHandler || !Popup->Form) return;
  // The key may close the popup. Close is declared after this reference, so EndDispatch runs
  // before the form can go.
  Ref<TServiceForm> PopupForm(Popup->Form);
  PopupForm->BeginDispatch(1);
  struct TClose {
    TServiceForm* F;
    ~TClose() noexcept(false) { F->EndDispatch(); }
  } Close{PopupForm.Get()};
  Popup->KeyHandler(Key);
}

void TDrawFormServices::DesktopChanged(TDesktopChangeHook*) {
  if (RootControl)
    for (TFrameControl* C = RootControl->FirstChild(); C; C = C->NextSibling()) C->Invalidate();
  UpdateNow();
}

void TDrawFormServices::MenuChanged(TMenuServices* Menu) {
  if (Form && Menu == MenuServices.Get()) Form->Resized();
}

void TDrawFormServices::SetEnabled(bool Value) {
  if ((Enabled != 0) == Value) return;
  Enabled = Value ? 1 : 0;
  // Switches off the mouse only; FormKey tests Enabled itself for the keys.
  if (Form) Form->MouseDisabled = Value ? 0 : 1;
}

String TDrawFormServices::GetCaption() { return Form ? Form->Caption : String(); }

void TDrawFormServices::SetCaption(const String& Text) {
  if (Form) Form->SetCaption(Text);
}

bool TDrawFormServices::GetOption(uint8_t Option) {
  if (!Form) return false;
  switch (Option) {
    case foVisible: return Form->Visible;
    case foMinimized: return (Form->WindowState & wsMinimized) != 0;
    case foMaximized: return (Form->WindowState & wsMaximized) != 0;
    case foFullScreen: return Form->GetFullScreen();
    case foDrawerKind: return Form->GetDrawerKind() == 1;
    default: return false;
  }
}

void TDrawFormServices::SetOption(uint8_t Option, bool Value) {
  if (!Form) return;
  switch (Option) {
    case foVisible:
      if (Form->Visible != Value) Form->SetVisible(Value);
      break;
    case foMinimized:
    case foMaximized: {
      const uint8_t Bit = Option == foMinimized ? wsMinimized : wsMaximized;
      // Only the one bit changes, so a maximized form that is minimized still knows it was
      // maximized.
      Form->SetWindowState(Value ? uint8_t(Form->WindowState | Bit) : uint8_t(Form->WindowState & ~Bit));
      break;
    }
    case foFullScreen:
      if (Form->GetFullScreen() != Value) {
        Form->SetFullScreen(Value);
        FitRootToClient();
      }
      break;
    case foDrawerKind: Form->SetDrawerKind(Value ? 1 : 0); break;
    default: break;
  }
}

void TDrawFormServices::GetBounds(TRect& R) { R = Form ? Form->GetBounds() : TRect{}; }

void TDrawFormServices::SetBounds(const TRect& R) {
  if (Form) Form->SetBounds(R);
}

bool TDrawFormServices::IsActive() { return Form && Form->IsActive(); }

TMenuServices* TDrawFormServices::GetMenuServices() {
  // Made on first request with the root's shared styles. While no allocator is installed or it
  // yields nothing, each call tries again.
  if (!MenuServices && AllocMenuServices && Form) {
    MenuServices = AllocMenuServices(Form->Controller ? Form->Controller->GetHandle() : nullptr,
                                     RootControl ? RootControl->GetControlStyles() : nullptr);
    if (MenuServices)
      MenuServices->OnMainMenuResize = TMenuServicesNotify::Of<&TDrawFormServices::MenuChanged>(this);
  }
  return MenuServices.Get();
}

void TDrawFormServices::SetCursor(int32_t ACursor) {
  TFormServices::SetCursor(ACursor);
  if (Form) Form->DefaultCursor = ACursor;
}

uint8_t TDrawFormServices::RunModal(TFormServices* Owner) {
  // Reset so that an earlier result can't come back; Close stores its Result before it closes the
  // form.
  ModalResult = 0;
  if (Form) {
    Ref<TServiceForm> Keep(Form);
    Keep->ShowModal(FormOf(Owner));
  }
  return ModalResult;
}

void TDrawFormServices::SetInputClient(TTextInputClient* Client) {
  TFormController* C = Form ? Form->Controller : nullptr;
  // Setting the same client again changes nothing, so the dispatches it has open stay open.
  if (!C || Client == C->InputClient) return;
  if (TTextInputClient* Current = C->InputClient) {
    // Ends the dispatches ClientNotify opened for the old client, whose closing notices will no
    // longer come here. The client then gets its own callback back.
    while (ImeNesting > 0) {
      --ImeNesting;
      Form->EndDispatch();
    }
    TInputClientHandler Ours;
    ExchangeInputHandler(Ours, Current, SavedClientCallback);
  }
  C->SetInputClient(Client);
  if (Client)
    ExchangeInputHandler(SavedClientCallback, Client,
                         TInputClientHandler::Of<&TDrawFormServices::ClientNotify>(this));
  else
    SavedClientCallback = nullptr;
}

TTextInputClient* TDrawFormServices::GetInputClient() {
  return Form && Form->Controller ? Form->Controller->InputClient : nullptr;
}

void TDrawFormServices::ClientNotify(TObject* Sender, int32_t Kind, void* Data) {
  if (Form && Sender && Sender == GetInputClient()) {
    if (Kind == 1) {
      Form->BeginDispatch(1);
      ++ImeNesting;
    } else if (Kind == 2 && ImeNesting > 0) {
      --ImeNesting;
      Form->EndDispatch();
    }
  }
  // Passed on whoever the sender is, so the client's own handler still hears what this one
  // intercepted.
  if (SavedClientCallback) SavedClientCallback(Sender, Kind, Data);
}

void TDrawFormServices::UpdateNow() {
  if (!Form) return;
  Ref<TServiceForm> Keep(Form);
  Keep->BeginDispatch(1);
  Keep->EndDispatch();
}

bool TDrawFormServices::ShowPopup(TFormServices* Owner) {
  if (!Form || Form->Visible) return false;
  auto* DrawOwner = dynamic_cast<TDrawFormServices*>(Owner);
  // FormOf gives null for such an owner, so the popup gets no owner form, no shadow and no place
  // in a list.
  if (!DrawOwner) {
    Form->ShowNoActivate(FormOf(Owner));
    return true;
  }
  PopupOwner = DrawOwner;
  if (!DrawOwner->PopupChildren) DrawOwner->PopupChildren = New<TList>();
  // Shown without activation, because the owner closes its popups when it is deactivated.
  Form->ShowNoActivate(DrawOwner->Form);
  // Showing can run code that hides the popup again; it is then neither listed nor given a shadow.
  if (Form->Visible) {
    Form->ShadowForm = CreateShadowForm(Form->GetBounds());
    if (Form->ShadowForm) Form->ShadowForm->ShowNoActivate(DrawOwner->Form);
    DrawOwner->PopupChildren->Add(this);
  }
  return true;
}

void TDrawFormServices::Close(uint8_t Result) {
  if (!Form) return;
  ModalResult = Result;
  Form->Close();
}

void TDrawFormServices::GetNormalBounds(TRect& R) {
  if (PosHelper)
    R = PosHelper->NormalBounds;
  else
    GetBounds(R);
}

bool TDrawFormServices::IsKeyDown(uint16_t Key) { return Form && Form->Controller && Form->Controller->IsKeyDown(Key); }

bool TDrawFormServices::SetLayeredImage(TImage* Image, float Alpha, bool TakeOwnership) {
  bool Done = false;
  if (Form && Form->Controller && Image)
    Done = Form->Controller->UpdateLayeredImage(Image->GetBitmap(), int32_t(std::nearbyint(Alpha * 256)));
  // With TakeOwnership the image is freed even when there is no form or the update failed, so the
  // caller must not use it afterwards.
  if (TakeOwnership && Image) ::Free(Image);
  return Done;
}

void TDrawFormServices::SetTaskbarProgress(uint8_t Value) {
  if (Form && Form->Controller) Form->Controller->SetTaskbarProgress(Value, 0);
}
