#include "player/engine/kvGlmEngine2.h"

#include "foundation/kvLog.h"
#include "foundation/kxExceptions.h"
#include "foundation/kxThreads2.h"

namespace {

void WriteProcessLog(const char16_t* Line) {
  if (TLog* log = GetLog()) log->WriteLine(Line);
}

}  // namespace

// ---------------------------------------------------------------------------
// TGlmEventData

void TGlmEventData::Dispose() {
  if (OwnsObj) FreeAndNil(Obj);
  Obj = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TCustomGlmEngine

Ref<TCustomGlmEngine> TCustomGlmEngine::Create(TApplication* App) {
  KvAssert(App);
  Ref<TCustomGlmEngine> engine = New<TCustomGlmEngine>();
  engine->Attach(App);
  return engine;
}

void TCustomGlmEngine::Attach(TApplication* AApp) {
  KvAssert(AApp);
  App = AApp;
  AppEventId = App->NewEventId();
  App->AddHandler(AppEventId, TEventListHandler::Of<&TCustomGlmEngine::AppEvent>(this));
}

void TCustomGlmEngine::Dispose() {
  if (App && AppEventId >= 0) App->RemoveHandler(AppEventId, TEventListHandler::Of<&TCustomGlmEngine::AppEvent>(this));
  App = nullptr;
  TGlmThread::Dispose();
}

void TCustomGlmEngine::PostToApp(int32_t Id, std::span<const int32_t> Ints, TObject* Obj, bool OwnsObj) {
  App->Post(AppEventId, New<TGlmEventData>(Id, Ints, Obj, OwnsObj).Detach());
}

int32_t TCustomGlmEngine::NextSerial() { return ++RequestSerial; }

void TCustomGlmEngine::AppEvent(TObject*, int32_t EventId, TObject* Data) {
  if (EventId != AppEventId || !Data) return;
  auto* data = dynamic_cast<TGlmEventData*>(Data);
  if (!data) return;
  if (data->Id == kEngineFirstFrame && OnFirstFrame) OnFirstFrame(this);
  if (data->Id == kEnginePosition) {
    // A report without its four values is malformed and dropped like a
    // stale one.
    if (data->Ints.size() >= 4 && data->Ints[0] == RequestSerial && OnPosition)
      OnPosition(this, data->Ints[1], data->Ints[2], data->Ints[3] != 0);
    return;
  }
  if (OnEngineEvent) OnEngineEvent(this, data);
}

// ---------------------------------------------------------------------------
// TDeviceKilledMessenger2

void TDeviceKilledMessenger2::Dispose() {
  if (Controller) {
    Controller->Screen = nullptr;
    Controller->KilledMessenger = nullptr;
    Controller = nullptr;
  }
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TGlmDrawController

TGlmDrawController::TGlmDrawController(T3DScreen* AScreen) : Screen(AScreen) {
  ::AddRef(Screen);
  KilledMessenger = New<TDeviceKilledMessenger2>(this).Detach();
  ViewLock = New<TCriticalSection>().Detach();
}

void TGlmDrawController::InitDrawer() {
  if (!Drawer) {
    Drawer = New<T3DDrawer>(Screen).Detach();
    FreeAndNil(ScreenListener);
    ScreenListener = New<TScreenEvent>(Drawer->Screen).Detach();
    ScreenListener->OnScreenEvent = TScreenEvent::TScreenEventProc::Of<&TGlmDrawController::RndLost>(this);
  }
  Drawer->CreateShaders();
}

void TGlmDrawController::RndLost(T3DScreen*, int32_t EventCode, void*) {
  if (EventCode != 1) return;
  Lost = true;
  WriteProcessLog(u"TGlmDrawController.RndLost");
}

TRect TGlmDrawController::GetViewRect() {
  ViewLock->Enter();
  TRect r = ViewRect;
  ViewLock->Leave();
  return r;
}

void TGlmDrawController::SetViewRect(const TRect& R) {
  ViewLock->Enter();
  ViewRect = R;
  ViewLock->Leave();
}

uint8_t TGlmDrawController::GetState() {
  uint8_t state = 0;
  if (Screen && Screen->IsReady()) state |= kDrawReady;
  if (Invalidated || (Screen && Drawer)) state |= kDrawInvalidated;
  Invalidated = false;
  if (Lost) state |= kDrawLost;
  if (Drawer && Drawer->Screen && Drawer->Screen->IsReady()) {
    state |= kDrawInited;
    if (Lost) WriteProcessLog(u"TGlmDrawController.GetState: Inited, not Reinited");
    Lost = false;
  }
  return state;
}

bool TGlmDrawController::Draw(TDrawItem* Root, const TViewParams& ViewParams) {
  if (!Drawer) return false;
  return Drawer->PushViewParams(Root, ViewParams);
}

void TGlmDrawController::Dispose() {
  FreeAndNil(ViewLock);
  FreeAndNil(ScreenListener);
  FreeAndNil(Screen);
  FreeAndNil(KilledMessenger);
  FreeAndNil(Drawer);
  TRefObject::Dispose();
}
