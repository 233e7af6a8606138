#include "ui/kvUi.h"

#include "ui/controls/kvFrameComboBox.h"
#include "ui/controls/kvStdFrameEdit.h"
#include "ui/forms/kvDev3DDrawer.h"
#include "ui/forms/kvForms.h"
#include "ui/forms/winDrawForm.h"
#include "ui/forms/winForms.h"
#include "ui/forms/winMouseCursor.h"
#include "ui/frames/kvAppPostman.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/platform/kvSimpleTabControlTheme.h"
#include "ui/platform/kvThemedTabControl.h"
#include "ui/platform/winFrameDialogs.h"
#include "ui/platform/winClipbrd.h"
#include "ui/platform/winMenuServices.h"
#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledButton.h"
#include "ui/styles/styled/kvStyledCheckBox.h"
#include "ui/styles/styled/kvStyledControls.h"
#include "ui/styles/styled/kvStyledScrollBar.h"
#include "ui/styles/styled/kvStyledRadioButton.h"
#include "ui/styles/styled/kvStyledSpeedButton.h"

void InitUi() {
  // kvRasterizerUtils: the raster helper behind vector text.
  InstallRasterHelperService();
  // kvAppPostman: the postman lives to the end of the process.
  InitAppPostman();
  // kvForms: the wheel-roll message of the window system.
  RegisterWheelRollMessage();
  // winMouseCursor: the custom cursor table and the cursor hooks.
  InitWinMouseCursor();
  // winForms: the taskbar and free-form message ids, and the controller
  // factory of every form.
  InitWinForms();
  // winDrawForm: the GDI link of the draw-surface chain.
  InitWinDrawForm();
  // kvDev3DDrawer: the 3D link, asked before the GDI link.
  InitDev3DDrawer();
  // kvControlStyles: the light palette's button sections.
  InitControlStyles();
  // kvFrameCaption: the direction table.
  InitFrameCaption();
  // kvStdFrameControls, kvStyledButton, kvStyledCheckBox: the standard-control hooks.
  FocusHelperFactoryHook = &GetFocusHelper;
  CaptionTextFilter = &StripAmpersands;
  ButtonFactoryHook = &NewStyledButton;
  CheckBoxFactoryHook = &NewStyledCheckBox;
  // kvStyledScrollBar: the scroll bars of scroll boxes and lists.
  ScrollBarFactoryHook = &NewStyledScrollBar;
  // kvStyledRadioButton, kvStyledSpeedButton: their hooks.
  RadioButtonFactoryHook = &NewStyledRadioButton;
  SpeedButtonFactoryHook = &NewStyledSpeedButton;
  // kvDrawFormServices: forms are allocated as self-drawn service forms; the
  // two shared control styles live to the end of the process.
  InitDrawFormServices();
  // winFrameDialogs: the open, save and folder dialog factories.
  InitWinFrameDialogs();
  // kvSimpleTabControlTheme, kvThemedTabControl: the default tab-control
  // theme class and the tab-control factory.
  InitSimpleTabControlTheme();
  InitThemedTabControl();
  // winClipbrd: the process-wide clipboard.
  InitWinClipbrd();
  // kvStdFrameEdit: the editors' context menu.
  InitStdFrameEdit();
  // kvFrameComboBox: the keys that open a combo's list.
  InitFrameComboBox();
  // winMenuServices: menus are shown in the program's own popup menu.
  AllocMenuServices = &AllocWinMenuServices;
}
