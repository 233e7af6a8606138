// The options list: a self-drawn form component that stacks lines of
// properties vertically, places each line's properties in columns and
// scrolls vertically (scroll bar and wheel) when the lines are taller than
// the list. A line is a panel holding properties; a property is a cell that
// wraps one content control and can get and set a value as text. The lines
// live in a content panel that is moved to scroll. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/colour/kvColorTypes.h"
#include "ui/frames/kvFormServices.h"
#include "ui/styles/kvCommFrameControls.h"

class TFrameCaption;
class TFrameScrollBar;
class TOptionsLine;
class TOptionsProp;

// Builds a property on Frame (the frame the line made for it).
using TOptionsPropFactory = TOptionsProp* (*)(TDrawFrame* Frame);

// Column x positions of the lines that use the format.
class TOptionsLineFormat : public TRefObject {
  KV_CLASS(TOptionsLineFormat)
  // The vector's length is the capacity.
  std::vector<int32_t> Columns;
  int32_t ColumnCount = 0;
  // A column never starts to the right of a later one.
  bool OrderedColumns = false;

  // Answers the new column's index.
  int32_t AddColumn(int32_t X);
};

class TFrameOptionsList : public TFormComponent {
  KV_CLASS(TFrameOptionsList)
  // Unscaled: the wheel step and the gap an empty line leaves.
  static constexpr int32_t kWheelStep = 32;
  static constexpr int32_t kSpacerHeight = 8;

  // By index; the vector's length is the capacity.
  std::vector<TOptionsLine*> Lines;
  int32_t LineCount = 0;
  int32_t Group = 0;
  // The scrolled content: the lines are its children.
  TFramePanel* Panel = nullptr;
  TFrameScrollBar* VertScrollBar = nullptr;  // made on first need
  std::vector<Ref<TOptionsLineFormat>> LineFormats;
  bool FocusOnClick = false;
  int32_t MarginLeft = 0;
  int32_t MarginTop = 0;
  int32_t MarginRight = 0;
  int32_t MarginBottom = 0;
  TFColorA Color = ColorANone;

  void CreateControls() override;
  TDrawFrame* CreateChildFrame() override;
  virtual TFrameScrollBar* CreateScrollBar(TDrawFrame* Frame);

  TOptionsLine* AddLine(int32_t FormatIndex);
  // Index below 0 or above LineCount appends. An empty last line first
  // gets a spacer.
  TOptionsLine* InsertLine(TDrawFrame* Frame, int32_t Index, int32_t FormatIndex);
  // Adds a first line when there is none.
  TOptionsLine* LastLine();
  // Made on first request; nil for a negative Index.
  TOptionsLineFormat* GetLineFormat(int32_t Index);
  TOptionsLine* FocusedLine();
  bool HasScrollBar();
  void ShowScrollBar(bool Show);
  void UpdateScrollBar();
  // Places the lines from From on; answers the height the lines need.
  int32_t LayoutLines(int32_t From);
  // LayoutLines, then the bar shown or hidden as needed.
  int32_t Relayout(int32_t From);
  // Scrolls so that R (Panel coordinates) is in view.
  void ScrollRectIntoView(const TRect& R);
  // The width left to the columns and the content's height.
  TPoint ClientSize();

  void SizeChanged() override;
  void ActiveChanged() override;
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;

 protected:
  void Dispose() override;

 private:
  int32_t BarWidth();
  void SetOffset(int32_t Offset);
  void WheelScroll(TFrameMouseData* Mouse);
};

class TOptionsLine : public TFramePanel {
  KV_CLASS(TOptionsLine)
  TFrameOptionsList* Owner = nullptr;  // not counted
  int32_t Index = 0;
  // The vector's length is the capacity.
  std::vector<TOptionsProp*> Props;
  int32_t PropCount = 0;
  int32_t FormatIndex = 0;
  int32_t Group = 0;

  // Nil for an Index outside 0 .. PropCount. Text and Value may be empty.
  TOptionsProp* InsertProp(int32_t AIndex, TOptionsPropFactory CreateFunc, const String& Text,
                           const String& Value);
  TOptionsProp* AddProp(TOptionsPropFactory CreateFunc, const String& Text, const String& Value) {
    return InsertProp(PropCount, CreateFunc, Text, Value);
  }
  int32_t ColumnX(int32_t C);
  void LayoutLine();
  // Nil-safe: scrolls Line into its owner's view.
  static void ScrollIntoView(TOptionsLine* Line);

  bool HitTest(int32_t X, int32_t Y) override;
};

class TOptionsProp : public TFrameControl {
  KV_CLASS(TOptionsProp)
  static Ref<TOptionsProp> Create(TDrawFrame* AFrame);
  // Creation step of descendants made with New.
  void InitProp(TDrawFrame* AFrame);

  TOptionsLine* Line = nullptr;         // not counted
  TFrameControl* Control = nullptr;     // a descendant; nil for a spacer
  TFrameCaption* Caption = nullptr;     // shows the text, or nil
  int32_t PropMarginLeft = 0;
  int32_t PropMarginTop = 0;
  int32_t PropMarginRight = 0;
  int32_t PropMarginBottom = 0;
  int32_t Group = 0;

  void SetControl(TFrameControl* AControl, TFrameCaption* ACaption);
  // Nil-safe.
  static TFrameControl* GetControl(TOptionsProp* P) { return P ? P->Control : nullptr; }

  // S := the current value; then, with DoSet, NewValue is applied (S keeps
  // the value from before).
  virtual void GetValue(String& S, const String& NewValue, bool DoSet);
  virtual void GetText(String& S);
  // The caption's text: each "&" is dropped except one that follows a
  // dropped one.
  virtual void SetText(const String& S);
  virtual bool HasValue();

  void GetDisplayValue(String& S) { GetValue(S, String(), false); }
  void SetValueText(const String& Value);

  bool HitTest(int32_t X, int32_t Y) override;
  void SizeChanged() override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  // Checking a radio button unchecks those of the group on every line.
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
};

// S with the property text's ampersand rule applied.
String DropAmpersands(const String& S);
