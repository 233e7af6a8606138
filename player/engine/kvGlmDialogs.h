// Dialog slides: the help screen and the custom dialogs of a show, shown by
// the overlay layer on top of the running show.
//
// A dialog is a slide the producer builds from a dialog section. It draws
// only its objects, without a slide background, so the show stays visible
// around them, and its base opacity is the overlay's fade value, so the
// whole dialog fades in and out with it.
#pragma once

#include "show/objects/kvGlmObjects4.h"

class TGlmDialog : public TGlmSlide {
  KV_CLASS(TGlmDialog)
  // Made like a slide of the producer, with index -1.
  static Ref<TGlmDialog> Create(TGlmSlideHost* AHost, TRefObject* AOwner, const String& AName, bool APause);

  String Name;        // "help" or the name the action gave
  float Opacity = 0;  // percent; set by the overlay's fade
  bool Pause = true;  // the show does not play while the dialog is open
  bool Shown = false;  // drawn once by the overlay; the fade starts then

  // Each child under the drawer's current view, then the cached parameters
  // of the dialog itself.
  void Draw(T3DDrawer* Drawer) override;
  float GetBaseOpacity() override { return Opacity; }
};

// The producer's dialog maker.
Ref<TGlmSlide> CreateGlmDialog(TGlmSlideHost* Host, TRefObject* Owner, const String& Name, bool Pause);

// Start-up: installs CreateGlmDialog as the producer's dialog maker.
void InitGlmDialogs();
