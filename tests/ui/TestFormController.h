// A windowless form controller for tests: it answers False to every setter
// (so the form records each change itself) and records the calls it gets.
#pragma once

#include <string>
#include <vector>

#include "ui/forms/kvForms.h"

// Stands in for a window by keeping an ordered log: most overrides pass their own name to Call,
// which appends it to Calls and hands back false as the answer. The geometry queries, GetHandle
// and GetFullScreen leave no entry and answer from fields, constants or the form's own size.
// Nothing here empties Calls, so a test that checks one step clears it first.
class TTestFormController : public TFormController {
  KV_CLASS(TTestFormController)
  using TFormController::TFormController;

  // The factory tests pass to TKvForm::Create.
  static void Factory(TKvForm* Form) { CreateFor<TTestFormController>(Form); }
  // Yields null when the form's controller is of another type.
  static TTestFormController* Of(TKvForm* Form) { return dynamic_cast<TTestFormController*>(Form->Controller); }

  std::vector<std::string> Calls;
  // 100 wide and 50 high; a test can change it before the form asks.
  TRect DefaultBounds{10, 20, 110, 70};

  void GetDefaultBounds(TRect& R) override { R = DefaultBounds; }
  // The comma discards Call's result, so this query is logged too.
  bool HasMouseCapture() override { return Call("HasMouseCapture"), false; }
  // The shift is fixed and ignores DefaultBounds: client (5, 5) becomes screen (15, 25).
  // ScreenToClient must stay its exact inverse.
  void ClientToScreen(TPoint& P) override {
    P.X += 10;
    P.Y += 20;
  }
  void ScreenToClient(TPoint& P) override {
    P.X -= 10;
    P.Y -= 20;
  }
  bool SetBounds(const TRect&) override { return Call("SetBounds"); }
  bool SetCaption(const String&) override { return Call("SetCaption"); }
  bool SetCursor(int32_t) override { return Call("SetCursor"); }
  // The flag is part of the entry, so showing and hiding can be told apart.
  bool SetVisible(bool Flag) override { return Call(Flag ? "SetVisible(1)" : "SetVisible(0)"); }
  bool SetTaskbarFlag(bool) override { return Call("SetTaskbarFlag"); }
  bool SetStayOnTop(bool) override { return Call("SetStayOnTop"); }
  bool SetWindowState(uint8_t) override { return Call("SetWindowState"); }
  bool SetBorderStyle(uint8_t) override { return Call("SetBorderStyle"); }
  bool SetBorderIcons(uint8_t) override { return Call("SetBorderIcons"); }
  void SetFullScreen(bool) override { Call("SetFullScreen"); }
  void FlashTaskbar() override { Call("FlashTaskbar"); }
  void Activate() override { Call("Activate"); }
  void Close() override { Call("Close"); }
  void SetMouseCapture() override { Call("SetMouseCapture"); }
  void ReleaseMouseCapture() override { Call("ReleaseMouseCapture"); }
  void InvalidateAll() override { Call("InvalidateAll"); }
  void InvalidateRect(const TRect&) override { Call("InvalidateRect"); }
  void GetClientRect(TRect& R) override { R = TRect{0, 0, Form->GetWidth(), Form->GetHeight()}; }
  TPoint GetClientOffset() override { return TPoint{}; }
  os::HWND GetHandle() override { return Handle; }
  bool GetFullScreen() override { return false; }
  // Kind 3 is logged as "DoFormEvent 3".
  void DoFormEvent(TObject*, int32_t Kind, void*) override { Call("DoFormEvent " + std::to_string(Kind)); }

  os::HWND Handle = nullptr;

 private:
  bool Call(const std::string& Name) {
    Calls.push_back(Name);
    return false;
  }
};
