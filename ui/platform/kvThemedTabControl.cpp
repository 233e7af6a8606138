/*
 * Lays out, scrolls, paints and switches the pages of a themed tab control. Changes to captions,
 * sizes, tab visibility or settings end in a relayout, which either scrolls tabs of natural width
 * or squeezes them to fit. The layout records on each page and tab whether it is hidden or cut at
 * an edge, and painting, hit testing and the arrows read those marks. Images are made on first use
 * and dropped when the state they show changes. The rebuilding flag keeps size changes made by the
 * layout from starting another one.
 */
#include "ui/platform/kvThemedTabControl.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/threads/kvTiming.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvFrameControlStyles.h"

TTabControlFactory TabControlFactory = nullptr;

namespace {

// Clips a frame out of sight.
constexpr TRect kFarRect{2147483646, 2147483646, 2147483647, 2147483647};
// Scrolled beyond a tab that is not the outermost one, so that a piece of its neighbour shows.
constexpr int32_t kScrollMargin = 12;

TRect SizeRect(int32_t W, int32_t H) { return TRect{0, 0, W, H}; }

// The union of the rectangles of Control's children; empty when none.
TRect ChildrenBounds(TFrameControl* Control) {
  TRect U{};
  for (int32_t i = 0; i < Control->ChildCount; ++i) {
    TRect R;
    Control->Children[size_t(i)]->GetBounds(R);
    if (IsRectEmpty(R)) continue;
    if (IsRectEmpty(U))
      U = R;
    else
      UnionRectVar(U, R);
  }
  return U;
}

// The page's HandleEvent answers both events by measuring its children again.
void WatchChild(TFrameControl* Page, TFrameControl* Child) {
  Child->GetEvents()->AddHandler(fcSizeChanged, Page);
  Child->GetEvents()->AddHandler(fcPositionChanged, Page);
}

// Nearest integer, ties to even.
int32_t Nearest(double V) { return int32_t(std::nearbyint(V)); }

}  // namespace

// ---- TPushControl

void TPushControl::GetPaintBounds(TRect& R) {
  TFrameControl::GetPaintBounds(R);
  TRect I;
  // An image may stick out of the control, as a selected tab does by its negative offset.
  if (Shown && GetImageRect(I)) UnionRectVar(R, I);
}

void TPushControl::Paint(TDrawSurface* Surface) {
  if (!Shown) return;
  TPoint Offset;
  TImage* I = GetImage(Offset);
  TRect R;
  if (I && GetImageRect(R)) Surface->DrawImage(I, R, Offset.X, Offset.Y);
}

// Kind 0 tracks Hot, kind 1 presses and kind 2 releases, the last two for button 1 only. The click
// comes on release, and only if the control is still hot.
void TPushControl::MouseEvent(TFrameMouseData* Mouse) {
  if (Mouse->Kind == 0) {
    const bool NowHot = (Mouse->HitCode & 0xFF) != 0;
    if (NowHot != Hot) {
      Hot = NowHot;
      DropImage();
    }
  } else if (Mouse->Kind == 1 && Mouse->Button == 1) {
    SetPushed(true);
  } else if (Mouse->Kind == 2 && Mouse->Button == 1 && Pushed) {
    SetPushed(false);
    if (Hot) Click();
  }
  TFrameControl::MouseEvent(Mouse);
}

void TPushControl::MouseLeave() {
  if (Hot) {
    Hot = false;
    DropImage();
  }
  TFrameControl::MouseLeave();
}

bool TPushControl::HitTest(int32_t X, int32_t Y) { return Shown && TFrameControl::HitTest(X, Y); }

// Not a mere query: GetImage may build the image here if it was dropped.
bool TPushControl::GetImageRect(TRect& R) {
  TPoint Offset;
  TImage* I = GetImage(Offset);
  if (!I) return false;
  TBitmap* B = I->GetBitmap();
  R = TRect{Offset.X, Offset.Y, Offset.X + B->Width, Offset.Y + B->Height};
  return true;
}

void TPushControl::SetPushed(bool Value) {
  if (Pushed == Value) return;
  Pushed = Value;
  DropImage();
}

// The next GetImage builds the image anew from the state at that time.
void TPushControl::DropImage() {
  Image = nullptr;
  Invalidate();
}

void TPushControl::Dispose() {
  Image = nullptr;
  TFrameControl::Dispose();
}

// ---- TThemedTabButton

void TThemedTabButton::Paint(TDrawSurface*) {}

void TThemedTabButton::MouseEvent(TFrameMouseData* Mouse) { TPushControl::MouseEvent(Mouse); }

// The natural width; a missing caption counts as empty text.
int32_t TThemedTabButton::GetWidth() {
  const int32_t Text = Caption && Caption->TextElem ? Caption->TextElem->GetTextWidth() : 0;
  return Theme->GetTabWidth(Text);
}

int32_t TThemedTabButton::LayoutWidth() { return Control->TabWidth > 0 ? Control->TabWidth : GetWidth(); }

// Overrides the size asked for. The layout must therefore set NaturalWidths, and FitWidth when
// squeezing, before it calls SetSize.
void TThemedTabButton::ConstrainSize(int32_t& W, int32_t& H) {
  H = Theme->GetTabHeight(Frame);
  W = Control->NaturalWidths ? LayoutWidth() : FitWidth;
}

void TThemedTabButton::PlaceCaption() {
  if (Caption) {
    TRect R;
    Theme->GetTabTextRect(R, TPoint{Width, Height});
    int32_t DX = 0, DY = 0;
    // A selected tab may shift its caption, so this has to run again when Selected changes.
    Theme->GetTextOffset(Page && Page->Selected ? ttfSelected : 0, DX, DY);
    const int32_t X = R.Left + DX, Y = R.Top + DY;
    Caption->SetPosition(X, Y);
    // The whole tab expressed in the caption's coordinates: for a tab of 60 by 19 and a caption at
    // (7, 0) the clip is (-7, 0, 53, 19).
    Caption->Frame->SetClip(TRect{-X, -Y, Width - X, Height - Y}, true);
    if (R.Right - R.Left > 0) Caption->SetSize(R.Right - R.Left, R.Bottom - R.Top);
  }
}

void TThemedTabButton::SizeChanged() {
  PlaceCaption();
  TPushControl::SizeChanged();
  // During a layout the size is set by the layout itself, and starting another from here would
  // recurse.
  if (!Control->Rebuilding) {
    DropImage();
    Control->Relayout();
  }
}

bool TThemedTabButton::HitTest(int32_t X, int32_t Y) { return !Page->Clipped && TPushControl::HitTest(X, Y); }

// ImageOffset is stored along with the image, so later calls answer both without asking the theme.
TImage* TThemedTabButton::GetImage(TPoint& Offset) {
  if (!Image && Width > 0 && Height > 0) {
    const int32_t Flags = (Page->Selected ? ttfSelected : 0) + (Hot ? ttfHot : 0);
    String Name;
    Theme->GetStateName(Name, Flags, Control->TabsPosition);
    Image = Theme->GetTabImage(Name, EdgeKind, Cut, TPoint{Width, Height}, ImageOffset);
    if (Image && Cut) {
      TBitmap* B = Image->GetBitmap();
      // The image of a cut tab may be larger than the tab, so the clip follows the image.
      Frame->SetClip(TRect{ImageOffset.X, ImageOffset.Y, ImageOffset.X + B->Width, ImageOffset.Y + B->Height}, true);
    }
  }
  Offset = ImageOffset;
  return Image.Get();
}

void TThemedTabButton::SetPushed(bool Value) {
  TPushControl::SetPushed(Value);
  // The page changes on the press, not on the release.
  if (Value && !Page->Clipped && !Page->Selected) Control->SetActivePage(Page);
}

// ---- TThemedTabArrow

void TThemedTabArrow::MouseEvent(TFrameMouseData* Mouse) {
  // An arrow scrolls on the press, so press and release bypass the base button, whose release
  // would click a second time.
  if (Mouse->Kind == 1 && Mouse->Button == 1) {
    SetPushed(true);
    Held = true;
    PressTime = GetTickMs();
    Click();
    // Starts the chain of updates that DoUpdate keeps going while the arrow is held.
    RequestUpdate();
  } else if (Mouse->Kind == 2 && Mouse->Button == 1) {
    Held = false;
    SetPushed(false);
  } else {
    TPushControl::MouseEvent(Mouse);
    // The base button has already passed the event on to TFrameControl.
    return;
  }
  TFrameControl::MouseEvent(Mouse);
}

void TThemedTabArrow::MouseLeave() {
  // Ends the repeating; moving back over the arrow does not resume it without a new press.
  Held = false;
  TPushControl::MouseLeave();
}

void TThemedTabArrow::DoUpdate() {
  TPushControl::DoUpdate();
  if (!Held) return;
  // Asks for the next pass each time, until Held is cleared.
  RequestUpdate();
  const int64_t Now = GetTickMs();
  if (Pushed && Now - PressTime >= Theme->GetRepeatInterval()) {
    Repeating = true;
    Click();
    // Counted from now, so a late pass gives one click and not a burst: with an interval of 100, a
    // pass at 250 clicks once and the next click is due at 350.
    PressTime = Now;
  }
}

void TThemedTabArrow::Click() {
  TPushControl::Click();
  Control->ArrowClick(Direction);
}

TImage* TThemedTabArrow::GetImage(TPoint& Offset) {
  Offset = TPoint{};
  if (!Image && Width > 0 && Height > 0) {
    String Name;
    // For an arrow the selected letter stands for pressed.
    Theme->GetStateName(Name, (Pushed ? ttfSelected : 0) + (Hot ? ttfHot : 0), Control->TabsPosition);
    Image = Theme->GetArrowImage(Name, Direction, TPoint{Width, Height});
  }
  return Image.Get();
}

// Answers from the size alone and so builds no image, unlike the inherited version.
bool TThemedTabArrow::GetImageRect(TRect& R) {
  R = SizeRect(Width, Height);
  return Width > 0 && Height > 0;
}

// ---- pages

void TThemedPage::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (TabButton && Sender == TabButton->Caption) {
    // A new caption may change the tab's width and thereby move the tabs after it.
    if (Tag == fcChanged) Control->Relayout();
    return;
  }
  // While its tab is scrolled out, the page keeps the last bounds measured.
  if ((Tag == fcSizeChanged || Tag == fcPositionChanged) && !Clipped) ContentBounds = ChildrenBounds(this);
  TFramePage::HandleEvent(Sender, Tag, Data);
}

// The page area decides the size, whatever was asked; a control too small for its margins gives 0,
// not a negative size.
void TThemedPage::ConstrainSize(int32_t& W, int32_t& H) {
  const TRect R = Control->PageRect();
  W = std::max(0, R.Right - R.Left);
  H = std::max(0, R.Bottom - R.Top);
}

void TThemedPage::ChildAdded(TFrameControl* Child) {
  // Watches the child from the start, as its later moves also change the bounds AutoSize reads.
  WatchChild(this, Child);
  ContentBounds = ChildrenBounds(this);
  TFramePage::ChildAdded(Child);
}

TFrameControl* TThemedPage::GetTabButton() { return TabButton; }
TFrameCaption* TThemedPage::GetCaptionControl() { return TabButton ? TabButton->Caption : nullptr; }

// Changes only the tab strip; hiding the tab of the active page leaves that page active.
void TThemedPage::SetTabVisible(bool Value) {
  TabVisible = Value;
  Control->Relayout();
}

void TCommonThemedPage::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (Tag == fcSizeChanged || Tag == fcPositionChanged) ContentBounds = ChildrenBounds(this);
  TFramePage::HandleEvent(Sender, Tag, Data);
}

void TCommonThemedPage::ConstrainSize(int32_t& W, int32_t& H) {
  const TRect R = Control->PageRect();
  W = std::max(0, R.Right - R.Left);
  H = std::max(0, R.Bottom - R.Top);
  // With no page area left, the far rectangle keeps the children out of sight.
  Frame->SetClip(W > 0 && H > 0 ? SizeRect(W, H) : kFarRect, true);
}

void TCommonThemedPage::ChildAdded(TFrameControl* Child) {
  WatchChild(this, Child);
  ContentBounds = ChildrenBounds(this);
  TFramePage::ChildAdded(Child);
}

// ---- TThemedTabControl

TThemedTabControl* TThemedTabControl::Create(TFrameControl* Parent) {
  Ref<TThemedTabControl> C = New<TThemedTabControl>();
  C->Init(Parent->CreateChildFrame());
  C->Setup();
  return C.Detach();  // the tree keeps it
}

// The theme comes first, since everything below asks it for sizes. The common page and both arrows
// must exist before the Relayout at the end, which places the arrows.
void TThemedTabControl::Setup() {
  Theme = static_cast<TFrameTabControlTheme*>(
      GetFrameControlTheme(GetControlStyles(), u"tabctrl", DefaultTabControlThemeClass));
  Pages = New<TList>();
  Alignment = Theme->GetDefaultAlignment();
  Ref<TCommonThemedPage> Common = New<TCommonThemedPage>();
  Common->Control = this;
  Common->Init(Frame->InsertChildAt(0));
  CommonPage = Common.Detach();
  for (int32_t i = 0; i < 2; ++i) {
    Ref<TThemedTabArrow> A = New<TThemedTabArrow>();
    A->Control = this;
    A->Theme = Theme;
    // Also the arrow's index in Arrows; ArrowClick takes 1 as the way back to the first tab.
    A->Direction = uint8_t(i);
    A->Shown = false;
    A->Init(CreateChildFrame());
    Arrows[i] = A.Detach();
  }
  LayoutMode = 0;
  Relayout();
}

void TThemedTabControl::Dispose() {
  TFrameTabControl::Dispose();
  // Relayout tests Pages, so a layout asked for after this point does nothing.
  Pages = nullptr;
  FrameImage = nullptr;
}

TRect TThemedTabControl::PageRect() {
  TRect R;
  Theme->GetPageRect(R, TPoint{Width, Height}, TabsPosition);
  return R;
}

TRect TThemedTabControl::TabsRect(bool WithArrows) {
  TRect R;
  Theme->GetTabsRect(R, Frame, TPoint{Width, Height}, WithArrows, TabsPosition);
  // In a control of 30 pixels, two arrows of 22 would put the right edge at -14; the strip is
  // empty instead.
  if (R.Right < R.Left) R.Right = R.Left;
  return R;
}

int32_t TThemedTabControl::TabTop(const TRect& Strip, int32_t TabHeight) {
  // Tabs above stand on the strip's lower edge, tabs below hang from its upper edge, so both touch
  // the page.
  return TabsPosition == 0 ? Strip.Bottom - TabHeight : Strip.Top;
}

TFramePage* TThemedTabControl::GetPage(int32_t AIndex) {
  return AIndex >= 0 && AIndex < Count() ? PageAt(AIndex) : nullptr;
}

int32_t TThemedTabControl::GetPageCount() { return Count(); }

// Needed when the tabs change sides, because the position is part of the state name the images are
// made from.
void TThemedTabControl::DropImages() {
  FrameImage = nullptr;
  for (int32_t i = 0; i < Count(); ++i) PageAt(i)->TabButton->DropImage();
  Invalidate();
}

void TThemedTabControl::SetTabsPosition(int32_t Value) {
  if (Value == TabsPosition) return;
  TabsPosition = Value;
  DropImages();
  Relayout();
}

void TThemedTabControl::SetLayoutMode(int32_t Value) {
  if (Value == LayoutMode) return;
  LayoutMode = Value;
  Relayout();
}

void TThemedTabControl::SetTabWidth(int32_t Value) {
  if (Value == TabWidth) return;
  TabWidth = Value;
  Relayout();
}

void TThemedTabControl::SetAutoSize(int32_t Flags) {
  if (Flags == AutoSizeFlags) return;
  AutoSizeFlags = Flags;
  AutoSize();
}

TFramePage* TThemedTabControl::AddPage() {
  // Tab frames go in before the arrows and page frames right after the common page, so the arrows
  // stay behind all tabs in the frame order.
  TDrawFrame* TabFrame = Frame->InsertBefore(Arrows[0]->Frame);
  TDrawFrame* PageFrame = Frame->InsertAfter(CommonPage->Frame);
  Ref<TThemedPage> PageRef = New<TThemedPage>();
  TThemedPage* Page = PageRef.Get();
  Page->Control = this;
  Page->Init(PageFrame);
  Ref<TThemedTabButton> Tab = New<TThemedTabButton>();
  Tab->Theme = Theme;
  Tab->Page = Page;
  Tab->Control = this;
  // The tab has no caption yet and the page is not listed, so size changes must not start a layout
  // until both are done.
  Rebuilding = true;
  Tab->Init(TabFrame);
  Page->TabButton = Tab.Detach();
  Page->TabButton->Caption = TFrameCaption::Create(Page->TabButton->CreateChildFrame(), u"").Detach();
  // Lets the page hear of a new caption text and ask for a layout.
  Page->TabButton->Caption->GetEvents()->AddHandler(fcChanged, Page);
  const TRect R = PageRect();
  Page->SetBounds(R);
  UpdateSelectedLook(Page);
  // A new page stays hidden until SetActivePage picks it, even when it is the first.
  Page->SetFrameVisible(false);
  // The list takes over the page's reference.
  Pages->Add(PageRef.Detach());
  Page->TabButton->SetBounds(TRect{0, 0, 30, Theme->GetTabHeight(Frame)});
  Rebuilding = false;
  Invalidate();
  Relayout();
  return Page;
}

void TThemedTabControl::UpdateSelectedLook(TThemedPage* Page) {
  Page->SetFrameVisible(Page->Selected);
  Page->TabButton->DropImage();
}

void TThemedTabControl::UpdateTabClip(TThemedPage* Page) {
  TThemedTabButton* Tab = Page->TabButton;
  // Hidden and scrolled-out tabs keep their frames; only the far clip removes them from view.
  if (!Page->TabVisible || Page->Clipped) {
    Tab->Frame->SetClip(kFarRect, true);
    return;
  }
  TRect R;
  if (Tab->Cut && Tab->GetImageRect(R))
    Tab->Frame->SetClip(R, true);
  else
    Tab->Frame->SetClip(SizeRect(Tab->Width, Tab->Height), true);
}

// May run twice in one layout; an arrow's image is dropped only when its visibility changes.
void TThemedTabControl::PlaceArrows(bool Show) {
  for (int32_t i = 0; i < 2; ++i) {
    TThemedTabArrow* A = Arrows[i];
    TRect R;
    Theme->GetArrowRect(R, Frame, TPoint{Width, Height}, i, TabsPosition);
    A->SetBounds(R);
    if (A->Shown != Show) {
      A->Shown = Show;
      A->DropImage();
    }
  }
}

void TThemedTabControl::Relayout() {
  if (!Pages) return;
  // Clears the flag on every way out, exceptions included. It does not restore an earlier value,
  // so AddPage ends its own guard before it calls here.
  struct TRebuild {
    bool& Flag;
    ~TRebuild() { Flag = false; }
  } Guard{Rebuilding};
  Rebuilding = true;
  if (LayoutMode == 1)
    FitLayout();
  else
    ScrollLayout();
}

// Places the tabs at natural width on a line that ScrollOffset shifts. Three tabs of 80 in a strip
// of 200 overflow; with arrows of 22 there remain 156. At offset 0, without indents, the first tab
// is whole, the second (80 to 160) is cut on the right and the third is clipped.
void TThemedTabControl::ScrollLayout() {
  NaturalWidths = true;
  TRect Strip = TabsRect(false);
  int32_t Avail = Strip.Right - Strip.Left;
  const int32_t H = Theme->GetTabHeight(Frame);
  int32_t Total = 0;
  for (int32_t i = 0; i < Count(); ++i)
    if (PageAt(i)->TabVisible) Total += PageAt(i)->TabButton->LayoutWidth();
  int32_t Align = Alignment;
  const bool Over = Total > Avail;
  if (Over) {
    // Centring has no meaning once the tabs overflow.
    if (Align == 1) Align = 3;
    Strip = TabsRect(true);
    Avail = Strip.Right - Strip.Left;
  } else if (Align != 1) {
    ScrollOffset = 0;
  }
  PlaceArrows(Over);
  int32_t Start = Strip.Left;
  if (Align == 1) {
    Start = Strip.Left + (Avail - Total) / 2;
    ScrollOffset = 0;
  }
  int32_t Limit = ScrollOffset + Avail;
  int32_t First = 0, Second = 0;
  Theme->GetTabIndents(First, Second);
  // Scrolled past the end, as after a tab went or the control grew. With a total of 240, room 156
  // and offset 120, the limit of 276 is 36 too far, so the offset becomes 84 and the last tab ends
  // at the edge.
  if (ScrollOffset > 0 && Total < Limit) {
    ScrollOffset -= Limit - Total;
    Limit = ScrollOffset + Avail;
  }
  const int32_t Top = TabTop(Strip, H);
  bool Hidden = false;
  int32_t Pos = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    TThemedPage* Page = PageAt(i);
    TThemedTabButton* Tab = Page->TabButton;
    if (!Page->TabVisible) {
      UpdateTabClip(Page);
      continue;
    }
    const int32_t W = Tab->LayoutWidth();
    Page->Clipped = !(Pos < Limit && ScrollOffset <= Pos + W + First);
    if (!Page->Clipped) {
      // Bit 0 is a cut on the left, bit 1 on the right. At offset 84 the tab from 80 to 160 gets
      // 1.
      const uint8_t Cut = uint8_t((Pos < ScrollOffset ? 1 : 0) | (Limit < Pos + W ? 2 : 0));
      if (Cut != Tab->Cut) {
        Tab->Cut = Cut;
        Tab->DropImage();
      }
      Hidden |= Cut != 0;
    }
    Hidden |= Page->Clipped;
    Tab->SetPosition(Pos - ScrollOffset + Start + First, Top);
    Tab->SetSize(W, H);
    UpdateTabClip(Page);
    Pos += W;
  }
  // Compares tab bounds with the strip, so it has to follow the placing.
  UpdateEdgeKinds();
  if (Hidden) PlaceArrows(true);
}

// Squeezes the visible tabs to equal widths only when their natural widths do not fit; otherwise,
// or with no visible tab, the scrolling layout does the work.
void TThemedTabControl::FitLayout() {
  if (Count() == 0) return;
  const TRect Strip = TabsRect(false);
  int32_t First = 0, Second = 0;
  Theme->GetTabIndents(First, Second);
  const int32_t Left = Strip.Left + First, Right = Strip.Right - Second;
  int32_t N = 0, T = 0;
  for (int32_t i = 0; i < Count(); ++i)
    if (PageAt(i)->TabVisible) {
      ++N;
      T += PageAt(i)->TabButton->GetWidth();
    }
  if (N == 0 || T <= Right - Left) {
    ScrollLayout();
    return;
  }
  const int32_t H = Theme->GetTabHeight(Frame);
  const int32_t Top = TabTop(Strip, H);
  for (int32_t i = 0; i < Count(); ++i) {
    TThemedTabButton* Tab = PageAt(i)->TabButton;
    // Nothing is cut in this layout, so marks left by scrolling have to go, with the images made
    // for them.
    if (Tab->Cut) {
      Tab->Cut = 0;
      Tab->DropImage();
    }
  }
  PlaceArrows(false);
  NaturalWidths = false;
  // Kept as a fraction so that rounding does not add up. Three tabs in 100 pixels get 33, 33 and
  // 34.
  const double Per = double(Right - Left) / N;
  TThemedTabButton* Prev = nullptr;
  int32_t Index = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    TThemedPage* Page = PageAt(i);
    if (!Page->TabVisible) continue;
    TThemedTabButton* Tab = Page->TabButton;
    Page->Clipped = false;
    Tab->FitWidth = Nearest((Index + 1) * Per - Index * Per);
    int32_t X = Nearest(Left + Index * Per);
    if (Prev) {
      const int32_t PrevRight = Prev->GetPosition().X + Prev->Width;
      // Rounding can leave a gap or an overlap of a pixel; the tab starts where the previous one
      // ended and its width takes up the difference.
      Tab->FitWidth -= PrevRight - X;
      X = PrevRight;
    }
    // The last tab takes what is left, so the row ends exactly at the right edge.
    if (++Index == N) Tab->FitWidth = Right - X;
    Tab->SetPosition(X, Top);
    if (Tab->Width != Tab->FitWidth || Tab->Height != H) {
      Tab->SetSize(Tab->FitWidth, H);
      Tab->DropImage();
    }
    UpdateTabClip(Page);
    Prev = Tab;
  }
  UpdateEdgeKinds();
}

// Tells the theme which border each tab needs: 0 or 4 for the first, 1 between, 2 or 5 for the
// last, where 4 and 5 mean the tab lies on the strip's own edge. A single visible tab gets its
// kind from the theme.
void TThemedTabControl::UpdateEdgeKinds() {
  TThemedPage *FirstPage = nullptr, *LastPage = nullptr;
  for (int32_t i = 0; i < Count(); ++i)
    if (PageAt(i)->TabVisible) {
      if (!FirstPage) FirstPage = PageAt(i);
      LastPage = PageAt(i);
    }
  if (!FirstPage) return;
  auto Set = [](TThemedTabButton* Tab, uint8_t Kind) {
    if (Tab->EdgeKind == Kind) return;
    Tab->EdgeKind = Kind;
    Tab->DropImage();
  };
  if (FirstPage == LastPage) {
    Set(FirstPage->TabButton, Theme->GetSingleTabEdgeKind(Alignment));
    return;
  }
  const TRect Strip = TabsRect(Arrows[0]->Shown);
  auto SameEdge = [&](TThemedTabButton* Tab) {
    TRect R;
    Tab->GetBounds(R);
    return Theme->SameEdge(R, Strip);
  };
  bool Between = false;
  for (int32_t i = 0; i < Count(); ++i) {
    TThemedPage* Page = PageAt(i);
    if (Page == LastPage) break;
    // Tested before Between is set below, so the first tab itself is left out.
    if (Between && Page->TabVisible) Set(Page->TabButton, 1);
    if (Page == FirstPage) Between = true;
  }
  Set(FirstPage->TabButton, SameEdge(FirstPage->TabButton) ? 4 : 0);
  Set(LastPage->TabButton, SameEdge(LastPage->TabButton) ? 5 : 2);
}

// Changes only ScrollOffset; the caller has to lay out afterwards. It relies on the widths and cut
// marks of the last layout.
void TThemedTabControl::EnsureTabVisible(TThemedPage* Page) {
  TThemedTabButton* Tab = Page->TabButton;
  if (!Tab->Cut && !Page->Clipped) return;
  const TRect Strip = TabsRect(Arrows[0]->Shown);
  const int32_t View = Strip.Right - Strip.Left + ScrollOffset;
  int32_t Pos = 0;
  TThemedPage *FirstPage = nullptr, *LastPage = nullptr;
  bool Before = true;
  for (int32_t i = 0; i < Count(); ++i) {
    TThemedPage* P = PageAt(i);
    if (!P->TabVisible) continue;
    if (!FirstPage) FirstPage = P;
    LastPage = P;
    if (P == Page) Before = false;
    if (Before) Pos += P->TabButton->Width;
  }
  const int32_t W = Tab->Width;
  if (Pos >= ScrollOffset) {
    if (Pos + W <= View || View < 1) return;
    // With offset 0 and a view of 156, a middle tab from 80 to 160 lacks 4 pixels; with the margin
    // of 12 the offset becomes 16.
    ScrollOffset += W + Pos - View + (Page == LastPage ? 0 : kScrollMargin);
  } else {
    ScrollOffset = Page == FirstPage ? Pos : Pos - kScrollMargin;
  }
}

// Looks from the end the arrow points to for the first tab in view. If that one is cut on this
// side it is brought in whole, otherwise the nearest clipped tab beyond it; with neither, nothing
// moves.
void TThemedTabControl::ArrowClick(uint8_t Direction) {
  const int32_t N = Count();
  const bool Back = Direction == 1;
  const int32_t Step = Back ? 1 : -1;
  const uint8_t CutBit = Back ? 1 : 2;
  TThemedPage* Target = nullptr;
  int32_t i = Back ? 0 : N - 1;
  while (i >= 0 && i < N && !(PageAt(i)->TabVisible && !PageAt(i)->Clipped)) i += Step;
  if (i >= 0 && i < N) {
    if (PageAt(i)->TabButton->Cut & CutBit) {
      Target = PageAt(i);
    } else {
      for (int32_t j = i - Step; j >= 0 && j < N; j -= Step)
        if (PageAt(j)->TabVisible && PageAt(j)->Clipped) {
          Target = PageAt(j);
          break;
        }
    }
  }
  if (!Target) return;
  EnsureTabVisible(Target);
  Relayout();
  Invalidate();
}

void TThemedTabControl::SetActivePage(TFramePage* APage) {
  auto* Page = dynamic_cast<TThemedPage*>(APage);
  // Pages of another control, other page classes and the page already active are ignored.
  if (!Page || Page->Control != this || Page == ActivePage) return;
  TThemedPage* Old = ActivePage;
  // Worked out before the switch, while the focus still belongs to the old page.
  const bool MoveFocus = (Old && FocusedChild == Old) || Active;
  auto Select = [](TThemedPage* P, bool Value) {
    P->Selected = Value;
    P->TabButton->PlaceCaption();
    P->SetFrameVisible(Value);
  };
  if (Old) Select(Old, false);
  if (Page->TabButton->Cut || Page->Clipped) {
    EnsureTabVisible(Page);
    Select(Page, true);
    ActivePage = Page;
    // Runs after Selected and ActivePage are set, so the layout works with the new selection.
    Relayout();
  } else {
    Select(Page, true);
    ActivePage = Page;
  }
  Changed(nullptr);
  if (Old) UpdateSelectedLook(Old);
  UpdateSelectedLook(Page);
  Invalidate();
  // SizeChanged resizes only the active page, so a page shown again may still have an old size.
  Page->SetBounds(PageRect());
  if (MoveFocus) SetFocusedChild(Page);
}

// Forward has a meaning only when the answer is true, though it is written either way.
bool TThemedTabControl::IsPageSwitchKey(TKeyboardData* Key, bool& Forward) {
  if (Key->Key == 9 && (Key->Shift == 8 || Key->Shift == 10)) {
    Forward = Key->Shift == 8;
    return true;
  }
  Forward = Key->Shift == 8;
  return false;
}

void TThemedTabControl::DoShortCut(TKeyboardData* Key) {
  TFrameTabControl::DoShortCut(Key);
  bool Forward = true;
  // The base class goes first and may have handled the key; of the switch keys only kind 2 acts.
  if (Key->Handled || !IsPageSwitchKey(Key, Forward) || Key->Kind != 2) return;
  if (TThemedPage* Next = FindNextPage(Forward)) SetActivePage(Next);
  Key->Handled = 1;
}

// Steps past hidden tabs and wraps round: from page 2 of 0 to 2, forward gives 0. Without a listed
// starting page it answers the first visible one. If no other tab is visible it can answer the
// starting page, which SetActivePage ignores.
TThemedPage* TThemedTabControl::FindNextPage(bool Forward, TThemedPage* From) {
  const int32_t N = Count();
  if (N == 0) return nullptr;
  if (!From) From = ActivePage;
  const int32_t Start = From ? Pages->IndexOf(From) : -1;
  if (Start < 0) {
    for (int32_t i = 0; i < N; ++i)
      if (PageAt(i)->TabVisible) return PageAt(i);
    return nullptr;
  }
  int32_t i = Start;
  do {
    i = Forward ? (i + 1 == N ? 0 : i + 1) : (i == 0 ? N - 1 : i - 1);
  } while (i != Start && !PageAt(i)->TabVisible);
  return PageAt(i)->TabVisible ? PageAt(i) : nullptr;
}

// Bit 0 of the flags fits the width, bit 1 the height, to the content of all pages, hidden ones
// included, and of the common page.
void TThemedTabControl::AutoSize() {
  if (AutoSizeFlags == 0) return;
  TRect Content{};
  for (int32_t i = 0; i < Count(); ++i) {
    const TRect& C = PageAt(i)->ContentBounds;
    if (IsRectEmpty(C)) continue;
    if (IsRectEmpty(Content))
      Content = C;
    else
      UnionRectVar(Content, C);
  }
  const TRect& Common = CommonPage->ContentBounds;
  if (!IsRectEmpty(Common)) {
    if (IsRectEmpty(Content)) {
      Content = Common;
    } else {
      Content.Right = std::max(Content.Right, Common.Right);
      Content.Bottom = std::max(Content.Bottom, Common.Bottom);
    }
  }
  if (IsRectEmpty(Content)) {
    SetSize((AutoSizeFlags & 1) ? 50 : Width, (AutoSizeFlags & 2) ? 50 : Height);
    return;
  }
  const TRect Area = PageRect();
  // The surplus of the page area over the content's right edge: an area of 188 and content to 150
  // give 38, so a width of 200 becomes 162. A negative value makes the control grow.
  const int32_t DX = (AutoSizeFlags & 1) ? Area.Right - Area.Left - Content.Right : 0;
  const int32_t DY = (AutoSizeFlags & 2) ? Area.Bottom - Area.Top - Content.Bottom : 0;
  if (DX != 0 || DY != 0) SetSize(std::max(50, Width - DX), std::max(50, Height - DY));
}

void TThemedTabControl::SizeChanged() {
  // Create calls Init before Setup, so a size may arrive while there are no theme, pages or
  // arrows.
  if (!Theme) {
    TFrameTabControl::SizeChanged();
    return;
  }
  Relayout();
  FrameImage = nullptr;
  for (int32_t i = 0; i < Count(); ++i) PageAt(i)->TabButton->DropImage();
  const TRect R = PageRect();
  CommonPage->SetBounds(R);
  if (ActivePage) ActivePage->SetBounds(R);
  TFrameTabControl::SizeChanged();
  Frame->SetClip(SizeRect(Width, Height), true);
}

void TThemedTabControl::GetPaintBounds(TRect& R) {
  TFrameTabControl::GetPaintBounds(R);
  const TRect Strip = TabsRect(false);
  if (IsRectEmpty(R))
    R = Strip;
  else if (!IsRectEmpty(Strip))
    UnionRectVar(R, Strip);
}

// The tab buttons paint nothing themselves. The control draws their images here, the selected one
// last, so that it lies over its neighbours and the page frame.
void TThemedTabControl::Paint(TDrawSurface* Surface) {
  if (!FrameImage && Width > 0 && Height > 0) {
    String Name;
    Theme->GetStateName(Name, 0, TabsPosition);
    const TRect Strip = TabsRect(false);
    FrameImage = Theme->GetPageImage(Name, Strip.Bottom - Strip.Top, TPoint{Width, Height}, FrameOffset);
  }
  if (FrameImage)
    Surface->DrawImage(FrameImage.Get(), SizeRect(Width, Height), FrameOffset.X, FrameOffset.Y);
  TThemedTabButton* SelectedTab = nullptr;
  TPoint SelectedAt;
  for (int32_t i = 0; i < Count(); ++i) {
    TThemedPage* Page = PageAt(i);
    TThemedTabButton* Tab = Page->TabButton;
    if (!Page->TabVisible || !Tab->Shown || Page->Clipped) continue;
    TPoint Offset;
    TImage* I = Tab->GetImage(Offset);
    if (!I) continue;
    const TPoint P = Tab->GetPosition();
    const TPoint At{P.X + Offset.X, P.Y + Offset.Y};
    if (Page->Selected) {
      SelectedTab = Tab;
      SelectedAt = At;
      continue;
    }
    TBitmap* B = I->GetBitmap();
    Surface->DrawImage(I, TRect{At.X, At.Y, At.X + B->Width, At.Y + B->Height}, At.X, At.Y);
  }
  if (SelectedTab) {
    TImage* I = SelectedTab->Image.Get();
    TBitmap* B = I->GetBitmap();
    TRect Clip{SelectedAt.X, SelectedAt.Y, SelectedAt.X + B->Width, SelectedAt.Y + B->Height};
    // Keeps a selected tab that is cut by scrolling from being drawn over the arrows.
    const TRect Strip = TabsRect(Arrows[0]->Shown);
    Clip.Left = std::max(Clip.Left, Strip.Left);
    Clip.Right = std::min(Clip.Right, Strip.Right);
    if (Clip.Right > Clip.Left) Surface->DrawImage(I, Clip, SelectedAt.X, SelectedAt.Y);
  }
}

TFrameTabControl* NewThemedTabControl(TFrameControl* Parent) { return TThemedTabControl::Create(Parent); }

void InitThemedTabControl() { TabControlFactory = &NewThemedTabControl; }
