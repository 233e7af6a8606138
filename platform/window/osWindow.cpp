// The window table, classes, procedures and per-thread message queues of the
// platform layer. See osWindow.h.
//
// Locking: one mutex guards the class table, the window table and the window
// records' structure; each thread queue has its own mutex. No lock is held
// while a window procedure runs, so procedures may call back into the layer.
#include "platform/window/osWindow.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/kernel/osCaseMap.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/osProcess.h"
#include "platform/kernel/osThreads.h"
#include "platform/kernel/osTime.h"

namespace os {

namespace {

// ---------------------------------------------------------------------------
// Limits

// Window slots; handles carry the slot's generation above these bits.
constexpr uint32_t kWindowIndexBits = 20;
constexpr uint32_t kMaxWindows = 1u << kWindowIndexBits;
constexpr uint32_t kGenerationLimit = 1u << 30;
// Registered class atoms and registered message ids share this range.
constexpr UINT kFirstRegisteredId = 0xC000;
constexpr UINT kLastRegisteredId = 0xFFFF;
// How long the UI thread waits in its event source before looking again.
constexpr DWORD kSourceWaitMs = 250;

// ---------------------------------------------------------------------------
// Assertions and the UI thread

std::atomic<AssertionHandler> gAssertionHandler{nullptr};
std::atomic<DWORD> gUIThread{0};

[[noreturn]] void Fail(const char* message, int line) {
  if (AssertionHandler h = gAssertionHandler.load()) h(message, __FILE__, line);
  throw std::logic_error(message);
}
#define OS_REQUIRE(cond, msg) \
  do { if (!(cond)) Fail(msg, __LINE__); } while (0)

void RequireUIThread() {
  DWORD ui = gUIThread.load();
  OS_REQUIRE(ui == 0 || ui == GetCurrentThreadId(), "window call outside the UI thread");
}

std::u16string Fold(LPCWSTR s) {
  std::u16string r = s ? std::u16string(s) : std::u16string();
  if (!r.empty()) CharUpperBuff(r.data(), DWORD(r.size()));
  return r;
}

inline LPARAM MakeLParam(int lo, int hi) {
  return LPARAM(int32_t(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)));
}

// ---------------------------------------------------------------------------
// Records

struct ClassRec {
  std::u16string name;
  ATOM atom = 0;
  WNDCLASSEX wc{};
  int windows = 0;
  bool predefined = false;
};

enum class ShowState { Normal, Minimized, Maximized };

struct WindowRec {
  HWND handle = nullptr;
  std::shared_ptr<ClassRec> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // set for child windows
  HWND owner = nullptr;   // top-level windows only
  bool messageOnly = false;
  RECT rect{};        // parent client coordinates for children, else screen
  RECT normalRect{};  // the restored rectangle while minimised or maximised
  ShowState state = ShowState::Normal;
  std::u16string text;
  DWORD threadId = 0;
  HINSTANCE instance = nullptr;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  WPARAM font = 0;  // the predefined classes keep their font here
  uint64_t zorder = 0;
  bool destroying = false;
  std::vector<HWND> children;  // creation order
};

struct WindowSlot {
  std::shared_ptr<WindowRec> rec;
  uint32_t generation = 0;
};

struct Core {
  std::mutex lock;
  std::vector<std::shared_ptr<ClassRec>> classes;
  ATOM nextAtom = ATOM(kFirstRegisteredId);
  std::vector<WindowSlot> slots;
  std::deque<uint32_t> freeSlots;
  uint64_t zcounter = 0;
  std::map<std::u16string, UINT> messageNames;
  UINT nextMessageId = kFirstRegisteredId;
  std::vector<HWND> clipboardListeners;
  HWND capture = nullptr;
};

Core& C() {
  static Core* core = new Core();  // lives until the process ends
  return *core;
}

HWND MakeHwnd(uint32_t index, uint32_t generation) {
  uint64_t value = (uint64_t(generation) << kWindowIndexBits) | (index + 1);
  return reinterpret_cast<HWND>(uintptr_t(value));
}

// The record of a live window; called with the core lock held.
std::shared_ptr<WindowRec> FindLocked(Core& c, HWND wnd) {
  uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(wnd));
  uint64_t index = value & (kMaxWindows - 1);
  uint64_t generation = value >> kWindowIndexBits;
  if (index == 0 || index > c.slots.size() || generation == 0 || generation >= kGenerationLimit)
    return nullptr;
  const WindowSlot& slot = c.slots[index - 1];
  if (!slot.rec || slot.generation != generation) return nullptr;
  return slot.rec;
}

std::shared_ptr<WindowRec> Find(HWND wnd) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  return FindLocked(c, wnd);
}

// The record of a live window, or nullptr with ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<WindowRec> FindOrFail(HWND wnd) {
  std::shared_ptr<WindowRec> rec = Find(wnd);
  if (!rec) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return rec;
}

std::shared_ptr<ClassRec> FindClassLocked(Core& c, LPCWSTR name) {
  uintptr_t value = reinterpret_cast<uintptr_t>(name);
  if (value != 0 && value < 0x10000) {
    for (auto& cls : c.classes)
      if (cls->atom == ATOM(value)) return cls;
    return nullptr;
  }
  std::u16string folded = Fold(name);
  for (auto& cls : c.classes)
    if (cls->name == folded) return cls;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Thread queues

struct ThreadQueue {
  DWORD threadId = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<MSG> messages;
  // How many queued messages carry each number, so that a range filter with
  // nothing to find (the mouse range asked after every posted event) answers
  // without walking a long queue.
  std::map<UINT, size_t> numbers;
  bool quit = false;
  int quitCode = 0;
};

struct QueueTable {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

QueueTable& Queues() {
  static QueueTable* table = new QueueTable();
  return *table;
}

// Removes the thread's queue when the thread ends.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    QueueTable& t = Queues();
    std::lock_guard<std::mutex> guard(t.lock);
    t.queues.erase(queue->threadId);
  }
};
thread_local QueueHolder tQueue;

ThreadQueue& OwnQueue() {
  if (!tQueue.queue) {
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = GetCurrentThreadId();
    QueueTable& t = Queues();
    std::lock_guard<std::mutex> guard(t.lock);
    t.queues[q->threadId] = q;
    tQueue.queue = q;
  }
  return *tQueue.queue;
}

std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId) {
  QueueTable& t = Queues();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.queues.find(threadId);
  return it == t.queues.end() ? nullptr : it->second;
}

// The event source and the lock that keeps it alive while a thread wakes it.
std::mutex gSourceLock;
std::atomic<EventSource*> gSource{nullptr};

void WakeThread(ThreadQueue& q) {
  q.changed.notify_all();
  if (q.threadId == gUIThread.load() && gSource.load()) {
    std::lock_guard<std::mutex> guard(gSourceLock);
    if (EventSource* s = gSource.load()) s->Wake();
  }
}

POINT gCursorPos{0, 0};

BOOL PostTo(ThreadQueue& q, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.messages.push_back(MSG{wnd, msg, wParam, lParam, timeGetTime(), gCursorPos});
    q.numbers[msg]++;
  }
  WakeThread(q);
  return TRUE;
}

// With q.lock held.
void Uncount(ThreadQueue& q, UINT msg) {
  auto it = q.numbers.find(msg);
  if (it != q.numbers.end() && --it->second == 0) q.numbers.erase(it);
}

void DropMessagesOf(HWND wnd, DWORD threadId) {
  std::shared_ptr<ThreadQueue> q = QueueOf(threadId);
  if (!q) return;
  std::lock_guard<std::mutex> guard(q->lock);
  std::erase_if(q->messages, [&](const MSG& m) {
    if (m.hwnd != wnd) return false;
    Uncount(*q, m.message);
    return true;
  });
}

// ---------------------------------------------------------------------------
// Sending

LRESULT Send(const std::shared_ptr<WindowRec>& rec, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    Core& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    proc = rec->proc;
  }
  return proc ? proc(rec->handle, msg, wParam, lParam) : 0;
}

bool Alive(const std::shared_ptr<WindowRec>& rec) { return Find(rec->handle) == rec; }

// The screen origin of a window's client area (table windows have no frame).
POINT ScreenOrigin(Core& c, const WindowRec& rec) {
  POINT p{rec.rect.left, rec.rect.top};
  HWND parent = rec.parent;
  while (parent) {
    auto pr = FindLocked(c, parent);
    if (!pr) break;
    p.x += pr->rect.left;
    p.y += pr->rect.top;
    parent = pr->parent;
  }
  return p;
}

// A window's outer rectangle in screen coordinates.
RECT ScreenRectLocked(Core& c, const WindowRec& rec) {
  POINT o = ScreenOrigin(c, rec);
  return RECT{o.x, o.y, o.x + (rec.rect.right - rec.rect.left), o.y + (rec.rect.bottom - rec.rect.top)};
}

// Moves a point by the window's client origin (sign 1: client to screen).
BOOL OffsetByOrigin(HWND wnd, POINT* pt, int sign) {
  auto rec = FindOrFail(wnd);
  if (!rec || !pt) return FALSE;
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  POINT o = ScreenOrigin(c, *rec);
  pt->x += sign * o.x;
  pt->y += sign * o.y;
  return TRUE;
}

// Copies a title into a caller's buffer of `size` units (terminated).
int CopyText(const std::u16string& text, LPWSTR buffer, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return int(n);
}

// The predefined classes' procedure: keeps the font of WM_SETFONT.
LRESULT PredefinedProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SETFONT || msg == WM_GETFONT) {
    auto rec = Find(wnd);
    if (!rec) return 0;
    Core& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (msg == WM_GETFONT) return LRESULT(rec->font);
    rec->font = wParam;
    return 0;
  }
  return DefWindowProc(wnd, msg, wParam, lParam);
}

void EnsurePredefinedLocked(Core& c) {
  if (!c.classes.empty()) return;
  ATOM atom = 0xC000 - 2;
  for (const char16_t* name : {u"STATIC", u"BUTTON"}) {
    auto cls = std::make_shared<ClassRec>();
    cls->name = name;
    cls->atom = atom++;
    cls->predefined = true;
    cls->wc.cbSize = sizeof(WNDCLASSEX);
    cls->wc.lpfnWndProc = &PredefinedProc;
    cls->wc.lpszClassName = cls->name.c_str();
    c.classes.push_back(cls);
  }
}

ATOM RegisterClassRecord(const WNDCLASSEX& wc) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  EnsurePredefinedLocked(c);
  if (!wc.lpszClassName || reinterpret_cast<uintptr_t>(wc.lpszClassName) < 0x10000 ||
      !wc.lpszClassName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (FindClassLocked(c, wc.lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // Atoms of unregistered classes are not handed out again soon: the counter
  // runs through the range before it looks for a free value.
  ATOM atom = 0;
  for (UINT tries = 0; tries <= kLastRegisteredId - kFirstRegisteredId && !atom; ++tries) {
    ATOM candidate = c.nextAtom;
    c.nextAtom = c.nextAtom == kLastRegisteredId ? ATOM(kFirstRegisteredId) : ATOM(c.nextAtom + 1);
    bool used = std::any_of(c.classes.begin(), c.classes.end(),
                            [candidate](const auto& cls) { return cls->atom == candidate; });
    if (!used) atom = candidate;
  }
  if (!atom) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto cls = std::make_shared<ClassRec>();
  cls->name = Fold(wc.lpszClassName);
  cls->atom = atom;
  cls->wc = wc;
  cls->wc.cbSize = sizeof(WNDCLASSEX);
  cls->wc.lpszClassName = cls->name.c_str();
  cls->wc.lpszMenuName = nullptr;
  c.classes.push_back(cls);
  return atom;
}

BOOL CopyClass(LPCWSTR className, WNDCLASSEX* out) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  EnsurePredefinedLocked(c);
  auto cls = FindClassLocked(c, className);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = cls->wc;
  return TRUE;
}

// Frees the record of a destroyed window: the handle becomes stale.
void ReleaseWindow(const std::shared_ptr<WindowRec>& rec) {
  Core& c = C();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(rec->handle));
    uint32_t index = uint32_t(value & (kMaxWindows - 1)) - 1;
    if (index < c.slots.size() && c.slots[index].rec == rec) {
      c.slots[index].rec.reset();
      c.freeSlots.push_back(index);
    }
    if (rec->parent)
      if (auto pr = FindLocked(c, rec->parent)) std::erase(pr->children, rec->handle);
    std::erase(c.clipboardListeners, rec->handle);
    if (c.capture == rec->handle) c.capture = nullptr;
    rec->cls->windows--;
  }
  DropMessagesOf(rec->handle, rec->threadId);
}

void SendDestroyTree(const std::shared_ptr<WindowRec>& rec) {
  Send(rec, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    Core& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    children = rec->children;
  }
  for (HWND child : children)
    if (auto cr = Find(child)) SendDestroyTree(cr);
}

void SendNcDestroyTree(const std::shared_ptr<WindowRec>& rec) {
  std::vector<HWND> children;
  {
    Core& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    children = rec->children;
  }
  for (HWND child : children)
    if (auto cr = Find(child)) SendNcDestroyTree(cr);
  Send(rec, WM_NCDESTROY, 0, 0);
  ReleaseWindow(rec);
}

void MarkDestroying(Core& c, WindowRec& rec) {
  rec.destroying = true;
  for (HWND child : rec.children)
    if (auto cr = FindLocked(c, child)) MarkDestroying(c, *cr);
}

bool HoldsCaptureLocked(Core& c, const WindowRec& rec) {
  for (auto cap = FindLocked(c, c.capture); cap; cap = FindLocked(c, cap->parent))
    if (cap->handle == rec.handle) return true;
  return false;
}

// Applies a new rectangle and z-order and reports it; the common part of
// SetWindowPos, ShowWindow and SetWindowPlacement.
BOOL ApplyWindowPos(const std::shared_ptr<WindowRec>& rec, HWND insertAfter, int x, int y, int cx,
                    int cy, UINT flags) {
  Core& c = C();
  if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
    std::lock_guard<std::mutex> guard(c.lock);
    if (insertAfter == HWND_TOPMOST)
      rec->exStyle |= WS_EX_TOPMOST;
    else
      rec->exStyle &= ~WS_EX_TOPMOST;
  }
  bool wasVisible;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    wasVisible = rec->style & WS_VISIBLE;
  }
  bool show = (flags & SWP_SHOWWINDOW) && !wasVisible;
  bool hide = (flags & SWP_HIDEWINDOW) && wasVisible;
  if (show || hide) {
    Send(rec, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (!Alive(rec)) return FALSE;
    std::lock_guard<std::mutex> guard(c.lock);
    if (show)
      rec->style |= WS_VISIBLE;
    else
      rec->style &= ~WS_VISIBLE;
  }
  WINDOWPOS wp{rec->handle, insertAfter, x, y, cx, cy, flags};
  Send(rec, WM_WINDOWPOSCHANGING, 0, LPARAM(&wp));
  if (!Alive(rec)) return FALSE;
  UINT done = wp.flags;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    RECT r = rec->rect;
    bool moved = !(wp.flags & SWP_NOMOVE) && (wp.x != r.left || wp.y != r.top);
    bool sized = !(wp.flags & SWP_NOSIZE) &&
                 (std::max(wp.cx, 0) != r.right - r.left || std::max(wp.cy, 0) != r.bottom - r.top);
    int w = sized ? std::max(wp.cx, 0) : r.right - r.left;
    int h = sized ? std::max(wp.cy, 0) : r.bottom - r.top;
    if (moved) {
      r.left = wp.x;
      r.top = wp.y;
    }
    r.right = r.left + w;
    r.bottom = r.top + h;
    rec->rect = r;
    if (rec->state == ShowState::Normal) rec->normalRect = r;
    if (!moved) done |= SWP_NOMOVE;
    if (!sized) done |= SWP_NOSIZE;
    if (!(wp.flags & SWP_NOZORDER)) {
      if (wp.hwndInsertAfter == HWND_BOTTOM)
        rec->zorder = 0;
      else
        rec->zorder = ++c.zcounter;
    }
  }
  WINDOWPOS changed = wp;
  changed.flags = done;
  Send(rec, WM_WINDOWPOSCHANGED, 0, LPARAM(&changed));
  return TRUE;
}

// The show state a show command leads to; leaving the normal state keeps the
// restored rectangle, coming back puts it in place again.
void SetShowStateLocked(WindowRec& rec, int cmd) {
  ShowState next = rec.state;
  switch (cmd) {
    case SW_SHOWMINIMIZED: case SW_MINIMIZE: case SW_SHOWMINNOACTIVE: next = ShowState::Minimized; break;
    case SW_SHOWMAXIMIZED: next = ShowState::Maximized; break;
    case SW_SHOWNORMAL: case SW_RESTORE: case SW_SHOWDEFAULT: next = ShowState::Normal; break;
  }
  if (rec.state == ShowState::Normal && next != ShowState::Normal) rec.normalRect = rec.rect;
  if (rec.state != ShowState::Normal && next == ShowState::Normal) rec.rect = rec.normalRect;
  rec.state = next;
}

bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

HWND DeepestChildLocked(Core& c, const WindowRec& rec, POINT p) {
  for (auto it = rec.children.rbegin(); it != rec.children.rend(); ++it) {
    auto cr = FindLocked(c, *it);
    if (!cr || !(cr->style & WS_VISIBLE)) continue;
    if (Contains(ScreenRectLocked(c, *cr), p)) return DeepestChildLocked(c, *cr, p);
  }
  return rec.handle;
}

bool MatchesFilter(const MSG& m, HWND wnd, UINT msgMin, UINT msgMax) {
  if (wnd == reinterpret_cast<HWND>(intptr_t(-1))) {
    if (m.hwnd) return false;
  } else if (wnd && m.hwnd != wnd && !IsChild(wnd, m.hwnd)) {
    return false;
  }
  if (msgMin == 0 && msgMax == 0) return true;
  return m.message >= msgMin && m.message <= msgMax;
}

// Takes the next message for the filter (with q.lock held); the quit from
// PostQuitMessage comes when no matching message waits.
bool TakeLocked(ThreadQueue& q, MSG* out, HWND wnd, UINT msgMin, UINT msgMax, bool remove) {
  bool anyNumber = msgMin == 0 && msgMax == 0;
  auto first = q.numbers.lower_bound(msgMin);
  bool numberQueued = anyNumber || (first != q.numbers.end() && first->first <= msgMax);
  for (auto it = q.messages.begin(); numberQueued && it != q.messages.end(); ++it) {
    if (!MatchesFilter(*it, wnd, msgMin, msgMax)) continue;
    *out = *it;
    if (remove) {
      Uncount(q, it->message);
      q.messages.erase(it);
    }
    return true;
  }
  if (q.quit) {
    *out = MSG{nullptr, WM_QUIT, WPARAM(intptr_t(q.quitCode)), 0, timeGetTime(), gCursorPos};
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

bool FilterWindowValid(HWND wnd) {
  return !wnd || wnd == reinterpret_cast<HWND>(intptr_t(-1)) || Find(wnd);
}

void PumpSource() {
  if (GetCurrentThreadId() != gUIThread.load()) return;
  if (EventSource* s = gSource.load()) s->Pump();
}

}  // namespace

// ---------------------------------------------------------------------------
// Layer set-up

void SetUIThread(DWORD threadId) { gUIThread.store(threadId); }
DWORD GetUIThread() { return gUIThread.load(); }
void SetAssertionHandler(AssertionHandler handler) { gAssertionHandler.store(handler); }

void RaiseLayerAssertion(const char* message, const char* file, int line) {
  if (AssertionHandler h = gAssertionHandler.load()) h(message, file, line);
  throw std::logic_error(message);
}

void SetEventSource(EventSource* source) {
  std::lock_guard<std::mutex> guard(gSourceLock);
  gSource.store(source);
}

// ---------------------------------------------------------------------------
// Classes

ATOM RegisterClass(const WNDCLASS* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEX ex{sizeof(WNDCLASSEX), wc->style,     wc->lpfnWndProc,   wc->cbClsExtra,
                wc->cbWndExtra,     wc->hInstance, wc->hIcon,         wc->hCursor,
                wc->hbrBackground,  wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassRecord(ex);
}

ATOM RegisterClassEx(const WNDCLASSEX* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassRecord(*wc);
}

BOOL UnregisterClass(LPCWSTR className, HINSTANCE) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  EnsurePredefinedLocked(c);
  auto cls = FindClassLocked(c, className ? className : u"");
  if (!cls || cls->predefined) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (cls->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  std::erase(c.classes, cls);
  return TRUE;
}

BOOL GetClassInfo(HINSTANCE, LPCWSTR className, WNDCLASS* wc) {
  WNDCLASSEX ex;
  if (!wc || !CopyClass(className, &ex)) return FALSE;
  *wc = WNDCLASS{ex.style,   ex.lpfnWndProc, ex.cbClsExtra,     ex.cbWndExtra,   ex.hInstance,
                 ex.hIcon,   ex.hCursor,     ex.hbrBackground,  ex.lpszMenuName, ex.lpszClassName};
  return TRUE;
}

BOOL GetClassInfoEx(HINSTANCE, LPCWSTR className, WNDCLASSEX* wc) {
  if (!wc) return FALSE;
  return CopyClass(className, wc);
}

// ---------------------------------------------------------------------------
// Creation and destruction

HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                    int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    void* param) {
  RequireUIThread();
  Core& c = C();
  auto rec = std::make_shared<WindowRec>();
  bool wantVisible = style & WS_VISIBLE;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    EnsurePredefinedLocked(c);
    auto cls = FindClassLocked(c, className);
    if (!cls) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    if (parent == HWND_MESSAGE) {
      rec->messageOnly = true;
    } else if (parent) {
      auto pr = FindLocked(c, parent);
      if (!pr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (style & WS_CHILD)
        rec->parent = parent;
      else
        rec->owner = parent;
    } else if (style & WS_CHILD) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // a child needs its parent
      return nullptr;
    }
    uint32_t index;
    if (!c.freeSlots.empty()) {
      index = c.freeSlots.front();
      c.freeSlots.pop_front();
    } else if (c.slots.size() + 1 < kMaxWindows) {
      index = uint32_t(c.slots.size());
      c.slots.emplace_back();
    } else {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    WindowSlot& slot = c.slots[index];
    slot.generation = slot.generation + 1 >= kGenerationLimit ? 1 : slot.generation + 1;
    slot.rec = rec;
    rec->handle = MakeHwnd(index, slot.generation);
    rec->cls = cls;
    cls->windows++;
    rec->proc = cls->wc.lpfnWndProc;
    rec->style = style & ~WS_VISIBLE;
    rec->exStyle = exStyle;
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;
    rec->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    rec->normalRect = rec->rect;
    rec->threadId = GetCurrentThreadId();
    rec->instance = instance;
    if (rec->parent) {
      rec->id = LONG_PTR(reinterpret_cast<intptr_t>(menu));
      FindLocked(c, rec->parent)->children.push_back(rec->handle);
    }
    rec->zorder = ++c.zcounter;
  }
  OwnQueue();
  HWND wnd = rec->handle;
  std::u16string classText = rec->cls->name;
  CREATESTRUCT cs{param,
                  instance,
                  menu,
                  rec->parent ? rec->parent : rec->owner,
                  rec->rect.bottom - rec->rect.top,
                  rec->rect.right - rec->rect.left,
                  rec->rect.top,
                  rec->rect.left,
                  LONG(style),
                  windowName,
                  className,
                  exStyle};
  if (!rec->parent && !rec->messageOnly) {
    MINMAXINFO mmi{};
    mmi.ptMaxSize = mmi.ptMaxTrackSize = POINT{32767, 32767};
    Send(rec, WM_GETMINMAXINFO, 0, LPARAM(&mmi));
    if (!Alive(rec)) return nullptr;
  }
  if (!Send(rec, WM_NCCREATE, 0, LPARAM(&cs))) {
    if (Alive(rec)) {
      {
        std::lock_guard<std::mutex> guard(c.lock);
        MarkDestroying(c, *rec);
      }
      SendNcDestroyTree(rec);
    }
    return nullptr;
  }
  if (!Alive(rec)) return nullptr;
  RECT client = rec->rect;
  Send(rec, WM_NCCALCSIZE, FALSE, LPARAM(&client));
  if (!Alive(rec)) return nullptr;
  if (Send(rec, WM_CREATE, 0, LPARAM(&cs)) == -1) {
    DestroyWindow(wnd);
    return nullptr;
  }
  if (!Alive(rec)) return nullptr;
  Send(rec, WM_SIZE, SIZE_RESTORED,
       MakeLParam(rec->rect.right - rec->rect.left, rec->rect.bottom - rec->rect.top));
  if (!Alive(rec)) return nullptr;
  Send(rec, WM_MOVE, 0, MakeLParam(rec->rect.left, rec->rect.top));
  if (!Alive(rec)) return nullptr;
  if (wantVisible) ShowWindow(wnd, SW_SHOW);
  return Alive(rec) ? wnd : nullptr;
}

BOOL DestroyWindow(HWND wnd) {
  RequireUIThread();
  auto rec = FindOrFail(wnd);
  if (!rec) return FALSE;
  Core& c = C();
  std::vector<HWND> owned;
  HWND captureHolder = nullptr;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (rec->destroying) return TRUE;
    MarkDestroying(c, *rec);
    for (const WindowSlot& slot : c.slots)
      if (slot.rec && slot.rec->owner == wnd && !slot.rec->destroying) owned.push_back(slot.rec->handle);
    rec->style &= ~WS_VISIBLE;
    if (HoldsCaptureLocked(c, *rec)) {
      captureHolder = c.capture;
      c.capture = nullptr;
    }
  }
  for (HWND o : owned) DestroyWindow(o);
  if (captureHolder)
    if (auto holder = Find(captureHolder)) Send(holder, WM_CAPTURECHANGED, 0, 0);
  SendDestroyTree(rec);
  SendNcDestroyTree(rec);
  return TRUE;
}

BOOL IsWindow(HWND wnd) { return Find(wnd) ? TRUE : FALSE; }

// ---------------------------------------------------------------------------
// Window values

LONG_PTR GetWindowLongPtr(HWND wnd, int index) {
  auto rec = FindOrFail(wnd);
  if (!rec) return 0;
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  switch (index) {
    case GWLP_WNDPROC: return LONG_PTR(reinterpret_cast<intptr_t>(rec->proc));
    case GWLP_HINSTANCE: return LONG_PTR(reinterpret_cast<intptr_t>(rec->instance));
    case GWLP_HWNDPARENT: return LONG_PTR(reinterpret_cast<intptr_t>(rec->parent ? rec->parent : rec->owner));
    case GWLP_ID: return rec->id;
    case GWL_STYLE: return LONG_PTR(LONG(rec->style));
    case GWL_EXSTYLE: return LONG_PTR(LONG(rec->exStyle));
    case GWLP_USERDATA: return rec->userData;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR SetWindowLongPtr(HWND wnd, int index, LONG_PTR value) {
  RequireUIThread();
  auto rec = FindOrFail(wnd);
  if (!rec) return 0;
  Core& c = C();
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    STYLESTRUCT ss;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      ss.styleOld = index == GWL_STYLE ? rec->style : rec->exStyle;
    }
    ss.styleNew = DWORD(value);
    Send(rec, WM_STYLECHANGING, WPARAM(intptr_t(index)), LPARAM(&ss));
    if (!Alive(rec)) return 0;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      (index == GWL_STYLE ? rec->style : rec->exStyle) = ss.styleNew;
    }
    Send(rec, WM_STYLECHANGED, WPARAM(intptr_t(index)), LPARAM(&ss));
    return LONG_PTR(LONG(ss.styleOld));
  }
  std::lock_guard<std::mutex> guard(c.lock);
  LONG_PTR old;
  switch (index) {
    case GWLP_WNDPROC:
      old = LONG_PTR(reinterpret_cast<intptr_t>(rec->proc));
      rec->proc = reinterpret_cast<WNDPROC>(intptr_t(value));
      return old;
    case GWLP_HINSTANCE:
      old = LONG_PTR(reinterpret_cast<intptr_t>(rec->instance));
      rec->instance = reinterpret_cast<HINSTANCE>(intptr_t(value));
      return old;
    case GWLP_HWNDPARENT:
      if (rec->parent) return LONG_PTR(reinterpret_cast<intptr_t>(rec->parent));
      old = LONG_PTR(reinterpret_cast<intptr_t>(rec->owner));
      rec->owner = reinterpret_cast<HWND>(intptr_t(value));
      return old;
    case GWLP_ID:
      old = rec->id;
      rec->id = value;
      return old;
    case GWLP_USERDATA:
      old = rec->userData;
      rec->userData = value;
      return old;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LRESULT CallWindowProc(WNDPROC proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(wnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto rec = Find(wnd);
  if (!rec) return 0;
  Core& c = C();
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
      if (cs && cs->lpszName) {
        std::lock_guard<std::mutex> guard(c.lock);
        rec->text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_CLOSE:
      DestroyWindow(wnd);
      return 0;
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> guard(c.lock);
      auto* text = reinterpret_cast<LPCWSTR>(lParam);
      rec->text = text ? std::u16string(text) : std::u16string();
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (!buffer || wParam == 0) return 0;
      std::lock_guard<std::mutex> guard(c.lock);
      return LRESULT(CopyText(rec->text, buffer, size_t(wParam)));
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> guard(c.lock);
      return LRESULT(rec->text.size());
    }
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!wp) return 0;
      RECT r;
      {
        std::lock_guard<std::mutex> guard(c.lock);
        r = rec->rect;
      }
      if (!(wp->flags & SWP_NOMOVE)) SendMessage(wnd, WM_MOVE, 0, MakeLParam(r.left, r.top));
      if (!(wp->flags & SWP_NOSIZE))
        SendMessage(wnd, WM_SIZE, SIZE_RESTORED, MakeLParam(r.right - r.left, r.bottom - r.top));
      return 0;
    }
    case WM_SETCURSOR: return FALSE;
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_NCACTIVATE: return TRUE;
    case WM_NCHITTEST: {
      RECT r;
      GetWindowRect(wnd, &r);
      POINT p{LONG(int16_t(lParam & 0xFFFF)), LONG(int16_t((lParam >> 16) & 0xFFFF))};
      return Contains(r, p) ? HTCLIENT : HTNOWHERE;
    }
    case WM_CANCELMODE:
      if (GetCapture() == wnd) ReleaseCapture();
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4: bit 29 of lParam is the Alt key.
      if (wParam == 0x73 && (lParam & (LPARAM(1) << 29))) SendMessage(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessage(wnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(wnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(wnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(wnd, SW_RESTORE); break;
      }
      return 0;
  }
  return 0;
}

BOOL SetWindowText(HWND wnd, LPCWSTR text) {
  RequireUIThread();
  if (!FindOrFail(wnd)) return FALSE;
  return SendMessage(wnd, WM_SETTEXT, 0, LPARAM(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowTextLength(HWND wnd) {
  auto rec = FindOrFail(wnd);
  if (!rec) return 0;
  if (rec->threadId == GetCurrentThreadId()) return int(SendMessage(wnd, WM_GETTEXTLENGTH, 0, 0));
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  return int(rec->text.size());
}

int GetWindowText(HWND wnd, LPWSTR buffer, int maxCount) {
  auto rec = FindOrFail(wnd);
  if (!rec || !buffer || maxCount <= 0) return 0;
  if (rec->threadId == GetCurrentThreadId())
    return int(SendMessage(wnd, WM_GETTEXT, WPARAM(maxCount), LPARAM(buffer)));
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  return CopyText(rec->text, buffer, size_t(maxCount));
}

// ---------------------------------------------------------------------------
// Geometry and show state

BOOL GetWindowRect(HWND wnd, RECT* rect) {
  auto rec = FindOrFail(wnd);
  if (!rec || !rect) return FALSE;
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  *rect = ScreenRectLocked(c, *rec);
  return TRUE;
}

BOOL GetClientRect(HWND wnd, RECT* rect) {
  auto rec = FindOrFail(wnd);
  if (!rec || !rect) return FALSE;
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  *rect = RECT{0, 0, rec->rect.right - rec->rect.left, rec->rect.bottom - rec->rect.top};
  return TRUE;
}

BOOL ClientToScreen(HWND wnd, POINT* pt) { return OffsetByOrigin(wnd, pt, 1); }

BOOL ScreenToClient(HWND wnd, POINT* pt) { return OffsetByOrigin(wnd, pt, -1); }

BOOL ShowWindow(HWND wnd, int cmd) {
  RequireUIThread();
  auto rec = FindOrFail(wnd);
  if (!rec) return FALSE;
  Core& c = C();
  bool wasVisible;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    wasVisible = rec->style & WS_VISIBLE;
    SetShowStateLocked(*rec, cmd);
  }
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
  flags |= cmd == SW_HIDE ? SWP_HIDEWINDOW : SWP_SHOWWINDOW;
  if (cmd != SW_HIDE && !wasVisible) flags &= ~SWP_NOZORDER;  // shown windows come to the top
  ApplyWindowPos(rec, HWND_TOP, 0, 0, 0, 0, flags);
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND wnd) {
  auto rec = Find(wnd);
  if (!rec) return FALSE;
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  for (auto r = rec; r; r = FindLocked(c, r->parent))
    if (!(r->style & WS_VISIBLE)) return FALSE;
  return TRUE;
}

BOOL IsIconic(HWND wnd) {
  auto rec = Find(wnd);
  return rec && rec->state == ShowState::Minimized ? TRUE : FALSE;
}

BOOL IsZoomed(HWND wnd) {
  auto rec = Find(wnd);
  return rec && rec->state == ShowState::Maximized ? TRUE : FALSE;
}

BOOL GetWindowPlacement(HWND wnd, WINDOWPLACEMENT* wp) {
  auto rec = FindOrFail(wnd);
  if (!rec || !wp) return FALSE;
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  wp->length = sizeof(WINDOWPLACEMENT);
  wp->flags = 0;
  wp->showCmd = rec->state == ShowState::Minimized   ? SW_SHOWMINIMIZED
                : rec->state == ShowState::Maximized ? SW_SHOWMAXIMIZED
                                                     : SW_SHOWNORMAL;
  wp->ptMinPosition = POINT{-1, -1};
  wp->ptMaxPosition = POINT{-1, -1};
  wp->rcNormalPosition = rec->state == ShowState::Normal ? rec->rect : rec->normalRect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND wnd, const WINDOWPLACEMENT* wp) {
  RequireUIThread();
  auto rec = FindOrFail(wnd);
  if (!rec || !wp) return FALSE;
  Core& c = C();
  bool visible;
  ShowState state;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    rec->normalRect = wp->rcNormalPosition;
    visible = rec->style & WS_VISIBLE;
    state = rec->state;
  }
  const RECT& r = wp->rcNormalPosition;
  if (state == ShowState::Normal)
    ApplyWindowPos(rec, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  if (!Alive(rec)) return FALSE;
  int cmd = int(wp->showCmd);
  if (visible || cmd == SW_HIDE) {
    ShowWindow(wnd, cmd);
  } else {
    std::lock_guard<std::mutex> guard(c.lock);
    SetShowStateLocked(*rec, cmd);
  }
  return Alive(rec) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  RequireUIThread();
  auto rec = FindOrFail(wnd);
  if (!rec) return FALSE;
  return ApplyWindowPos(rec, insertAfter, x, y, cx, cy, flags);
}

BOOL MoveWindow(HWND wnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(wnd, HWND_TOP, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// ---------------------------------------------------------------------------
// Relations

HWND GetParent(HWND wnd) {
  auto rec = FindOrFail(wnd);
  if (!rec) return nullptr;
  if (rec->parent) return rec->parent;
  return (rec->style & WS_POPUP) ? rec->owner : nullptr;
}

HWND GetWindow(HWND wnd, UINT cmd) {
  auto rec = FindOrFail(wnd);
  if (!rec) return nullptr;
  if (cmd == GW_OWNER) return rec->owner;
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HWND SetParent(HWND wnd, HWND newParent) {
  RequireUIThread();
  auto rec = FindOrFail(wnd);
  if (!rec) return nullptr;
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  std::shared_ptr<WindowRec> np;
  if (newParent) {
    np = FindLocked(c, newParent);
    if (!np) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    for (auto r = np; r; r = FindLocked(c, r->parent))
      if (r == rec) {
        SetLastError(ERROR_INVALID_PARAMETER);  // a window cannot hold its own ancestor
        return nullptr;
      }
  }
  HWND old = rec->parent;
  if (auto op = FindLocked(c, old)) std::erase(op->children, wnd);
  rec->parent = newParent;
  if (np) {
    np->children.push_back(wnd);
    rec->owner = nullptr;
  }
  return old;
}

BOOL IsChild(HWND parent, HWND wnd) {
  if (!parent || !wnd) return FALSE;
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  auto rec = FindLocked(c, wnd);
  while (rec && rec->parent) {
    if (rec->parent == parent) return TRUE;
    rec = FindLocked(c, rec->parent);
  }
  return FALSE;
}

DWORD GetWindowThreadProcessId(HWND wnd, DWORD* processId) {
  auto rec = FindOrFail(wnd);
  if (!rec) return 0;
  if (processId) *processId = GetCurrentProcessId();
  return rec->threadId;
}

HWND WindowFromPoint(POINT pt) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  const WindowRec* best = nullptr;
  for (const WindowSlot& slot : c.slots) {
    const WindowRec* r = slot.rec.get();
    if (!r || r->parent || r->messageOnly || !(r->style & WS_VISIBLE) || !Contains(r->rect, pt))
      continue;
    if (!best) {
      best = r;
      continue;
    }
    bool rTop = r->exStyle & WS_EX_TOPMOST, bTop = best->exStyle & WS_EX_TOPMOST;
    if (rTop != bTop ? rTop : r->zorder > best->zorder) best = r;
  }
  return best ? DeepestChildLocked(c, *best, pt) : nullptr;
}

// ---------------------------------------------------------------------------
// Capture

HWND GetCapture() {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.capture;
}

HWND SetCapture(HWND wnd) {
  RequireUIThread();
  Core& c = C();
  HWND prev;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (!FindLocked(c, wnd)) return c.capture;
    prev = c.capture;
    c.capture = wnd;
  }
  if (prev && prev != wnd)
    if (auto pr = Find(prev)) Send(pr, WM_CAPTURECHANGED, 0, LPARAM(reinterpret_cast<intptr_t>(wnd)));
  return prev;
}

BOOL ReleaseCapture() {
  RequireUIThread();
  Core& c = C();
  HWND prev;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    prev = c.capture;
    c.capture = nullptr;
  }
  if (prev)
    if (auto pr = Find(prev)) Send(pr, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Queues

BOOL PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!wnd) return PostTo(OwnQueue(), nullptr, msg, wParam, lParam);
  auto rec = FindOrFail(wnd);
  if (!rec) return FALSE;
  std::shared_ptr<ThreadQueue> q = QueueOf(rec->threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);  // the window's thread has ended
    return FALSE;
  }
  return PostTo(*q, wnd, msg, wParam, lParam);
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> q = QueueOf(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostTo(*q, nullptr, msg, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  ThreadQueue& q = OwnQueue();
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.quit = true;
    q.quitCode = exitCode;
  }
  WakeThread(q);
}

BOOL GetMessage(MSG* msg, HWND wnd, UINT msgMin, UINT msgMax) {
  if (!msg || !FilterWindowValid(wnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  ThreadQueue& q = OwnQueue();
  for (;;) {
    PumpSource();
    bool viaSource = GetCurrentThreadId() == gUIThread.load() && gSource.load();
    {
      std::unique_lock<std::mutex> guard(q.lock);
      if (TakeLocked(q, msg, wnd, msgMin, msgMax, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
      if (!viaSource) {
        // Woken by every post and quit; the time-out only rechecks the source.
        q.changed.wait_for(guard, std::chrono::milliseconds(kSourceWaitMs));
        continue;
      }
    }
    if (EventSource* s = gSource.load()) s->Wait(kSourceWaitMs);
  }
}

BOOL PeekMessage(MSG* msg, HWND wnd, UINT msgMin, UINT msgMax, UINT removeMsg) {
  if (!msg || !FilterWindowValid(wnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ThreadQueue& q = OwnQueue();
  PumpSource();
  std::lock_guard<std::mutex> guard(q.lock);
  return TakeLocked(q, msg, wnd, msgMin, msgMax, removeMsg & PM_REMOVE) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto rec = FindOrFail(wnd);
  if (!rec) return 0;
  OS_REQUIRE(rec->threadId == GetCurrentThreadId(), "SendMessage to a window of another thread");
  return Send(rec, msg, wParam, lParam);
}

BOOL SendNotifyMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto rec = FindOrFail(wnd);
  if (!rec) return FALSE;
  if (rec->threadId != GetCurrentThreadId()) return PostMessage(wnd, msg, wParam, lParam);
  Send(rec, msg, wParam, lParam);
  return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  auto rec = FindOrFail(msg->hwnd);
  if (!rec) return 0;
  return Send(rec, msg->message, msg->wParam, msg->lParam);
}

UINT RegisterWindowMessage(LPCWSTR name) {
  if (!name || !name[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  std::u16string folded = Fold(name);
  auto it = c.messageNames.find(folded);
  if (it != c.messageNames.end()) return it->second;
  if (c.nextMessageId > kLastRegisteredId) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT id = c.nextMessageId++;
  c.messageNames.emplace(std::move(folded), id);
  return id;
}

// ---------------------------------------------------------------------------
// Clipboard listeners

BOOL AddClipboardFormatListener(HWND wnd) {
  if (!FindOrFail(wnd)) return FALSE;
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  if (std::find(c.clipboardListeners.begin(), c.clipboardListeners.end(), wnd) ==
      c.clipboardListeners.end())
    c.clipboardListeners.push_back(wnd);
  return TRUE;
}

BOOL RemoveClipboardFormatListener(HWND wnd) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  if (std::erase(c.clipboardListeners, wnd) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

void ClipboardChanged() {
  std::vector<HWND> listeners;
  {
    Core& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    listeners = c.clipboardListeners;
  }
  for (HWND wnd : listeners) PostMessage(wnd, WM_CLIPBOARDUPDATE, 0, 0);
}

// ---------------------------------------------------------------------------
// Desktop composition

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_POINTER;
  *enabled = TRUE;
  return S_OK;
}

HRESULT DwmSetWindowAttribute(HWND, DWORD, const void*, DWORD) { return S_OK; }

}  // namespace os
