// Building blocks of self-drawn dialogs: the right-aligned button row and
// the anchor that keeps one control at fixed distances from the sides of
// another. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/forms/kvEvents.h"
#include "ui/frames/kvFormServices.h"
#include "ui/styles/kvCommFrameControls.h"

class TFrameButton;
class TButtonsPanel;

using TButtonsPanelChanged = TMethod<void(TButtonsPanel*)>;

// Button ids that close every dialog form: confirm (modal result 1) and
// cancel (0).
inline const char16_t* const kConfirmButtonId = u"{BCE04BDD-5BD4-4F17-84A8-57933FAF6C5A}";
inline const char16_t* const kCancelButtonId = u"{11B26CFF-2F32-4603-BE9D-78D2CAFB49BB}";

class TButtonsPanel : public TFramePanel {
  KV_CLASS(TButtonsPanel)
  static Ref<TButtonsPanel> Create(TDrawFrame* AFrame);

  std::vector<TFrameButton*> Buttons;
  int32_t Count = 0;
  TButtonsPanelChanged OnChanged;
  TMargins Margins;
  int32_t Spacing = 0;

  // A styled button with Id as its control text; Handler, when given,
  // hears its clicks.
  TFrameButton* AddButton(const String& Caption, const String& Id, TEventHandler* Handler);
  void Layout();

  void Changed(void* Data) override;
  void SizeChanged() override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;
};

// Keeps Anchored at the captured distances from the chosen sides of Target
// (root coordinates). Neither control is counted.
class TFrameAnchor : public TEventHandler {
  KV_CLASS(TFrameAnchor)
  // Sides: 1 left, 2 top, 4 right, 8 bottom.
  static Ref<TFrameAnchor> Create(TFrameControl* ATarget, TFrameControl* AAnchored, uint8_t ASides);

  TFrameControl* Target = nullptr;
  TFrameControl* Anchored = nullptr;
  uint8_t Sides = 0;
  // Anchored's left minus Target's left, top minus top, Target's right
  // minus Anchored's right, bottom minus bottom.
  TMargins Offsets;

  void CaptureOffsets();
  void Apply(const TMargins& AOffsets);
  void SetOffsets(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    Apply(TMargins{Left, Top, Right, Bottom});
  }
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;

 private:
  void Attach(TFrameControl* C);
};
