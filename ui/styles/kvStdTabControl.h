// The abstract tab control and page of the self-drawn framework. The themed
// tab control implements them; every operation here fails with an
// assertion ("Abstract method") when called.
#pragma once

#include <cstdint>

#include "ui/frames/kvFrameControls.h"

class TFrameCaption;
class TFramePage;

class TFramePage : public TFrameControl {
  KV_CLASS(TFramePage)
  // The page itself never takes the mouse.
  bool HitTest(int32_t X, int32_t Y) override;

  virtual TFrameControl* GetTabButton();
  virtual TFrameCaption* GetCaptionControl();
  virtual bool GetTabVisible();
  virtual void SetTabVisible(bool Value);
};

class TFrameTabControl : public TFrameControl {
  KV_CLASS(TFrameTabControl)
  virtual TFramePage* GetPage(int32_t AIndex);
  virtual int32_t GetPageCount();
  virtual void SetTabsPosition(int32_t Value);
  virtual int32_t GetTabsPosition();
  virtual void SetAlignment(int32_t Value);
  virtual int32_t GetAlignment();
  virtual TFramePage* GetActivePage();
  virtual void SetActivePage(TFramePage* Page);
  virtual int32_t GetLayoutMode();
  virtual void SetLayoutMode(int32_t Value);
  virtual int32_t GetTabWidth();
  virtual void SetTabWidth(int32_t Value);
  virtual int32_t GetAutoSize();
  virtual void SetAutoSize(int32_t Flags);
  virtual TFramePage* GetCommonPage();
  virtual TFramePage* AddPage();
};
