/*
 * Links draw devices with the renderers that draw on them, and holds the hooks for hardware checks
 * and engine creation. A renderer joins its device's list when constructed and leaves it in
 * Dispose; whichever side goes first clears the link, so neither keeps a pointer to the other.
 * Changed bounds pass from the device to its listed renderers.
 */
#include "render3d/core/Dev3DCore.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"

TCheck3DHardwareProc Check3DHardwareHook = nullptr;
TCreate3DEngineProc Create3DEngineHook = nullptr;

// ---------------------------------------------------------------------------
// TDrawDevice

void TDrawDevice::SetBounds(const TRect& Rect, const TPoint& AOrigin, bool AExclusive) {
  const bool sameRect = SameRectOrBothEmpty(Rect, Bounds);
  if (sameRect && AOrigin == Origin && AExclusive == Exclusive) return;
  Bounds = Rect;
  Origin = AOrigin;
  Exclusive = AExclusive;
  // A renderer may leave the list while it follows the change.
  const std::vector<T3DRenderer*> list = Renderers;
  for (T3DRenderer* r : list) r->SetBounds();
}

bool TDrawDevice::IsReady() { return true; }

TRect TDrawDevice::GetOutputRect() const {
  // Bounds gives only the size: Bounds 100,50,740,530 with Origin 10,20 yields 10,20,650,500.
  return TRect{Origin.X, Origin.Y, Origin.X + (Bounds.Right - Bounds.Left), Origin.Y + (Bounds.Bottom - Bounds.Top)};
}

void TDrawDevice::AddAttachment(TRefObject* Attachment) {
  KvAssert(Attachment != nullptr);
  for (TRefObject* a : FAttachments) {
    // Compares exact dynamic classes, so a derived class counts as different. The device owns what
    // it is given, and a rejected duplicate is freed before the assertion fails.
    if (typeid(*a) == typeid(*Attachment)) {
      Free(Attachment);
      KvAssertFail("one attachment of a class");
    }
  }
  FAttachments.push_back(Attachment);
}

void TDrawDevice::RemoveAttachment(TRefObject* Attachment) {
  auto it = std::find(FAttachments.begin(), FAttachments.end(), Attachment);
  if (it != FAttachments.end()) FAttachments.erase(it);
}

void TDrawDevice::Dispose() {
  std::vector<TRefObject*> attachments;
  // Emptied first, so an attachment that calls RemoveAttachment while being freed cannot disturb
  // the loop.
  attachments.swap(FAttachments);
  for (TRefObject* a : attachments) Free(a);
  for (T3DRenderer* r : Renderers) r->DrawDevice = nullptr;
  Renderers.clear();
  Renderers.shrink_to_fit();
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// T3DEngine, T3DRenderer

bool T3DEngine::CheckDeviceState() { return true; }

T3DRenderer::T3DRenderer(TDrawDevice* Device) : DrawDevice(Device) {
  if (Device) Device->Renderers.push_back(this);
}

bool T3DRenderer::IsBackBufferVolatile() { return true; }

void T3DRenderer::Dispose() {
  if (DrawDevice) {
    auto& list = DrawDevice->Renderers;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) list.erase(it);
    DrawDevice = nullptr;
  }
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// Hooks

bool HardwareCheckStub() { return false; }

// Create3DEngineHook stays null here.
void InitDev3DCore() { Check3DHardwareHook = &HardwareCheckStub; }
