/*
 * Create subscribes a helper to a caption's events, and HandleEvent turns mouse moves into the Hot
 * flag through a hit test. Changes of Hot or of the caption's enabled state end in UpdateFont,
 * which picks the plain, link or greyed font. SetLinkDisabled and SetPassMouse decide together
 * whether the mouse is followed or let through.
 */
#include "ui/controls/kvFrameCaptionUtils.h"

#include "ui/frames/kvDrawFrameUtils.h"
#include "ui/styles/kvFrameControlStyles.h"

Ref<THyperlinkHelper> THyperlinkHelper::Create(TFrameCaption* ACaption) {
  Ref<THyperlinkHelper> H = New<THyperlinkHelper>();
  H->Caption = ACaption;
  ACaption->MouseTransparent = 0;
  static const int32_t Ids[] = {fcDisposing, fcMouse, fcMouseLeave, fcEnabledChanged};
  ACaption->GetEvents()->AddHandlers(Ids, H.Get());
  // The tag list holds a reference of its own.
  ACaption->GetTags()->Add(Ref<THyperlinkHelper>(H).Detach());
  // PlainFont is taken once, here; UpdateFont puts it back later, overwriting a font set directly
  // on the caption meanwhile.
  H->PlainFont = ACaption->Font;
  if (TControlStyles* S = ACaption->GetControlStyles()) H->LinkColor = S->AccentFont.Color;
  H->UpdateFont();
  return H;
}

void THyperlinkHelper::Dispose() {
  if (Caption) Caption->GetEvents()->RemoveHandlerAll(this);
  Caption = nullptr;
  TEventHandler::Dispose();
}

void THyperlinkHelper::SetLinkDisabled(bool Value) {
  if (uint8_t(Value) == LinkDisabled) return;
  LinkDisabled = Value;
  if (!Caption) return;
  if (Value) {
    if (PassMouse) Caption->MouseTransparent = 1;
    Caption->RefreshMouse();
  } else {
    Caption->MouseTransparent = 0;
    UpdateFont();
  }
}

void THyperlinkHelper::SetPassMouse(bool Value) {
  if (uint8_t(Value) == PassMouse) return;
  PassMouse = Value;
  if (Value && LinkDisabled) {
    // Clearing the flag first gets SetLinkDisabled past its no-change test, so the transparency
    // also reaches a link that is already disabled.
    LinkDisabled = 0;
    SetLinkDisabled(true);
  }
}

void THyperlinkHelper::SetHot(bool Value) {
  if (uint8_t(Value) == Hot) return;
  Hot = Value;
  UpdateFont();
}

void THyperlinkHelper::UpdateFont() {
  if (!Caption) return;
  TFontParams F = PlainFont;
  // Disabled wins over Hot; without styles a disabled caption keeps the plain font.
  const bool Enabled = Caption->IsEnabled();
  if (Enabled && !Hot) {
    Caption->SetFont(PlainFont, 0);
    return;
  }
  if (Enabled) {
    F.Color = LinkColor;
    F.Style = fsUnderline;
  } else if (TControlStyles* S = Caption->GetControlStyles()) {
    F.Color = TFColor{S->Shadow3D.B, S->Shadow3D.G, S->Shadow3D.R};
  }
  Caption->SetFont(F, 0);
}

void THyperlinkHelper::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (!Caption || Sender != Caption) return;
  switch (Tag) {
    case fcDisposing:
      // With the pointer dropped, Dispose no longer touches the caption.
      Caption = nullptr;
      break;
    case fcEnabledChanged:
      UpdateFont();
      break;
    case fcMouse:
      if (!LinkDisabled) {
        auto* M = static_cast<TFrameMouseData*>(Data);
        SetHot(Caption->HitTest(M->Pos.X, M->Pos.Y));
      }
      break;
    case fcMouseLeave:
      if (!LinkDisabled) SetHot(false);
      break;
    default:
      break;
  }
}

THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* Caption) {
  if (!Caption) return nullptr;
  if (THyperlinkHelper* H = Caption->FindTag<THyperlinkHelper>()) return H;
  // The temporary Ref ends here, but the tag list's reference keeps the helper alive.
  return THyperlinkHelper::Create(Caption).Get();
}
