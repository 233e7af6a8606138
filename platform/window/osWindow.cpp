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
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/gdi/osFont.h"
#include "platform/gdi/osGdi.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/osProcess.h"
#include "platform/kernel/osThreads.h"
#include "platform/kernel/text/osCaseMap.h"
#include "platform/kernel/time/osTime.h"
#include "platform/shell/osTaskbar.h"
#include "platform/window/osClipboard.h"
#include "platform/window/osCursors.h"
#include "platform/window/osKeyPress.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindowBackend.h"

namespace os {

namespace {

// ---------------------------------------------------------------------------
// Limits

// Window slots; handles carry the slot's generation above these bits.
constexpr uint32_t kWindowIndexBits = 20;
// 1 << 20 = 1048576. The low bits of a handle hold the slot index plus one, so that zero stays
// free to mean "no window"; this is why creation stops at one slot less than this number.
constexpr uint32_t kMaxWindows = 1u << kWindowIndexBits;
// With 20 index bits below it, a generation under 2^30 keeps a handle's value under 2^50, so
// handles need a pointer of 64 bits.
constexpr uint32_t kGenerationLimit = 1u << 30;
// Registered class atoms and registered message ids share this range.
constexpr UINT kFirstRegisteredId = 0xC000;
// The range holds 0x4000 = 16384 values. Atoms and message ids count through it separately: an
// atom may be used again once its class is gone, a message id is not.
constexpr UINT kLastRegisteredId = 0xFFFF;
// How long the UI thread waits in its event source before looking again.
constexpr DWORD kSourceWaitMs = 250;

// ---------------------------------------------------------------------------
// Assertions and the UI thread

std::atomic<AssertionHandler> gAssertionHandler{nullptr};
// Zero until SetUIThread is called; while it is zero RequireUIThread lets callers on other threads
// through.
std::atomic<DWORD> gUIThread{0};

// The handler hears of the failure first. When it returns, the exception still leaves the call, so
// code after a failed check does not run.
[[noreturn]] void Fail(const char* message, int line) {
  if (AssertionHandler h = gAssertionHandler.load()) h(message, __FILE__, line);
  throw std::logic_error(message);
}
// The do/while makes the check a single statement that fits an unbraced if, and __LINE__ is taken
// where the check stands rather than inside Fail.
#define OS_REQUIRE(cond, msg) \
  do { if (!(cond)) Fail(msg, __LINE__); } while (0)

// Called before a window call reads or changes anything, so that a call from the wrong thread
// leaves the tables as they were.
void RequireUIThread() {
  DWORD ui = gUIThread.load();
  OS_REQUIRE(ui == 0 || ui == GetCurrentThreadId(), "window call outside the UI thread");
}

// Upper-cases a name so that class and message names compare without regard to case: "Button" and
// "BUTTON" both give "BUTTON". NULL gives the empty string, for which the conversion is skipped.
std::u16string Fold(LPCWSTR s) {
  std::u16string r = s ? std::u16string(s) : std::u16string();
  if (!r.empty()) CharUpperBuff(r.data(), DWORD(r.size()));
  return r;
}

// Packs two values into 16 bits each, as WM_SIZE and WM_MOVE carry them. The cast to uint16_t
// keeps a negative low half from spilling into the high one: (-1, 2) gives 0x0002FFFF. The step
// through int32_t extends the sign, so a negative high half gives a negative LPARAM.
inline LPARAM MakeLParam(int lo, int hi) {
  return LPARAM(int32_t(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)));
}

// ---------------------------------------------------------------------------
// Records

struct ClassRec {
  // Kept folded, since FindClassLocked compares it with a folded name. The wc's lpszClassName
  // points into this string, so it must not change once the class is registered.
  std::u16string name;
  ATOM atom = 0;
  WNDCLASSEX wc{};
  // Raised by CreateWindowEx and lowered by ReleaseWindow; UnregisterClass refuses while it is
  // above zero.
  int windows = 0;
  bool predefined = false;
};

enum class ShowState { Normal, Minimized, Maximized };

// One window. Records are held by shared pointer: a call that runs a window procedure keeps its
// record readable even when the procedure destroys the window, and asks Alive before it goes on.
// The fields are written under the core lock; handle and threadId keep the values given at
// creation.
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
  // Higher is nearer the top. Values come from Core::zcounter, which counts up, so raising one
  // window needs no renumbering of others; HWND_BOTTOM stores zero.
  uint64_t zorder = 0;
  // Set for the whole subtree before the first message of a destruction. It makes a nested
  // DestroyWindow return at once and keeps the window from being activated, painted or given a
  // back-end window.
  bool destroying = false;
  std::vector<HWND> children;  // creation order
  // The back-end window of a shown top-level window, and how it was made.
  uint32_t backendId = 0;
  // The flags the back-end window has now. SyncStyle compares them with what the styles ask for
  // and carries over the difference, so a change applied by another path must be noted here too.
  uint32_t backendFlags = 0;
  int fullscreenDisplay = -1;
  RECT borders{};  // decoration around the client area
  // Sizes and origins asked of the back end whose events have not come yet.
  std::deque<POINT> expectedOrigins;
  std::deque<POINT> expectedSizes;
  // 3D devices and swap chains of the window and its children; a GL window
  // stays one after its last device went until a GDI drawing reaches it.
  int devices = 0;
  bool gl = false;
  // The window's last answer to WM_GETMINMAXINFO, kept so that a back-end window made later starts
  // with the same limits.
  POINT minTrack{0, 0};
  POINT maxTrack{0, 0};
  HICON icon = nullptr;  // WM_SETICON's, before the class icon
  // What the last FlashWindowEx asked for; kept on the top-level record, even when a child was
  // named.
  bool flashing = false;
  bool dark = false;  // a dark title bar was asked for
  // The content of a layered window (premultiplied 0xAARRGGBB, top-down),
  // shown instead of its painting while the back end shows alpha.
  std::vector<uint32_t> layered;
  int layeredW = 0, layeredH = 0;
  bool clickThrough = false;
  // The back-end window was shown and not hidden since; drawings of the
  // window and its children that reached it while so (a top-level
  // window's).
  bool backendShown = false;
  ULONGLONG drawsShown = 0;
  // The update rectangle (client coordinates) and its erase flag.
  RECT update{};
  bool erase = false;
  bool restoreMaximized = false;  // a minimised window comes back maximised
};

// The generation moves on each time the slot is filled, so a handle of an earlier window in the
// same slot no longer matches and is treated as dead.
struct WindowSlot {
  std::shared_ptr<WindowRec> rec;
  uint32_t generation = 0;
};

// The state shared by the window calls. The mutex is not recursive: helpers named Locked expect it
// held, and code that holds it must not call functions that take it themselves, such as Find,
// IsChild or GetCapture.
struct Core {
  std::mutex lock;
  std::vector<std::shared_ptr<ClassRec>> classes;
  ATOM nextAtom = ATOM(kFirstRegisteredId);
  std::vector<WindowSlot> slots;
  // Taken from the front and returned at the back, so a freed slot waits behind those freed before
  // it and its generations are used up slowly.
  std::deque<uint32_t> freeSlots;
  uint64_t zcounter = 0;
  std::map<std::u16string, UINT> messageNames;
  UINT nextMessageId = kFirstRegisteredId;
  std::vector<HWND> clipboardListeners;
  HWND capture = nullptr;
  HWND active = nullptr;
  HWND focus = nullptr;
  bool inFront = false;  // false while another program has the focus
  // From back-end id to window, for events coming in. An id is taken out before its back-end
  // window is destroyed, so late events for it are dropped.
  std::unordered_map<uint32_t, HWND> backendWindows;
};

// May be null: windows then still have records, messages and state, and the steps that would show
// something are skipped. Callers load it once into a local and test that copy.
std::atomic<WindowBackend*> gBackend{nullptr};
// Moves on with each SetWindowBackend, so two equal readings mean that the back end was not
// exchanged between them.
std::atomic<uint64_t> gBackendGeneration{0};

Core& C() {
  static Core* core = new Core();  // lives until the process ends
  return *core;
}

// Slot 0 in generation 1 becomes 0x100001, slot 4 in generation 3 becomes 0x300005. FindLocked
// takes the value apart again.
HWND MakeHwnd(uint32_t index, uint32_t generation) {
  uint64_t value = (uint64_t(generation) << kWindowIndexBits) | (index + 1);
  return reinterpret_cast<HWND>(uintptr_t(value));
}

// The record of a live window; called with the core lock held.
std::shared_ptr<WindowRec> FindLocked(Core& c, HWND wnd) {
  // 0x300005 splits into index 5 and generation 3, which means slots[4] with a stored generation
  // of 3.
  uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(wnd));
  uint64_t index = value & (kMaxWindows - 1);
  uint64_t generation = value >> kWindowIndexBits;
  // Index zero covers the null handle. The upper limit on the generation turns away special values
  // such as (HWND)-1, whose upper bits read as 2^44 - 1, before they are taken for a slot.
  if (index == 0 || index > c.slots.size() || generation == 0 || generation >= kGenerationLimit)
    return nullptr;
  const WindowSlot& slot = c.slots[index - 1];
  if (!slot.rec || slot.generation != generation) return nullptr;
  return slot.rec;
}

// The pointer returned keeps the record, not the window: once the lock is released the window may
// be destroyed, so callers that send messages check Alive afterwards.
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

// Who may make a window call and how it fails: Change calls run on the UI
// thread only (RequireUIThread), Query calls on any thread, and both fail
// with ERROR_INVALID_WINDOW_HANDLE when the handle names no live window;
// Probe calls come from any thread and fail without an error code.
enum class CallKind { Query, Change, Probe };

// The opening the window calls share: the thread check of `kind`, then the
// window's record (`rec`, nullptr when the call fails) and the core (`c`).
// The locked opening also takes the core lock once the window is found and
// holds it (`held`) to the end of the call.
struct WindowCall {
  std::shared_ptr<WindowRec> rec;
  Core& c;
};
// `held` is the last member and so the first one destroyed: the lock is released before this
// reference to the record goes. A caller must test `rec` before it uses the core, since a failed
// call comes back without the lock.
struct LockedWindowCall {
  std::shared_ptr<WindowRec> rec;
  Core& c;
  std::unique_lock<std::mutex> held;
};

// The thread check comes before the lookup, so a Change call from the wrong thread is an assertion
// even when its handle is dead.
WindowCall OpenWindow(HWND wnd, CallKind kind) {
  if (kind == CallKind::Change) RequireUIThread();
  std::shared_ptr<WindowRec> rec = kind == CallKind::Probe ? Find(wnd) : FindOrFail(wnd);
  return WindowCall{std::move(rec), C()};
}

// OpenWindow locks and unlocks the core during its lookup, and the mutex is not recursive, so the
// lock is taken anew here. For a handle without a window `held` stays empty.
LockedWindowCall OpenWindowLocked(HWND wnd, CallKind kind) {
  WindowCall call = OpenWindow(wnd, kind);
  std::unique_lock<std::mutex> held;
  if (call.rec) held = std::unique_lock<std::mutex>(call.c.lock);
  return LockedWindowCall{std::move(call.rec), call.c, std::move(held)};
}

// A value below 0x10000 is an atom in the place of a string; it is compared as a number and must
// not be read through. NULL goes the other way: it folds to the empty name, which finds nothing
// because registration refuses empty names.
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
  // The order of locks is queue first, then core: TakeLocked reads the window table while it holds
  // this one. So nothing may post or take messages with the core lock held, or two threads could
  // wait for each other.
  std::mutex lock;
  std::condition_variable changed;
  std::deque<MSG> messages;
  // How many queued messages carry each number, so that a range filter with
  // nothing to find (the mouse range asked after every posted event) answers
  // without walking a long queue.
  std::map<UINT, size_t> numbers;
  // A flag and not a queued message, so that WM_QUIT can be held back until no waiting message
  // matches the filter.
  bool quit = false;
  int quitCode = 0;
};

struct QueueTable {
  std::mutex lock;
  // Shared, so that a thread which has looked a queue up can finish its post even when the queue's
  // own thread ends meanwhile; such a message is then not read.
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

// Makes the calling thread's queue at its first use. Until then QueueOf finds none and posts to
// the thread fail with ERROR_INVALID_THREAD_ID. Later calls answer from the thread-local pointer
// without taking the table's lock.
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
std::atomic<bool (*)()> gKeyPressPeek{nullptr};  // SetKeyPressPeek

// A thread without an event source sleeps on the condition variable; the UI thread may sleep in
// its source instead and needs Wake. The source is loaded a second time under gSourceLock because
// SetEventSource may have taken it away after the first, unlocked test.
void WakeThread(ThreadQueue& q) {
  q.changed.notify_all();
  if (q.threadId == gUIThread.load() && gSource.load()) {
    std::lock_guard<std::mutex> guard(gSourceLock);
    if (EventSource* s = gSource.load()) s->Wake();
  }
}

// The UI thread's work asked by other threads (SetUIThreadWork).
std::atomic<void (*)()> gUIWork{nullptr};
std::atomic<bool> gUIWorkAsked{false};

// Runs the asked work on the UI thread.
void RunAskedUIWork() {
  // The plain load spares the common case the exchange. The flag is cleared before the work runs,
  // so a request made while it runs is kept for another round.
  if (GetCurrentThreadId() != gUIThread.load() || !gUIWorkAsked.load() || !gUIWorkAsked.exchange(false)) return;
  if (void (*work)() = gUIWork.load()) work();
}

POINT gCursorPos{0, 0};

// While this is false GetInputCursorPos fails, but gCursorPos keeps the last known point and new
// messages still carry it.
bool gCursorPosValid = false;

// Where a posted message goes: behind the queue, ahead of it, or in place
// of the one of the same window, number and lParam that waits already.
enum class Placing { Back, Front, Latest };

// The common end of the posting calls: puts the message in under the queue's lock, counts its
// number, and then wakes the thread.
BOOL PostTo(ThreadQueue& q, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, Placing placing = Placing::Back) {
  {
    std::lock_guard<std::mutex> guard(q.lock);
    // The count answers first, so the queue is walked only when a message of this number waits. A
    // replaced message keeps its place and time and changes just its wParam: a lock notice (7)
    // followed by an unlock (8) before the window looks leaves one message with 8.
    if (placing == Placing::Latest && q.numbers.count(msg)) {
      for (MSG& waiting : q.messages)
        if (waiting.hwnd == wnd && waiting.message == msg && waiting.lParam == lParam) {
          // Its thread was woken for it already.
          waiting.wParam = wParam;
          return TRUE;
        }
    }
    MSG m{wnd, msg, wParam, lParam, timeGetTime(), gCursorPos};
    if (placing == Placing::Front) q.messages.push_front(m);
    else q.messages.push_back(m);
    // Must go up with each message put in, as Uncount takes it down: a number missing here would
    // make TakeLocked pass over a message that is queued.
    q.numbers[msg]++;
  }
  // After the queue's lock is released, so that the thread woken does not run straight into it.
  WakeThread(q);
  return TRUE;
}

// With q.lock held.
void Uncount(ThreadQueue& q, UINT msg) {
  // The entry goes when its count reaches zero: PostTo and TakeLocked take the presence of a
  // number as a sign that such a message waits.
  auto it = q.numbers.find(msg);
  if (it != q.numbers.end() && --it->second == 0) q.numbers.erase(it);
}

// Clears what still waits for a destroyed window. The predicate also counts the numbers down,
// which is sound because erase_if asks it once for each message. Called without the core lock, as
// the order of locks demands.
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
  // The procedure is read under the lock, since SetWindowLongPtr may exchange it, and called after
  // the lock is released, so it may call back into the layer. After this returns the window may be
  // gone: callers that go on check Alive. Without a procedure the answer is 0.
  WNDPROC proc;
  {
    Core& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    proc = rec->proc;
  }
  return proc ? proc(rec->handle, msg, wParam, lParam) : 0;
}

// Stays true through a destruction until ReleaseWindow empties the slot, so WM_DESTROY and
// WM_NCDESTROY still reach a live handle.
bool Alive(const std::shared_ptr<WindowRec>& rec) { return Find(rec->handle) == rec; }

// The screen origin of a window's client area: a top-level window's outer
// rectangle less its decoration; children have no frame.
POINT ScreenOrigin(Core& c, const WindowRec& rec) {
  // Sums the offsets up the parent chain. A child at (10, 20) in a window at (100, 50) with
  // borders of 8 on the left and 30 on top starts at (118, 100). A parent that is gone ends the
  // walk.
  POINT p{rec.rect.left + rec.borders.left, rec.rect.top + rec.borders.top};
  HWND parent = rec.parent;
  while (parent) {
    auto pr = FindLocked(c, parent);
    if (!pr) break;
    p.x += pr->rect.left + pr->borders.left;
    p.y += pr->rect.top + pr->borders.top;
    parent = pr->parent;
  }
  return p;
}

// A window's outer rectangle in screen coordinates.
RECT ScreenRectLocked(Core& c, const WindowRec& rec) {
  // A child has no borders, so its client origin is also its outer corner; just the size comes
  // from its own rectangle.
  if (!rec.parent) return rec.rect;
  POINT o = ScreenOrigin(c, rec);
  return RECT{o.x, o.y, o.x + (rec.rect.right - rec.rect.left), o.y + (rec.rect.bottom - rec.rect.top)};
}

// Moves a point by the window's client origin (sign 1: client to screen).
BOOL OffsetByOrigin(HWND wnd, POINT* pt, int sign) {
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Query);
  if (!rec || !pt) return FALSE;
  POINT o = ScreenOrigin(c, *rec);
  pt->x += sign * o.x;
  pt->y += sign * o.y;
  return TRUE;
}

// Copies a title into a caller's buffer of `size` units (terminated).
int CopyText(const std::u16string& text, LPWSTR buffer, size_t size) {
  // `size` counts the terminator and must be at least 1, because size - 1 would wrap at zero;
  // callers check that. "Hello" into 4 units gives "Hel" and returns 3.
  size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return int(n);
}

// The predefined classes' procedure: keeps the font of WM_SETFONT.
LRESULT PredefinedProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SETFONT || msg == WM_GETFONT) {
    auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Probe);
    if (!rec) return 0;
    if (msg == WM_GETFONT) return LRESULT(rec->font);
    rec->font = wParam;
    return 0;
  }
  return DefWindowProc(wnd, msg, wParam, lParam);
}

void EnsurePredefinedLocked(Core& c) {
  // The list is empty only before the first call: the predefined classes cannot be unregistered,
  // so they are added once and stay.
  if (!c.classes.empty()) return;
  // Gives 0xBFFE and 0xBFFF, just below the range of registered atoms, so the two kinds cannot
  // meet.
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

// Adds a class under its folded name with an atom of its own. The predefined classes are put in
// first, so that their names count as taken from the start.
ATOM RegisterClassRecord(const WNDCLASSEX& wc) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  EnsurePredefinedLocked(c);
  // A pointer below 0x10000 would be an atom and not a name; a class needs a real, non-empty name
  // to be found by later.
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
  // One try for each of the 16384 values, so the loop ends even when they are all in use; atom
  // then stays 0 and the call fails.
  for (UINT tries = 0; tries <= kLastRegisteredId - kFirstRegisteredId && !atom; ++tries) {
    ATOM candidate = c.nextAtom;
    // Wraps from 0xFFFF to 0xC000 by hand: plain counting in 16 bits would go on at 0, outside the
    // range.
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
  // Points at the record's own copy, as the caller's string need not outlive the call.
  cls->wc.lpszClassName = cls->name.c_str();
  cls->wc.lpszMenuName = nullptr;
  c.classes.push_back(cls);
  return atom;
}

// The copy's lpszClassName points into the class record, so a caller may use it while the class
// stays registered and has to copy the text to keep it longer.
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
    // The slot is emptied only while it still holds this very record, so a slot filled again would
    // not be cleared and an index does not enter freeSlots twice. The slot's generation stays and
    // makes the old handle stale on the next use.
    if (index < c.slots.size() && c.slots[index].rec == rec) {
      c.slots[index].rec.reset();
      c.freeSlots.push_back(index);
    }
    // Taken out of the parent's list, so that hit tests and walks over the children do not keep
    // meeting a dead handle.
    if (rec->parent)
      if (auto pr = FindLocked(c, rec->parent)) std::erase(pr->children, rec->handle);
    std::erase(c.clipboardListeners, rec->handle);
    if (c.capture == rec->handle) c.capture = nullptr;
    rec->cls->windows--;
  }
  // Once the core lock is released and the handle is stale: PostToWindow refuses new messages for
  // it by then, and the queue's lock must not be taken inside the core's.
  DropMessagesOf(rec->handle, rec->threadId);
}

// A copy of the window's child list, taken under the core lock.
std::vector<HWND> ChildrenOf(const WindowRec& rec) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  return rec.children;
}

// WM_DESTROY goes from the top down: a parent hears it while its children still exist. The list is
// a copy and each child is looked up again, because a procedure may destroy windows on the way.
void SendDestroyTree(const std::shared_ptr<WindowRec>& rec) {
  Send(rec, WM_DESTROY, 0, 0);
  const std::vector<HWND> children = ChildrenOf(*rec);
  for (HWND child : children)
    if (auto cr = Find(child)) SendDestroyTree(cr);
}

// WM_NCDESTROY goes from the bottom up, the reverse of WM_DESTROY, so a window is released after
// its children. It is the last message a window gets; its handle goes stale right after.
void SendNcDestroyTree(const std::shared_ptr<WindowRec>& rec) {
  const std::vector<HWND> children = ChildrenOf(*rec);
  for (HWND child : children)
    if (auto cr = Find(child)) SendNcDestroyTree(cr);
  Send(rec, WM_NCDESTROY, 0, 0);
  ReleaseWindow(rec);
}

// Marks the whole subtree in one go under the lock, before messages are sent. A procedure that
// then calls DestroyWindow on one of these windows gets TRUE and nothing is destroyed twice.
void MarkDestroying(Core& c, WindowRec& rec) {
  rec.destroying = true;
  for (HWND child : rec.children)
    if (auto cr = FindLocked(c, child)) MarkDestroying(c, *cr);
}

// Walks up from the window that has the capture, so it is true for that window and its ancestors.
// Without a capture the first lookup finds nothing and the answer is false.
bool HoldsCaptureLocked(Core& c, const WindowRec& rec) {
  for (auto cap = FindLocked(c, c.capture); cap; cap = FindLocked(c, cap->parent))
    if (cap->handle == rec.handle) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Back-end windows

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The bounding box of both: (10,10,20,20) and (50,50,60,60) give (10,10,60,60). An empty rectangle
// is left out, as an update area of zeros would otherwise stretch the box to the origin.
RECT UnionRect(const RECT& a, const RECT& b) {
  if (IsRectEmpty(a)) return b;
  if (IsRectEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// An empty result is set to zeros, so that rectangles that miss each other do not leave one with
// its edges crossed.
RECT IntersectRect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return IsRectEmpty(r) ? RECT{} : r;
}

bool IsTopLevelWindow(const WindowRec& r) { return !r.parent && !r.messageOnly; }

// Returns the window itself when it has no parent, which includes message-only windows, and null
// when it is given null or a parent in the chain is gone.
std::shared_ptr<WindowRec> TopLevelLocked(Core& c, std::shared_ptr<WindowRec> r) {
  while (r && r->parent) r = FindLocked(c, r->parent);
  return r;
}

// The client size: the outer rectangle less the decoration.
POINT ClientSize(const WindowRec& r) {
  // 800 x 600 outside with borders of 8 left, 8 right, 30 above and 8 below leaves 784 x 562. A
  // window smaller than its borders gives 0, not a negative size.
  return POINT{std::max(0, int((r.rect.right - r.rect.left) - r.borders.left - r.borders.right)),
               std::max(0, int((r.rect.bottom - r.rect.top) - r.borders.top - r.borders.bottom))};
}

RECT ClientOnScreen(const WindowRec& r) {
  POINT s = ClientSize(r);
  LONG x = r.rect.left + r.borders.left, y = r.rect.top + r.borders.top;
  return RECT{x, y, x + s.x, y + s.y};
}

// WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared: a thin
// border alone is not a title bar.
bool IsDecorated(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION; }

// What a window's styles ask of its back-end window.
uint32_t BackendFlagsLocked(Core& c, const WindowRec& r) {
  uint32_t f = 0;
  if (!IsDecorated(r.style)) f |= kBackendBorderless;
  if (r.style & WS_THICKFRAME) f |= kBackendResizable;
  if (r.exStyle & WS_EX_TOOLWINDOW) f |= kBackendUtility;
  // An owner that has been destroyed is not found and counts as none, so the window may have its
  // taskbar button again the next time the flags are worked out.
  if (FindLocked(c, r.owner)) {
    f |= kBackendSkipTaskbar;
    // The self-drawn popups: an owned popup with a thin border.
    if ((r.style & WS_POPUP) && (r.style & WS_CAPTION) == WS_BORDER) f |= kBackendPopupMenu;
  }
  if (r.exStyle & WS_EX_TOPMOST) f |= kBackendAlwaysOnTop;
  if (r.gl) f |= kBackendOpenGL;
  if (r.exStyle & WS_EX_LAYERED) f |= kBackendLayered;
  return f;
}

BOOL CollectMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (GetMonitorInfo(monitor, &mi)) reinterpret_cast<std::vector<RECT>*>(data)->push_back(mi.rcMonitor);
  return TRUE;
}

// The display (index in EnumDisplayMonitors order) a borderless window
// covers exactly, or -1.
int FullscreenDisplay(DWORD style, const RECT& rect, RECT* bounds) {
  if (IsDecorated(style)) return -1;
  std::vector<RECT> monitors;
  EnumDisplayMonitors(nullptr, nullptr, &CollectMonitor, LPARAM(&monitors));
  for (size_t i = 0; i < monitors.size(); ++i)
    if (SameRect(monitors[i], rect)) {
      *bounds = monitors[i];
      return int(i);
    }
  return -1;
}

// Keeps the newest 16, so the list stays short even when the back end merges changes and does not
// answer each one.
void Expect(std::deque<POINT>& q, POINT v) {
  q.push_back(v);
  if (q.size() > 16) q.pop_front();
}

// True when v answers a change the layer asked for; drops it and older ones.
bool TakeExpected(std::deque<POINT>& q, POINT v) {
  // With A, B and C asked for, an event for B drops A and B and leaves C: an older request that
  // was skipped gets no answer any more. An event that matches nothing was caused from outside the
  // layer.
  for (size_t i = 0; i < q.size(); ++i)
    if (q[i].x == v.x && q[i].y == v.y) {
      q.erase(q.begin(), q.begin() + std::ptrdiff_t(i) + 1);
      return true;
    }
  return false;
}

// The whole client area of the window, and of its visible children, needs
// painting with erase.
void InvalidateTreeLocked(Core& c, WindowRec& r) {
  POINT s = ClientSize(r);
  r.update = UnionRect(r.update, RECT{0, 0, s.x, s.y});
  // Set only when there is an area, since a window of no size has nothing to erase. Hidden
  // children are passed over together with everything below them.
  if (!IsRectEmpty(r.update)) r.erase = true;
  for (HWND child : r.children)
    if (auto cr = FindLocked(c, child))
      if (cr->style & WS_VISIBLE) InvalidateTreeLocked(c, *cr);
}

void WakeWindowThread(DWORD threadId);

void OffsetRectBy(RECT& r, LONG dx, LONG dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

// Tells the back end when a window starts or stops covering a display exactly. The monitors are
// listed between two locked sections, so the id is read again afterwards; the last answer is kept
// and an unchanged one goes no further.
void SyncFullscreen(const std::shared_ptr<WindowRec>& rec) {
  WindowBackend* b = gBackend.load();
  if (!b) return;
  Core& c = C();
  DWORD style;
  RECT rect;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (!rec->backendId) return;
    style = rec->style;
    rect = rec->rect;
  }
  RECT bounds{};
  int display = FullscreenDisplay(style, rect, &bounds);
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    id = rec->backendId;
    if (!id || display == rec->fullscreenDisplay) return;
    rec->fullscreenDisplay = display;
  }
  b->SetFullscreen(id, display, bounds);
}

// Gives a shown top-level window its back-end window (hidden until Show).
void MakeBackendWindow(const std::shared_ptr<WindowRec>& rec) {
  WindowBackend* b = gBackend.load();
  if (!b) return;
  Core& c = C();
  BackendWindowSpec spec;
  HICON icon;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // Does nothing for a window that has a back-end window already, so ShowBackendWindow can call
    // it without a test of its own. Children and message-only windows do not get one.
    if (rec->backendId || !IsTopLevelWindow(*rec) || rec->destroying) return;
    spec.title = rec->text;
    spec.client = ClientOnScreen(*rec);
    spec.flags = BackendFlagsLocked(c, *rec);
    // The owner's id, or 0 when the owner is not shown, in which case no modal relation is set
    // below.
    if (auto owner = FindLocked(c, rec->owner)) spec.modalFor = owner->backendId;
    spec.minSize = rec->minTrack;
    spec.maxSize = rec->maxTrack;
    spec.dark = rec->dark;
    // WM_SETICON's icon comes before the class's large one, and that before the class's small one.
    icon = rec->icon ? rec->icon : rec->cls->wc.hIcon ? rec->cls->wc.hIcon : rec->cls->wc.hIconSm;
  }
  // Called with the core lock released: the back end may report events, and BackendWindowEvent
  // takes that lock.
  uint32_t id = b->Create(spec);
  if (!id) return;
  RECT borders = b->BordersSize(id);
  RECT client;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    rec->backendId = id;
    rec->backendFlags = spec.flags;
    rec->borders = borders;
    rec->fullscreenDisplay = -1;
    // Requests made of an earlier back-end window will not be answered by this one; left here they
    // could swallow a real change.
    rec->expectedOrigins.clear();
    rec->expectedSizes.clear();
    c.backendWindows[id] = rec->handle;
    // The borders are known only now, so the client area is worked out again and the outer
    // rectangle stays as it was. A window at (100,100)-(500,400) first asks for that whole area;
    // with borders of 8, 30, 8 and 8 (left, top, right, bottom) it is set to (108,130)-(492,392).
    client = ClientOnScreen(*rec);
  }
  if (!SameRect(client, spec.client)) b->SetClientRect(id, client);
  if (spec.modalFor) b->SetModalFor(id, spec.modalFor);
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  if (icon && IconPixels(icon, pixels, w, h)) b->SetIcon(id, pixels.data(), w, h);
  SyncFullscreen(rec);
}

void DestroyBackendWindow(const std::shared_ptr<WindowRec>& rec) {
  Core& c = C();
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    id = rec->backendId;
    if (!id) return;
    // Unlinked before Destroy is called, so that events which come from the destruction find no
    // window and are dropped.
    c.backendWindows.erase(id);
    rec->backendId = 0;
    rec->backendShown = false;
    rec->fullscreenDisplay = -1;
  }
  if (WindowBackend* b = gBackend.load()) b->Destroy(id);
}

// Shows a layered window's content on its back-end window; false when it
// has none, or the back-end window has no alpha.
bool PresentLayeredContent(const std::shared_ptr<WindowRec>& rec) {
  WindowBackend* b = gBackend.load();
  if (!b) return false;
  Core& c = C();
  std::vector<uint32_t> pixels;
  int w, h;
  uint32_t id;
  bool clickThrough;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    id = rec->backendId;
    // A width of zero means that UpdateLayeredWindow has given no content yet. The pixels are then
    // copied, so the back end can read them without the lock.
    if (!id || rec->layeredW <= 0 || !(rec->exStyle & WS_EX_LAYERED)) return false;
    pixels = rec->layered;
    w = rec->layeredW;
    h = rec->layeredH;
    clickThrough = rec->clickThrough;
  }
  return b->PresentLayered(id, pixels.data(), w, h, clickThrough);
}

// Shows the back-end window, making it first; a newly made window takes the
// record's minimised or maximised state.
void ShowBackendWindow(const std::shared_ptr<WindowRec>& rec, bool activate) {
  WindowBackend* b = gBackend.load();
  if (!b) return;
  Core& c = C();
  bool made;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // Remembered before the window is made: one that existed already has its state from ShowWindow
    // and must not be minimised or maximised again below.
    made = rec->backendId == 0;
  }
  MakeBackendWindow(rec);
  uint32_t id;
  ShowState state;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    id = rec->backendId;
    state = rec->state;
  }
  if (!id) return;
  b->Show(id, activate);
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // The id is compared because the back-end window may have been exchanged during Show; drawings
    // are counted only for the one that is on screen.
    if (rec->backendId == id) rec->backendShown = true;
  }
  if (made && state == ShowState::Minimized) b->Minimize(id);
  if (made && state == ShowState::Maximized) b->Maximize(id);
  // What an unmapped window was given is lost on the way.
  PresentLayeredContent(rec);
}

// Makes the back-end window again (a creation-only flag or its kind
// changed): position, size, title, styles, visibility and focus are kept and
// the procedure sees only the exposure that follows.
void RecreateBackendWindow(const std::shared_ptr<WindowRec>& rec) {
  Core& c = C();
  bool visible, focused;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (!rec->backendId) return;
    visible = rec->style & WS_VISIBLE;
    // Read before the old back-end window goes, since its destruction may move the focus.
    focused = c.active == rec->handle && c.inFront;
  }
  DestroyBackendWindow(rec);
  if (!visible) return;  // made again when next shown
  ShowBackendWindow(rec, focused);
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    id = rec->backendId;
    InvalidateTreeLocked(c, *rec);
  }
  if (focused && id)
    if (WindowBackend* b = gBackend.load()) b->Raise(id);
  // WM_PAINT is not queued but found when messages are fetched, so a sleeping thread has to be
  // woken to notice the new update area.
  WakeWindowThread(rec->threadId);
}

// Carries changed styles to the back-end window.
void SyncStyle(const std::shared_ptr<WindowRec>& rec) {
  WindowBackend* b = gBackend.load();
  if (!b) return;
  Core& c = C();
  uint32_t id, before, now;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    id = rec->backendId;
    if (!id) return;
    // before ^ now leaves the bits that differ. From borderless to borderless and resizable, for
    // example, just the resizable bit remains and one setter runs.
    before = rec->backendFlags;
    now = BackendFlagsLocked(c, *rec);
  }
  // These flags cannot be changed on an existing window. Making it again works the flags out
  // afresh, so the setters below are not needed on this path.
  if ((before ^ now) & kBackendCreationOnly) {
    RecreateBackendWindow(rec);
    return;
  }
  if ((before ^ now) & kBackendBorderless) b->SetBordered(id, !(now & kBackendBorderless));
  if ((before ^ now) & kBackendResizable) b->SetResizable(id, now & kBackendResizable);
  if ((before ^ now) & kBackendAlwaysOnTop) b->SetAlwaysOnTop(id, now & kBackendAlwaysOnTop);
  // A changed border or frame changes the decoration, on which the client size and the screen
  // origin depend.
  RECT borders = b->BordersSize(id);
  {
    std::lock_guard<std::mutex> guard(c.lock);
    rec->backendFlags = now;
    rec->borders = borders;
  }
  SyncFullscreen(rec);
}

// ---------------------------------------------------------------------------
// Activation and focus

WPARAM HwndW(HWND h) { return WPARAM(reinterpret_cast<uintptr_t>(h)); }
LPARAM HwndL(HWND h) { return LPARAM(reinterpret_cast<intptr_t>(h)); }

// Changes the focus first and sends the messages afterwards, so that GetFocus inside them already
// names the new window. A dead target or the window that has the focus already changes nothing;
// NULL takes the focus away.
void MoveFocus(HWND to) {
  Core& c = C();
  HWND from;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    from = c.focus;
    if (from == to || (to && !FindLocked(c, to))) return;
    c.focus = to;
  }
  if (auto fr = Find(from)) Send(fr, WM_KILLFOCUS, HwndW(to), 0);
  if (auto tr = Find(to)) {
    bool still;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      // WM_KILLFOCUS may have moved the focus on. That nested call has sent its own messages, so
      // telling this window that it has the focus would be wrong.
      still = c.focus == to;
    }
    if (still) Send(tr, WM_SETFOCUS, HwndW(from), 0);
  }
}

// Makes `to` (a top-level window, or NULL) the active window: WM_NCACTIVATE
// and WM_ACTIVATE to the old one, then to the new one, then the focus moves.
// raise: the layer's own call, which raises the back-end window too.
void Activate(HWND to, bool raise) {
  Core& c = C();
  HWND from;
  bool fromIconic = false, toIconic = false;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    auto tr = FindLocked(c, to);
    if (to && (!tr || !IsTopLevelWindow(*tr) || tr->destroying)) return;
    from = c.active;
    // The same window is activated again only after the program lost the foreground; its
    // WM_ACTIVATE then names no other window.
    if (from == to && (!to || c.inFront)) return;
    c.active = to;
    if (tr) {
      c.inFront = true;
      // A fresh counter value puts the window above those raised before it.
      tr->zorder = ++c.zcounter;
      id = tr->backendId;
      toIconic = tr->state == ShowState::Minimized;
    }
    if (auto fr = FindLocked(c, from)) fromIconic = fr->state == ShowState::Minimized;
  }
  if (from && from != to)
    if (auto fr = Find(from)) {
      Send(fr, WM_NCACTIVATE, FALSE, 0);
      // The high word of wParam tells that the window is minimised, hence 0x10000, which is bit
      // 16.
      Send(fr, WM_ACTIVATE, WA_INACTIVE | (fromIconic ? 0x10000 : 0), HwndL(to));
    }
  if (to)
    if (auto tr = Find(to)) {
      Send(tr, WM_NCACTIVATE, TRUE, 0);
      Send(tr, WM_ACTIVATE, WA_ACTIVE | (toIconic ? 0x10000 : 0), HwndL(from == to ? nullptr : from));
    }
  HWND focus;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    focus = c.focus;
    if (c.active != to) return;  // a procedure activated another window meanwhile
  }
  // A focus that a procedure has already placed in the new window or one of its children stays
  // there, so a dialog keeps the field it chose while handling WM_ACTIVATE.
  if (!to)
    MoveFocus(nullptr);
  else if (focus != to && !IsChild(to, focus))
    MoveFocus(to);
  if (raise && id)
    if (WindowBackend* b = gBackend.load()) b->Raise(id);
}

// After the active window was hidden or went: its owner when visible.
void ActivateAfter(const std::shared_ptr<WindowRec>& rec) {
  Core& c = C();
  HWND next = nullptr;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // Only the active window hands activation on; hiding or destroying another one leaves it
    // alone. Without a visible owner no window of the program is active afterwards.
    if (c.active != rec->handle) return;
    auto owner = FindLocked(c, rec->owner);
    if (owner && (owner->style & WS_VISIBLE) && !owner->destroying) next = owner->handle;
  }
  Activate(next, false);
}

// The desktop gave the focus to another program.
void LoseForeground(HWND wnd) {
  Core& c = C();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // When the focus goes from one window of the program to another, the gain may be reported
    // before the loss. The old window is then no longer the active one and its loss is ignored.
    if (c.active != wnd || !wnd) return;
  }
  Activate(nullptr, false);
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // Activate leaves this flag alone when it is given NULL, so it is cleared here;
    // GetForegroundWindow answers NULL from then on.
    c.inFront = false;
  }
  if (GetCapture()) ReleaseCapture();
}

// Applies a new rectangle and z-order and reports it; the common part of
// SetWindowPos, ShowWindow and SetWindowPlacement. The back-end window
// follows at once; its later events that match are dropped. A shown
// top-level window is activated unless SWP_NOACTIVATE.
BOOL ApplyWindowPos(const std::shared_ptr<WindowRec>& rec, HWND insertAfter, int x, int y, int cx,
                    int cy, UINT flags) {
  // The steps run in this order: WM_SHOWWINDOW and the visible bit, WM_WINDOWPOSCHANGING, the size
  // limits, the record, the back end, WM_WINDOWPOSCHANGED, activation. Each message may destroy
  // the window, hence the Alive checks between them.
  Core& c = C();
  WindowBackend* b = gBackend.load();
  bool topmostChanged = false;
  if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
    std::lock_guard<std::mutex> guard(c.lock);
    DWORD before = rec->exStyle;
    if (insertAfter == HWND_TOPMOST)
      rec->exStyle |= WS_EX_TOPMOST;
    else
      rec->exStyle &= ~WS_EX_TOPMOST;
    topmostChanged = before != rec->exStyle;
  }
  bool wasVisible, topLevel;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    wasVisible = rec->style & WS_VISIBLE;
    topLevel = IsTopLevelWindow(*rec);
  }
  // Only a real change of visibility counts, so showing a visible window sends no WM_SHOWWINDOW.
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
  // The procedure may alter this structure. Position, size and z-order are then taken from it,
  // while showing, hiding and activation follow the flags the caller gave.
  WINDOWPOS wp{rec->handle, insertAfter, x, y, cx, cy, flags};
  Send(rec, WM_WINDOWPOSCHANGING, 0, LPARAM(&wp));
  if (!Alive(rec)) return FALSE;
  if (topLevel && !(wp.flags & SWP_NOSIZE)) {
    // The size limits, asked again before every size the layer applies.
    MINMAXINFO mmi{};
    mmi.ptMaxSize = mmi.ptMaxTrackSize = POINT{32767, 32767};
    Send(rec, WM_GETMINMAXINFO, 0, LPARAM(&mmi));
    if (!Alive(rec)) return FALSE;
    uint32_t id;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      rec->minTrack = mmi.ptMinTrackSize;
      rec->maxTrack = mmi.ptMaxTrackSize;
      id = rec->backendId;
    }
    if (id && b) b->SetMinMaxSize(id, mmi.ptMinTrackSize, mmi.ptMaxTrackSize);
  }
  // Gains SWP_NOMOVE and SWP_NOSIZE below when nothing moved or changed size, so that
  // DefWindowProc sends WM_MOVE and WM_SIZE for real changes alone.
  UINT done = wp.flags;
  bool moved, sized;
  uint32_t id;
  RECT client;
  bool topmost;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    RECT r = rec->rect;
    moved = !(wp.flags & SWP_NOMOVE) && (wp.x != r.left || wp.y != r.top);
    // A negative size counts as zero, here and in the size stored, so asking for -5 on a window of
    // width 0 is no change.
    sized = !(wp.flags & SWP_NOSIZE) &&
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
    // While the window is in its normal state the restored rectangle follows it; minimised or
    // maximised, it keeps the place to come back to.
    if (rec->state == ShowState::Normal) rec->normalRect = r;
    if (!moved) done |= SWP_NOMOVE;
    if (!sized) done |= SWP_NOSIZE;
    if (!(wp.flags & SWP_NOZORDER)) {
      if (wp.hwndInsertAfter == HWND_BOTTOM)
        rec->zorder = 0;
      else
        rec->zorder = ++c.zcounter;
    }
    id = rec->backendId;
    client = ClientOnScreen(*rec);
    topmost = rec->exStyle & WS_EX_TOPMOST;
    // Noted under the lock before SetClientRect is called, so the events that answer it find their
    // entry and are not taken for moves by the user.
    if (id && (moved || sized)) {
      Expect(rec->expectedOrigins, POINT{client.left, client.top});
      Expect(rec->expectedSizes, POINT{client.right - client.left, client.bottom - client.top});
    }
    // The setter below is called directly and not through SyncStyle, so the bit is flipped here to
    // match; otherwise the next SyncStyle would see a difference that is already applied.
    if (topmostChanged && id) rec->backendFlags ^= kBackendAlwaysOnTop;
    if (sized && (rec->style & WS_VISIBLE)) {
      auto top = TopLevelLocked(c, rec);
      if (top && top->backendId) InvalidateTreeLocked(c, *rec);
    }
  }
  // From the caller's flags: a child, a window being hidden, or one that stays hidden is not
  // activated.
  bool activate = topLevel && !(flags & SWP_NOACTIVATE) && !hide && (wasVisible || show);
  if (topLevel && b) {
    if (id && (moved || sized)) b->SetClientRect(id, client);
    if (id && topmostChanged) b->SetAlwaysOnTop(id, topmost);
    if (id && hide) {
      {
        std::lock_guard<std::mutex> guard(c.lock);
        // Cleared before Hide, so that drawings made from now on are not counted as shown.
        rec->backendShown = false;
      }
      b->Hide(id);
    }
    if (show) ShowBackendWindow(rec, activate);
    if (moved || sized || topmostChanged) SyncFullscreen(rec);
  }
  if (hide && topLevel) ActivateAfter(rec);
  if (!Alive(rec)) return FALSE;
  WINDOWPOS changed = wp;
  changed.flags = done;
  Send(rec, WM_WINDOWPOSCHANGED, 0, LPARAM(&changed));
  // A window shown just now had the activation passed to its back-end window by ShowBackendWindow;
  // one that was visible already is raised here.
  if (activate && Alive(rec)) Activate(rec->handle, !show);
  return Alive(rec) ? TRUE : FALSE;
}

// The show state a show command leads to; leaving the normal state keeps the
// restored rectangle, coming back puts it in place again.
void SetShowStateLocked(WindowRec& rec, int cmd) {
  // Commands not listed, such as SW_SHOW and SW_HIDE, leave the state as it is. A maximised window
  // that is minimised notes restoreMaximized, so the first SW_RESTORE makes it maximised again and
  // a second one normal.
  ShowState next = rec.state;
  switch (cmd) {
    case SW_SHOWMINIMIZED: case SW_MINIMIZE: case SW_SHOWMINNOACTIVE: next = ShowState::Minimized; break;
    case SW_SHOWMAXIMIZED: next = ShowState::Maximized; break;
    case SW_RESTORE:
      next = rec.state == ShowState::Minimized && rec.restoreMaximized ? ShowState::Maximized : ShowState::Normal;
      break;
    case SW_SHOWNORMAL: case SW_SHOWDEFAULT: next = ShowState::Normal; break;
  }
  if (next == ShowState::Minimized && rec.state != ShowState::Minimized)
    rec.restoreMaximized = rec.state == ShowState::Maximized;
  if (rec.state == ShowState::Normal && next != ShowState::Normal) rec.normalRect = rec.rect;
  if (rec.state != ShowState::Normal && next == ShowState::Normal) rec.rect = rec.normalRect;
  rec.state = next;
}

bool Contains(const RECT& r, POINT p) {
  // Right and bottom edges lie outside: in (0,0,10,10) the point (9,9) is in and (10,10) is not,
  // so of two windows side by side just one holds a point on their common edge.
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Goes through the children from the newest to the oldest, so the later one wins where siblings
// overlap; zorder is not asked here. The descent repeats inside the child found and ends at the
// window none of whose visible children holds the point.
HWND DeepestChildLocked(Core& c, const WindowRec& rec, POINT p) {
  for (auto it = rec.children.rbegin(); it != rec.children.rend(); ++it) {
    auto cr = FindLocked(c, *it);
    if (!cr || !(cr->style & WS_VISIBLE)) continue;
    if (Contains(ScreenRectLocked(c, *cr), p)) return DeepestChildLocked(c, *cr, p);
  }
  return rec.handle;
}

bool MatchesFilter(const MSG& m, HWND wnd, UINT msgMin, UINT msgMax) {
  // (HWND)-1 asks for messages that belong to no window. Another handle passes its own messages
  // and those of its children at any depth; IsChild takes the core lock, so the caller must not
  // hold it.
  if (wnd == reinterpret_cast<HWND>(intptr_t(-1))) {
    if (m.hwnd) return false;
  } else if (wnd && m.hwnd != wnd && !IsChild(wnd, m.hwnd)) {
    return false;
  }
  if (msgMin == 0 && msgMax == 0) return true;
  return m.message >= msgMin && m.message <= msgMax;
}

// A visible window of the thread that needs painting and passes the window
// filter (made on retrieval, never queued; it stays until validated).
HWND PaintCandidate(DWORD threadId, HWND filter) {
  // Messages without a window include no paint message.
  if (filter == reinterpret_cast<HWND>(intptr_t(-1))) return nullptr;
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  for (const WindowSlot& slot : c.slots) {
    const WindowRec* r = slot.rec.get();
    if (!r || r->threadId != threadId || r->destroying || IsRectEmpty(r->update)) continue;
    bool visible = true, passes = !filter;
    // Goes up the ancestors once for two answers: a hidden ancestor rules the window out, and an
    // ancestor equal to the filter lets it pass.
    for (auto a = slot.rec; a; a = FindLocked(c, a->parent)) {
      if (!(a->style & WS_VISIBLE)) visible = false;
      if (a->handle == filter) passes = true;
    }
    if (visible && passes) return r->handle;
  }
  return nullptr;
}

// Takes the next message for the filter (with q.lock held); the quit from
// PostQuitMessage comes when no matching message waits.
bool TakeLocked(ThreadQueue& q, MSG* out, HWND wnd, UINT msgMin, UINT msgMax, bool remove) {
  bool anyNumber = msgMin == 0 && msgMax == 0;
  // The first queued number at or above msgMin. When it lies beyond msgMax no message can match
  // and the walk is skipped: with just number 15 queued, a request for 512 to 521 ends here.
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
  // The quit is handed out whatever the filter says, and before painting. Looking without removing
  // leaves it set.
  if (q.quit) {
    *out = MSG{nullptr, WM_QUIT, WPARAM(intptr_t(q.quitCode)), 0, timeGetTime(), gCursorPos};
    if (remove) q.quit = false;
    return true;
  }
  // Painting comes last, so input and posted messages go first. `remove` has no effect on it: the
  // same window is offered again until BeginPaint or ValidateRect empties its update area.
  if (anyNumber || (msgMin <= WM_PAINT && WM_PAINT <= msgMax)) {
    if (HWND p = PaintCandidate(q.threadId, wnd)) {
      *out = MSG{p, WM_PAINT, 0, 0, timeGetTime(), gCursorPos};
      return true;
    }
  }
  return false;
}

bool FilterWindowValid(HWND wnd) {
  return !wnd || wnd == reinterpret_cast<HWND>(intptr_t(-1)) || Find(wnd);
}

// Does nothing off the UI thread. Callers run it before they take their queue's lock, because the
// pump can post into that same queue, as the close event does.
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

// The same path as Fail, for checks in other sources, which hand in their own file and line.
void RaiseLayerAssertion(const char* message, const char* file, int line) {
  if (AssertionHandler h = gAssertionHandler.load()) h(message, file, line);
  throw std::logic_error(message);
}

// The lock waits for a Wake that is under way, so when this returns no other thread is still
// waking the old source.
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
  // A window keeps using its class's brush, cursor and icon, so the class stays until its last
  // window is released.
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
  // Runs on the UI thread in two parts: the record is built and entered into the table under one
  // lock, then the messages go out without it. After each message the window may be gone, in which
  // case the call returns NULL.
  RequireUIThread();
  Core& c = C();
  auto rec = std::make_shared<WindowRec>();
  // Kept aside and left out of the stored style, so that ShowWindow at the end sees a hidden
  // window and goes through the full steps of showing it.
  bool wantVisible = style & WS_VISIBLE;
  // CW_USEDEFAULT: half the primary monitor's work area, centred on it.
  RECT work{};
  bool haveWork = false;
  if (x == CW_USEDEFAULT || width == CW_USEDEFAULT) {
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    if (HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); primary && GetMonitorInfo(primary, &mi)) {
      work = mi.rcWork;
      haveWork = !(style & WS_CHILD);
    }
  }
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
      // One argument serves two relations: a child gets a parent, whose client area it lives in,
      // while another window gets an owner.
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
    // A new slot starts at 0 and becomes 1. At the limit it goes back to 1 and not 0, since
    // generation 0 marks an invalid handle; a handle value thus comes back only after 2^30 - 1
    // uses of its slot.
    slot.generation = slot.generation + 1 >= kGenerationLimit ? 1 : slot.generation + 1;
    slot.rec = rec;
    rec->handle = MakeHwnd(index, slot.generation);
    rec->cls = cls;
    cls->windows++;
    rec->proc = cls->wc.lpfnWndProc;
    rec->style = style & ~WS_VISIBLE;
    rec->exStyle = exStyle;
    // The size comes before the position, which needs it for centring. A work area of 1920 x 1040
    // at the origin gives 960 x 520 at (480, 260). For a child or without a monitor both fall back
    // to 0.
    if (width == CW_USEDEFAULT) {
      width = haveWork ? (work.right - work.left) / 2 : 0;
      height = haveWork ? (work.bottom - work.top) / 2 : 0;
    }
    if (x == CW_USEDEFAULT) {
      x = haveWork ? work.left + (work.right - work.left - width) / 2 : 0;
      y = haveWork ? work.top + (work.bottom - work.top - height) / 2 : 0;
    }
    rec->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    rec->normalRect = rec->rect;
    rec->threadId = GetCurrentThreadId();
    rec->instance = instance;
    if (rec->parent) {
      // For a child the menu argument carries its number, which GWLP_ID reads back.
      rec->id = LONG_PTR(reinterpret_cast<intptr_t>(menu));
      // The parent cannot be missing: it was found above under this same hold of the lock.
      FindLocked(c, rec->parent)->children.push_back(rec->handle);
    }
    rec->zorder = ++c.zcounter;
  }
  // Makes sure that the thread has a queue before the handle gets out, so that other threads can
  // post to the window.
  OwnQueue();
  HWND wnd = rec->handle;
  std::u16string classText = rec->cls->name;
  // Filled by position, in the order height, width, top, left. The style is the one asked for,
  // WS_VISIBLE included, unlike the one in the record.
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
    std::lock_guard<std::mutex> guard(c.lock);
    rec->minTrack = mmi.ptMinTrackSize;
    rec->maxTrack = mmi.ptMaxTrackSize;
  }
  // Zero refuses the window before it counts as created, so it is released with WM_NCDESTROY
  // alone. A failing WM_CREATE further down goes through DestroyWindow and gets WM_DESTROY as
  // well.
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
  // The answer is not read: the decoration comes from the back end's borders, once there is a
  // back-end window.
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
  auto [rec, c] = OpenWindow(wnd, CallKind::Change);
  if (!rec) return FALSE;
  // Gathered under the lock and destroyed after it is released, because their destruction sends
  // messages. Owned windows go before their owner's own teardown.
  std::vector<HWND> owned;
  HWND captureHolder = nullptr;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // A second call, for example from the window's own WM_DESTROY, reports success and leaves the
    // work to the first.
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
  // Activation and focus leave while the procedure can still answer, and before the back-end
  // window goes, so that the owner is active by then.
  ActivateAfter(rec);
  {
    HWND focus;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      focus = c.focus;
    }
    // Covers a focus in a child as well; otherwise c.focus would go on naming a window of the
    // subtree that is about to go.
    if (focus && (focus == wnd || IsChild(wnd, focus))) MoveFocus(nullptr);
  }
  // Gone before WM_DESTROY is sent: what a procedure draws while handling that message reaches no
  // screen.
  DestroyBackendWindow(rec);
  if (captureHolder) {
    // c.capture was cleared above, so GetCapture inside WM_CAPTURECHANGED no longer names the
    // holder.
    if (WindowBackend* b = gBackend.load()) b->CaptureMouse(false);
    if (auto holder = Find(captureHolder)) Send(holder, WM_CAPTURECHANGED, 0, 0);
  }
  SendDestroyTree(rec);
  SendNcDestroyTree(rec);
  return TRUE;
}

BOOL IsWindow(HWND wnd) { return Find(wnd) ? TRUE : FALSE; }

// ---------------------------------------------------------------------------
// Window values

LONG_PTR GetWindowLongPtr(HWND wnd, int index) {
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Query);
  if (!rec) return 0;
  switch (index) {
    case GWLP_WNDPROC: return LONG_PTR(reinterpret_cast<intptr_t>(rec->proc));
    case GWLP_HINSTANCE: return LONG_PTR(reinterpret_cast<intptr_t>(rec->instance));
    case GWLP_HWNDPARENT: return LONG_PTR(reinterpret_cast<intptr_t>(rec->parent ? rec->parent : rec->owner));
    case GWLP_ID: return rec->id;
    // Through LONG, so a style with its top bit set, such as WS_POPUP, comes back sign-extended as
    // a negative value.
    case GWL_STYLE: return LONG_PTR(LONG(rec->style));
    case GWL_EXSTYLE: return LONG_PTR(LONG(rec->exStyle));
    case GWLP_USERDATA: return rec->userData;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// Styles go through WM_STYLECHANGING and WM_STYLECHANGED and then to the back end; a new owner
// goes to the back end as well; the other values are exchanged under the lock. Each branch returns
// the former value, which a caller that replaces the procedure needs for CallWindowProc.
LONG_PTR SetWindowLongPtr(HWND wnd, int index, LONG_PTR value) {
  auto [rec, c] = OpenWindow(wnd, CallKind::Change);
  if (!rec) return 0;
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    STYLESTRUCT ss;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      ss.styleOld = index == GWL_STYLE ? rec->style : rec->exStyle;
    }
    // The procedure may change styleNew while it handles WM_STYLECHANGING; what it leaves there is
    // stored.
    ss.styleNew = DWORD(value);
    Send(rec, WM_STYLECHANGING, WPARAM(intptr_t(index)), LPARAM(&ss));
    if (!Alive(rec)) return 0;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      (index == GWL_STYLE ? rec->style : rec->exStyle) = ss.styleNew;
    }
    Send(rec, WM_STYLECHANGED, WPARAM(intptr_t(index)), LPARAM(&ss));
    if (Alive(rec)) SyncStyle(rec);
    return LONG_PTR(LONG(ss.styleOld));
  }
  if (index == GWLP_HWNDPARENT) {
    LONG_PTR old;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      // A child's parent is not changed here, just reported; SetParent is the call for that.
      if (rec->parent) return LONG_PTR(reinterpret_cast<intptr_t>(rec->parent));
      old = LONG_PTR(reinterpret_cast<intptr_t>(rec->owner));
      rec->owner = reinterpret_cast<HWND>(intptr_t(value));
    }
    SyncStyle(rec);  // an owned window stays off the taskbar
    return old;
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

// The default answers. The lock is taken case by case and released before messages or back-end
// calls go out, because those come back into the layer.
LRESULT DefWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto [rec, c] = OpenWindow(wnd, CallKind::Probe);
  if (!rec) return 0;
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
      // The title is stored here, so a procedure that answers WM_NCCREATE without passing it on
      // starts with an empty one. TRUE lets the creation go on.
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
      uint32_t id;
      std::u16string title;
      {
        std::lock_guard<std::mutex> guard(c.lock);
        auto* text = reinterpret_cast<LPCWSTR>(lParam);
        rec->text = text ? std::u16string(text) : std::u16string();
        id = rec->backendId;
        // A copy for the back end, which is called without the lock, when rec->text may already
        // change again.
        title = rec->text;
      }
      if (WindowBackend* b = gBackend.load(); b && id) b->SetTitle(id, title);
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
      POINT origin, size;
      WPARAM kind;
      {
        std::lock_guard<std::mutex> guard(c.lock);
        origin = POINT{rec->rect.left + rec->borders.left, rec->rect.top + rec->borders.top};
        size = ClientSize(*rec);
        kind = rec->state == ShowState::Minimized   ? SIZE_MINIMIZED
               : rec->state == ShowState::Maximized ? SIZE_MAXIMIZED
                                                    : SIZE_RESTORED;
      }
      // WM_MOVE and WM_SIZE come from here: a procedure that keeps WM_WINDOWPOSCHANGED to itself
      // does not get them for a change of position. They tell the client area's origin and size,
      // without the decoration.
      if (!(wp->flags & SWP_NOMOVE)) SendMessage(wnd, WM_MOVE, 0, MakeLParam(origin.x, origin.y));
      if (!(wp->flags & SWP_NOSIZE)) SendMessage(wnd, WM_SIZE, kind, MakeLParam(size.x, size.y));
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint empties the update area. Without it TakeLocked would offer WM_PAINT for the
      // same window over and over.
      BeginPaint(wnd, &ps);
      EndPaint(wnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      RECT area;
      {
        std::lock_guard<std::mutex> guard(c.lock);
        brush = rec->cls->wc.hbrBackground;
        area = rec->update;
      }
      // Zero tells BeginPaint that nothing was erased, and it passes that on to the painter in
      // fErase.
      if (!brush || IsRectEmpty(area)) return 0;
      return FillRect(HDC(wParam), &area, brush) ? 1 : 0;
    }
    case WM_SETCURSOR: {
      HCURSOR cursor;
      {
        std::lock_guard<std::mutex> guard(c.lock);
        cursor = rec->cls->wc.hCursor;
      }
      if (LRESULT(lParam & 0xFFFF) == HTCLIENT && cursor) SetCursor(cursor);
      return FALSE;
    }
    case WM_GETICON: {
      std::lock_guard<std::mutex> guard(c.lock);
      return LRESULT(reinterpret_cast<intptr_t>(rec->icon));
    }
    case WM_SETICON: {
      HICON icon = reinterpret_cast<HICON>(lParam), old;
      uint32_t id;
      {
        std::lock_guard<std::mutex> guard(c.lock);
        old = rec->icon;
        rec->icon = icon;
        id = rec->backendId;
      }
      std::vector<uint32_t> pixels;
      int w = 0, h = 0;
      if (WindowBackend* b = gBackend.load(); b && id && IconPixels(icon, pixels, w, h))
        b->SetIcon(id, pixels.data(), w, h);
      return LRESULT(reinterpret_cast<intptr_t>(old));
    }
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_NCACTIVATE: return TRUE;
    case WM_NCHITTEST: {
      RECT r;
      GetWindowRect(wnd, &r);
      // The coordinates are signed 16-bit halves, as a monitor left of or above the primary one
      // has negative ones: 0xFFF6 is -10.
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
      // The low four bits of a system command are not part of its number: 0xF063 is treated as
      // 0xF060, SC_CLOSE. Closing goes on as a WM_CLOSE message, so the procedure can still refuse
      // it.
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
  if (!OpenWindow(wnd, CallKind::Change).rec) return FALSE;
  return SendMessage(wnd, WM_SETTEXT, 0, LPARAM(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowTextLength(HWND wnd) {
  auto [rec, c] = OpenWindow(wnd, CallKind::Query);
  if (!rec) return 0;
  // On the window's own thread the procedure is asked and may give its own answer. SendMessage
  // asserts on other threads, so those read the stored text.
  if (rec->threadId == GetCurrentThreadId()) return int(SendMessage(wnd, WM_GETTEXTLENGTH, 0, 0));
  std::lock_guard<std::mutex> guard(c.lock);
  return int(rec->text.size());
}

int GetWindowText(HWND wnd, LPWSTR buffer, int maxCount) {
  auto [rec, c] = OpenWindow(wnd, CallKind::Query);
  if (!rec || !buffer || maxCount <= 0) return 0;
  if (rec->threadId == GetCurrentThreadId())
    return int(SendMessage(wnd, WM_GETTEXT, WPARAM(maxCount), LPARAM(buffer)));
  std::lock_guard<std::mutex> guard(c.lock);
  return CopyText(rec->text, buffer, size_t(maxCount));
}

// ---------------------------------------------------------------------------
// Geometry and show state

BOOL GetWindowRect(HWND wnd, RECT* rect) {
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Query);
  if (!rec || !rect) return FALSE;
  *rect = ScreenRectLocked(c, *rec);
  return TRUE;
}

BOOL GetClientRect(HWND wnd, RECT* rect) {
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Query);
  if (!rec || !rect) return FALSE;
  POINT size = ClientSize(*rec);
  *rect = RECT{0, 0, size.x, size.y};
  return TRUE;
}

BOOL ClientToScreen(HWND wnd, POINT* pt) { return OffsetByOrigin(wnd, pt, 1); }

BOOL ScreenToClient(HWND wnd, POINT* pt) { return OffsetByOrigin(wnd, pt, -1); }

// Sets the new state first, lets ApplyWindowPos change visibility and activation, and then carries
// the state to a back-end window that was there before. Returns whether the window was visible
// before the call, not whether it worked.
BOOL ShowWindow(HWND wnd, int cmd) {
  auto [rec, c] = OpenWindow(wnd, CallKind::Change);
  if (!rec) return FALSE;
  bool wasVisible;
  ShowState before, after;
  RECT restored;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    wasVisible = rec->style & WS_VISIBLE;
    before = rec->state;
    // Before ApplyWindowPos, because a back-end window made in there takes its minimised or
    // maximised state from the record.
    SetShowStateLocked(*rec, cmd);
    after = rec->state;
    restored = rec->rect;
  }
  bool activates = cmd == SW_SHOWNORMAL || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMAXIMIZED ||
                   cmd == SW_SHOW || cmd == SW_RESTORE || cmd == SW_SHOWDEFAULT;
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  if (!activates) flags |= SWP_NOACTIVATE;
  // Minimising and maximising count as showing too: a hidden window given such a command becomes
  // visible in that state.
  flags |= cmd == SW_HIDE ? SWP_HIDEWINDOW : SWP_SHOWWINDOW;
  if (cmd != SW_HIDE && !wasVisible) flags &= ~SWP_NOZORDER;  // shown windows come to the top
  ApplyWindowPos(rec, HWND_TOP, 0, 0, 0, 0, flags);
  if (!Alive(rec)) return wasVisible ? TRUE : FALSE;
  if (before != after) {
    uint32_t id;
    RECT client;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      id = wasVisible ? rec->backendId : 0;  // a newly made window took the state already
      client = ClientOnScreen(*rec);
    }
    WindowBackend* b = gBackend.load();
    if (id && b) {
      if (after == ShowState::Minimized) b->Minimize(id);
      if (after == ShowState::Maximized) b->Maximize(id);
      // Restore comes before the rectangle, so that the size is set on a window in its normal
      // state.
      if (after == ShowState::Normal) {
        b->Restore(id);
        b->SetClientRect(id, client);
      }
    }
    (void)restored;
    WPARAM kind = after == ShowState::Minimized ? SIZE_MINIMIZED : after == ShowState::Maximized ? SIZE_MAXIMIZED
                                                                                                 : SIZE_RESTORED;
    POINT size;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      size = ClientSize(*rec);
    }
    // Sent directly: ApplyWindowPos ran with SWP_NOSIZE and so reported no change of size. When
    // the back end's own state event follows, CorrectState finds the state unchanged and does not
    // send it again.
    Send(rec, WM_SIZE, kind, MakeLParam(size.x, size.y));
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND wnd) {
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Probe);
  if (!rec) return FALSE;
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
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Query);
  if (!rec || !wp) return FALSE;
  wp->length = sizeof(WINDOWPLACEMENT);
  wp->flags = rec->restoreMaximized ? WPF_RESTORETOMAXIMIZED : 0;
  wp->showCmd = rec->state == ShowState::Minimized   ? SW_SHOWMINIMIZED
                : rec->state == ShowState::Maximized ? SW_SHOWMAXIMIZED
                                                     : SW_SHOWNORMAL;
  wp->ptMinPosition = POINT{-1, -1};
  wp->ptMaxPosition = POINT{-1, -1};
  // In the normal state the live rectangle is the restored one; otherwise the one saved on leaving
  // that state is told.
  wp->rcNormalPosition = rec->state == ShowState::Normal ? rec->rect : rec->normalRect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND wnd, const WINDOWPLACEMENT* wp) {
  auto [rec, c] = OpenWindow(wnd, CallKind::Change);
  if (!rec || !wp) return FALSE;
  bool visible;
  ShowState state;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    rec->normalRect = wp->rcNormalPosition;
    rec->restoreMaximized = wp->flags & WPF_RESTORETOMAXIMIZED;
    visible = rec->style & WS_VISIBLE;
    state = rec->state;
  }
  const RECT& r = wp->rcNormalPosition;
  // A minimised or maximised window does not move now; it takes the rectangle from normalRect when
  // it returns to normal.
  if (state == ShowState::Normal)
    ApplyWindowPos(rec, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  if (!Alive(rec)) return FALSE;
  int cmd = int(wp->showCmd);
  // A hidden window stays hidden: its state is just recorded, and its back-end window starts in it
  // when it is shown later.
  if (visible || cmd == SW_HIDE) {
    ShowWindow(wnd, cmd);
  } else {
    std::lock_guard<std::mutex> guard(c.lock);
    SetShowStateLocked(*rec, cmd);
  }
  if (!Alive(rec)) return FALSE;
  std::lock_guard<std::mutex> guard(c.lock);
  // SetShowStateLocked works this flag out from the previous state when a window is minimised. A
  // normal window placed as minimised with WPF_RESTORETOMAXIMIZED would have lost it there, so the
  // caller's wish is put in again.
  if (rec->state == ShowState::Minimized) rec->restoreMaximized = wp->flags & WPF_RESTORETOMAXIMIZED;
  return TRUE;
}

BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  auto rec = OpenWindow(wnd, CallKind::Change).rec;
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
  // An owner is told only for popups; other owned windows answer NULL, and GetWindow with GW_OWNER
  // gives theirs.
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
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Change);
  if (!rec) return nullptr;
  std::shared_ptr<WindowRec> np;
  if (newParent) {
    np = FindLocked(c, newParent);
    if (!np) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Goes up from the new parent and refuses when it meets the window itself. A ring of parents
    // would keep the walks to the top level, such as TopLevelLocked, from ending.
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
    // A child window has a parent and no owner. The style bits are left to the caller.
    rec->owner = nullptr;
  }
  return old;
}

// True at any depth but not for the window itself. It takes the core lock, so code that holds that
// lock has to follow the parents on its own.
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

namespace {
bool OwnedByLocked(Core& c, const WindowRec& r, HWND owner) {
  // SetWindowLongPtr stores an owner as it is given, so owners can form a ring; the count ends the
  // walk after 64 steps.
  int depth = 0;
  for (auto o = FindLocked(c, r.owner); o && depth < 64; o = FindLocked(c, o->owner), ++depth)
    if (o->handle == owner) return true;
  return false;
}

// Whether a is above b: always-on-top windows first, then owned windows
// above their owners, then the most recently raised or activated.
bool AboveLocked(Core& c, const WindowRec& a, const WindowRec& b) {
  bool aTop = a.exStyle & WS_EX_TOPMOST, bTop = b.exStyle & WS_EX_TOPMOST;
  if (aTop != bTop) return aTop;
  if (OwnedByLocked(c, a, b.handle)) return true;
  if (OwnedByLocked(c, b, a.handle)) return false;
  return a.zorder > b.zorder;
}
}  // namespace

HWND WindowFromPoint(POINT pt) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  // A plain pointer is enough, as the lock is held to the end and no record can be released
  // meanwhile. The scan keeps the topmost window that holds the point, and the search then goes
  // down into its children.
  const WindowRec* best = nullptr;
  for (const WindowSlot& slot : c.slots) {
    const WindowRec* r = slot.rec.get();
    if (!r || r->parent || r->messageOnly || !(r->style & WS_VISIBLE) || !Contains(r->rect, pt))
      continue;
    if (!best) {
      best = r;
      continue;
    }
    if (AboveLocked(c, *r, *best)) best = r;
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
    // A dead handle or NULL changes nothing and returns the present holder; ReleaseCapture is the
    // way to give the capture up.
    if (!FindLocked(c, wnd)) return c.capture;
    prev = c.capture;
    c.capture = wnd;
  }
  if (WindowBackend* b = gBackend.load()) b->CaptureMouse(true);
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
  // Without a holder nothing is sent, so a WM_CAPTURECHANGED procedure that calls ReleaseCapture
  // once more does not start a loop.
  if (prev) {
    if (WindowBackend* b = gBackend.load()) b->CaptureMouse(false);
    if (auto pr = Find(prev)) Send(pr, WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Queues

namespace {

// Into the queue of the window's thread (NULL: the calling thread).
BOOL PostToWindow(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, Placing placing) {
  if (!wnd) return PostTo(OwnQueue(), nullptr, msg, wParam, lParam, placing);
  auto rec = FindOrFail(wnd);
  if (!rec) return FALSE;
  std::shared_ptr<ThreadQueue> q = QueueOf(rec->threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);  // the window's thread has ended
    return FALSE;
  }
  return PostTo(*q, wnd, msg, wParam, lParam, placing);
}

BOOL PostToThread(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam, Placing placing) {
  std::shared_ptr<ThreadQueue> q = QueueOf(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostTo(*q, nullptr, msg, wParam, lParam, placing);
}

}  // namespace

BOOL PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostToWindow(wnd, msg, wParam, lParam, Placing::Back);
}

BOOL PostMessageFront(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostToWindow(wnd, msg, wParam, lParam, Placing::Front);
}

BOOL PostMessageLatest(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostToWindow(wnd, msg, wParam, lParam, Placing::Latest);
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostToThread(threadId, msg, wParam, lParam, Placing::Back);
}

BOOL PostThreadMessageLatest(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostToThread(threadId, msg, wParam, lParam, Placing::Latest);
}

// Only notes the quit for the calling thread; TakeLocked hands it out after the waiting messages.
// A second call before that replaces the exit code.
void PostQuitMessage(int exitCode) {
  ThreadQueue& q = OwnQueue();
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.quit = true;
    q.quitCode = exitCode;
  }
  WakeThread(q);
}

// Returns FALSE for WM_QUIT, TRUE for another message and -1 for a bad argument, so a loop that
// tests just for non-zero takes the -1 for a message.
BOOL GetMessage(MSG* msg, HWND wnd, UINT msgMin, UINT msgMax) {
  if (!msg || !FilterWindowValid(wnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  ThreadQueue& q = OwnQueue();
  for (;;) {
    // Events and asked work come before the look into the queue, because both may put messages
    // there.
    PumpSource();
    RunAskedUIWork();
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
    // Waits with the queue's lock released, so that other threads can post meanwhile; WakeThread
    // calls the source's Wake for such a post.
    if (EventSource* s = gSource.load()) s->Wait(kSourceWaitMs);
  }
}

// Waits for a message without taking it. A window that just needs painting does not count, as that
// is not queued. The wait is made once, so a wake-up for something else returns FALSE before the
// time is over.
BOOL WaitMessageTimeout(DWORD timeoutMs) {
  ThreadQueue& q = OwnQueue();
  PumpSource();
  RunAskedUIWork();
  const bool viaSource = GetCurrentThreadId() == gUIThread.load() && gSource.load();
  {
    std::unique_lock<std::mutex> guard(q.lock);
    if (!q.messages.empty() || q.quit) return TRUE;
    if (!viaSource) {
      // Woken by every post and quit.
      q.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs));
      return !q.messages.empty() || q.quit ? TRUE : FALSE;
    }
  }
  if (EventSource* s = gSource.load()) s->Wait(timeoutMs);
  PumpSource();
  RunAskedUIWork();
  std::lock_guard<std::mutex> guard(q.lock);
  return !q.messages.empty() || q.quit ? TRUE : FALSE;
}

void SetUIThreadWork(void (*Work)()) { gUIWork.store(Work); }

void AskUIThreadWork() {
  // Many requests before the work runs become one: those that find the flag set return at once.
  // The flag is set before the wake-up, so the UI thread sees it when it looks; without a queue
  // there it stays set until that thread next fetches or waits for messages.
  if (!gUIWork.load() || gUIWorkAsked.exchange(true)) return;
  if (std::shared_ptr<ThreadQueue> q = QueueOf(gUIThread.load())) WakeThread(*q);
}

bool KeyPressWaiting() {
  {
    // Reads the counts by number and takes nothing out. The peek that follows covers key presses
    // that have not reached the queue yet, and belongs to the UI thread.
    ThreadQueue& q = OwnQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    for (const UINT key : {WM_KEYDOWN, WM_SYSKEYDOWN})
      if (auto it = q.numbers.find(key); it != q.numbers.end() && it->second > 0) return true;
  }
  if (GetCurrentThreadId() != gUIThread.load()) return false;
  bool (*peek)() = gKeyPressPeek.load();
  return peek && peek();
}

void SetKeyPressPeek(bool (*Peek)()) { gKeyPressPeek.store(Peek); }

// Looks once and does not wait. Unlike GetMessage it does not run the work of AskUIThreadWork.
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
  // The procedure runs directly in this call, so it has to be on the window's own thread; other
  // threads use PostMessage or SendNotifyMessage.
  OS_REQUIRE(rec->threadId == GetCurrentThreadId(), "SendMessage to a window of another thread");
  return Send(rec, msg, wParam, lParam);
}

BOOL SendNotifyMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto rec = FindOrFail(wnd);
  if (!rec) return FALSE;
  // On another thread this turns into a post, and the procedure runs after the call has returned:
  // what lParam points to must live on until then.
  if (rec->threadId != GetCurrentThreadId()) return PostMessage(wnd, msg, wParam, lParam);
  Send(rec, msg, wParam, lParam);
  return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  // A message without a window can be the private one of a desktop-switch hook, which is looked up
  // there.
  if (!msg->hwnd) return DispatchThreadMessage(*msg);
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
  // The same name, in upper or lower case, gives the same id for as long as the process runs, so
  // separate parts of a program can agree on a message by its name.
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
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Query);
  if (!rec) return FALSE;
  // A window is listed once, however often it asks, so it gets one message for each change.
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
  // The sequence number goes up before the messages are posted, so a listener that reads it on
  // WM_CLIPBOARDUPDATE sees the new value.
  RaiseClipboardSequence();
  std::vector<HWND> listeners;
  {
    Core& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    // Copied, because posting takes a queue's lock, which must not happen inside the core lock.
    listeners = c.clipboardListeners;
  }
  for (HWND wnd : listeners) PostMessage(wnd, WM_CLIPBOARDUPDATE, 0, 0);
}

// ---------------------------------------------------------------------------
// Desktop composition

namespace {
struct CompositionFake {
  HRESULT result = S_OK;
  BOOL enabled = TRUE;
};
std::atomic<CompositionFake*> gCompositionFake{nullptr};
CompositionFake gCompositionFakeValue;
}  // namespace

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_POINTER;
  if (const CompositionFake* fake = gCompositionFake.load()) {
    // A fake failure leaves the caller's variable untouched.
    if (SUCCEEDED(fake->result)) *enabled = fake->enabled;
    return fake->result;
  }
  *enabled = TRUE;
  return S_OK;
}

namespace test {
void SetCompositionFake(HRESULT result, BOOL enabled) {
  // The pointer is taken away while the values change, so a query that starts meanwhile gets the
  // normal answer instead of a half-written one.
  gCompositionFake.store(nullptr);
  gCompositionFakeValue.result = result;
  gCompositionFakeValue.enabled = enabled;
  gCompositionFake.store(&gCompositionFakeValue);
}
void ClearCompositionFake() { gCompositionFake.store(nullptr); }
}  // namespace test

HRESULT DwmSetWindowAttribute(HWND wnd, DWORD attribute, const void* data, DWORD size) {
  // The dark title bar (DWMWA_USE_IMMERSIVE_DARK_MODE, 20, and 19 on older
  // builds) goes to the desktop; other attributes have no Linux meaning.
  if (attribute != 19 && attribute != 20) return S_OK;
  RequireUIThread();
  if (!data || size != sizeof(DWORD)) return E_INVALIDARG;
  DWORD value;
  // Copied by bytes, as the caller's pointer need not be aligned for a DWORD.
  std::memcpy(&value, data, sizeof value);
  auto rec = FindOrFail(wnd);
  if (!rec) return E_INVALIDARG;
  Core& c = C();
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (!IsTopLevelWindow(*rec)) return E_INVALIDARG;
    // Stored before the back end is asked, so the wish outlasts an E_FAIL and a back-end window
    // that is made again.
    rec->dark = value != 0;
    id = rec->backendId;
  }
  // A window not shown yet takes the wish when its back-end window is made.
  WindowBackend* b = gBackend.load();
  return b && b->SetDarkTheme(id, value != 0) ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------
// Back ends

namespace {
void WakeWindowThread(DWORD threadId) {
  if (std::shared_ptr<ThreadQueue> q = QueueOf(threadId)) WakeThread(*q);
}

// A change of the back-end window's origin or size that the layer did not
// ask for: the record follows and the procedure hears of it.
void CorrectRect(const std::shared_ptr<WindowRec>& rec, bool isOrigin, POINT v) {
  Core& c = C();
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  WINDOWPOS wp{};
  {
    std::lock_guard<std::mutex> guard(c.lock);
    auto& expected = isOrigin ? rec->expectedOrigins : rec->expectedSizes;
    // The answer to a change the layer made itself: the record has it already and the procedure
    // was told, so it goes no further.
    if (TakeExpected(expected, v)) return;
    RECT client = ClientOnScreen(*rec);
    RECT r = rec->rect;
    if (isOrigin) {
      if (v.x == client.left && v.y == client.top) return;
      // The event tells the client area's origin, so the outer rectangle moves by the difference:
      // from a client origin of (108, 130), an event for (118, 130) shifts it 10 to the right.
      OffsetRectBy(r, v.x - client.left, v.y - client.top);
      flags |= SWP_NOSIZE;
    } else {
      if (v.x == client.right - client.left && v.y == client.bottom - client.top) return;
      // The reverse of ClientSize: 400 x 300 inside, with borders of 8 left, 8 right, 30 above and
      // 8 below, is 416 x 338 outside.
      r.right = r.left + v.x + rec->borders.left + rec->borders.right;
      r.bottom = r.top + v.y + rec->borders.top + rec->borders.bottom;
      flags |= SWP_NOMOVE;
      InvalidateTreeLocked(c, *rec);
    }
    rec->rect = r;
    if (rec->state == ShowState::Normal) rec->normalRect = r;
    wp = WINDOWPOS{rec->handle, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, flags};
  }
  // WM_WINDOWPOSCHANGING is not sent, as the change has happened already and the procedure can no
  // longer alter it.
  Send(rec, WM_WINDOWPOSCHANGED, 0, LPARAM(&wp));
  if (Alive(rec)) SyncFullscreen(rec);
}

// The desktop minimised, maximised or restored the window.
void CorrectState(const std::shared_ptr<WindowRec>& rec, ShowState state) {
  Core& c = C();
  POINT size;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // The echo of a ShowWindow call arrives with the state already recorded and ends here.
    if (rec->state == state) return;
    if (rec->state == ShowState::Normal) rec->normalRect = rec->rect;
    if (state == ShowState::Minimized) rec->restoreMaximized = rec->state == ShowState::Maximized;
    rec->state = state;
    size = ClientSize(*rec);
  }
  WPARAM kind = state == ShowState::Minimized   ? SIZE_MINIMIZED
                : state == ShowState::Maximized ? SIZE_MAXIMIZED
                                                : SIZE_RESTORED;
  Send(rec, WM_SIZE, kind, MakeLParam(size.x, size.y));
}
}  // namespace

// Ids belong to one back end, so records must not carry theirs over to the next: each goes back to
// having no back-end window and no borders. Passing null leaves the layer without one.
void SetWindowBackend(WindowBackend* backend) {
  RequireUIThread();
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  // The previous back end's windows went with it.
  for (WindowSlot& slot : c.slots)
    if (slot.rec) {
      slot.rec->backendId = 0;
      slot.rec->backendShown = false;
      slot.rec->fullscreenDisplay = -1;
      slot.rec->borders = RECT{};
    }
  c.backendWindows.clear();
  gBackend.store(backend);
  ++gBackendGeneration;
}

WindowBackend* GetWindowBackend() { return gBackend.load(); }
uint64_t WindowBackendGeneration() { return gBackendGeneration.load(); }

void BackendWindowEvent(uint32_t id, BackendEvent event, int a, int b) {
  RequireUIThread();
  Core& c = C();
  std::shared_ptr<WindowRec> rec;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.backendWindows.find(id);
    if (it == c.backendWindows.end()) return;  // a window re-made or gone since
    rec = FindLocked(c, it->second);
  }
  if (!rec) return;
  switch (event) {
    case BackendEvent::Moved: CorrectRect(rec, true, POINT{a, b}); break;
    case BackendEvent::Resized: CorrectRect(rec, false, POINT{a, b}); break;
    case BackendEvent::Exposed: {
      {
        std::lock_guard<std::mutex> guard(c.lock);
        InvalidateTreeLocked(c, *rec);
      }
      // The back end no longer holds the picture. A layered window's content can be shown again at
      // once, while ordinary painting waits for WM_PAINT.
      PresentLayeredContent(rec);
      break;
    }
    case BackendEvent::Minimized: CorrectState(rec, ShowState::Minimized); break;
    case BackendEvent::Maximized: CorrectState(rec, ShowState::Maximized); break;
    case BackendEvent::Restored: CorrectState(rec, ShowState::Normal); break;
    // Not raised, since the desktop has brought the window to the front itself.
    case BackendEvent::FocusGained: Activate(rec->handle, false); break;
    case BackendEvent::FocusLost: LoseForeground(rec->handle); break;
    // Posted and not sent: the event arrives inside the pump, and the window should be closed from
    // the program's message loop.
    case BackendEvent::Close: PostMessage(rec->handle, WM_CLOSE, 0, 0); break;
    // Visibility is the layer's; the pointer's entering and leaving is the
    // input layer's. A mapped window may get its taskbar button now.
    case BackendEvent::Shown: TaskbarWindowMapped(rec->handle); break;
    case BackendEvent::Hidden: case BackendEvent::Enter: case BackendEvent::Leave: break;
  }
}

HWND WindowOfBackendId(uint32_t id) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  auto it = c.backendWindows.find(id);
  return it == c.backendWindows.end() ? nullptr : it->second;
}

UINT ClassStyleOf(HWND wnd) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  auto rec = FindLocked(c, wnd);
  return rec && rec->cls ? rec->cls->wc.style : 0;
}

// Written and read on the UI thread, like the pump that sets it.
void SetInputCursorPos(POINT pt, bool valid) {
  if (valid) gCursorPos = pt;
  gCursorPosValid = valid;
}

bool GetInputCursorPos(POINT* pt) {
  if (!gCursorPosValid) return false;
  *pt = gCursorPos;
  return true;
}

// A child has no back-end window of its own, so its top-level window's is given; null when that
// one has not been shown yet.
SDL_Window* GetSdlWindow(HWND wnd) {
  Core& c = C();
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    auto top = TopLevelLocked(c, FindLocked(c, wnd));
    if (!top || !top->backendId) return nullptr;
    id = top->backendId;
  }
  WindowBackend* b = gBackend.load();
  return b ? b->Native(id) : nullptr;
}

void WindowDeviceAttached(HWND wnd) {
  RequireUIThread();
  Core& c = C();
  std::shared_ptr<WindowRec> top;
  bool remake;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    top = TopLevelLocked(c, FindLocked(c, wnd));
    if (!top) return;
    // Made again only for the first device on a window that is not a GL one yet. After the last
    // device has gone gl stays set, so attaching the next costs nothing.
    remake = ++top->devices == 1 && !top->gl;
    if (remake) top->gl = true;
  }
  if (remake) RecreateBackendWindow(top);
}

void WindowDeviceDetached(HWND wnd) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  auto top = TopLevelLocked(c, FindLocked(c, wnd));
  // Just counts down. Turning the window back into an ordinary one is left to DrawToWindow,
  // because a new device may follow at once.
  if (top && top->devices > 0) --top->devices;
}

bool IsGLWindow(HWND wnd) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  auto top = TopLevelLocked(c, FindLocked(c, wnd));
  return top && top->gl;
}

bool WindowHasDevice(HWND wnd) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  auto top = TopLevelLocked(c, FindLocked(c, wnd));
  return top && top->devices > 0;
}

namespace {
// A drawing reached top's back-end window: counted while it is shown.
void CountDrawShown(const std::shared_ptr<WindowRec>& top) {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  if (top->backendId && top->backendShown) ++top->drawsShown;
}
}  // namespace

BOOL DrawToWindow(HWND wnd, int x, int y, int w, int h, const uint32_t* argb, int pitch) {
  // Takes a picture in the window's client coordinates and puts the visible part of it on the
  // top-level window's back-end window. A TRUE answer can also mean that nothing had to be shown.
  RequireUIThread();
  Core& c = C();
  std::shared_ptr<WindowRec> top;
  RECT clip;
  int ox, oy;
  bool remake;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    auto rec = FindLocked(c, wnd);
    if (!rec) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    top = TopLevelLocked(c, rec);
    if (!top) return FALSE;
    if (top->devices > 0) {
      SetLastError(ERROR_INVALID_PARAMETER);  // 3D devices present into it
      return FALSE;
    }
    // The difference of the two origins is the window's place in the top-level client area, in
    // which the back end draws.
    POINT o = ScreenOrigin(c, *rec), to = ScreenOrigin(c, *top);
    ox = o.x - to.x;
    oy = o.y - to.y;
    POINT size = ClientSize(*rec), topSize = ClientSize(*top);
    // Keeps the drawing inside the window and inside the top-level client area, so a child that
    // sticks out is cut at the edge.
    clip = IntersectRect(RECT{ox, oy, ox + size.x, oy + size.y}, RECT{0, 0, topSize.x, topSize.y});
    remake = top->gl;
    // A GDI drawing reached a window whose last device has gone: it is made again as an ordinary
    // window before the picture is shown.
    top->gl = false;
  }
  if (remake) RecreateBackendWindow(top);
  // A layered window shows its content, not its painting.
  if (PresentLayeredContent(top)) {
    CountDrawShown(top);
    return TRUE;
  }
  RECT target = IntersectRect(RECT{ox + x, oy + y, ox + x + w, oy + y + h}, clip);
  if (IsRectEmpty(target)) return TRUE;
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    id = top->backendId;
  }
  WindowBackend* b = gBackend.load();
  if (!id || !b) return TRUE;  // nothing shows it
  // The first source pixel that survives the clipping; pitch counts pixels, not bytes. A picture
  // drawn at (-5, -2) in a top-level window and cut at (0, 0) starts 2 rows down and 5 pixels in.
  // The 64-bit product keeps a large picture from overflowing.
  const uint32_t* first = argb + int64_t(target.top - (oy + y)) * pitch + (target.left - (ox + x));
  if (!b->Present(id, target.left, target.top, target.right - target.left, target.bottom - target.top, first,
                  pitch))
    return FALSE;
  CountDrawShown(top);
  return TRUE;
}

ULONGLONG DrawsShown(HWND wnd) {
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Probe);
  if (!rec) return 0;
  auto top = TopLevelLocked(c, rec);
  return top ? top->drawsShown : 0;
}

namespace test {
uint32_t BackendIdOf(HWND wnd) {
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Probe);
  if (!rec) return 0;
  return rec->backendId;
}
}  // namespace test

// ---------------------------------------------------------------------------
// Activation, focus, input state

HWND GetActiveWindow() {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.active;
}

HWND SetActiveWindow(HWND wnd) {
  auto rec = OpenWindow(wnd, CallKind::Change).rec;
  if (!rec || !IsTopLevelWindow(*rec)) return nullptr;
  // Read before Activate changes it; the same order gives SetFocus its return value.
  HWND prev = GetActiveWindow();
  Activate(wnd, true);
  return prev;
}

HWND GetForegroundWindow() {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.inFront ? c.active : nullptr;
}

BOOL SetForegroundWindow(HWND wnd) {
  auto rec = OpenWindow(wnd, CallKind::Change).rec;
  if (!rec || !IsTopLevelWindow(*rec)) return FALSE;
  Activate(wnd, true);
  return TRUE;
}

HWND GetFocus() {
  Core& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.focus;
}

HWND SetFocus(HWND wnd) {
  RequireUIThread();
  HWND prev = GetFocus();
  if (!wnd) {
    MoveFocus(nullptr);
    return prev;
  }
  auto rec = FindOrFail(wnd);
  if (!rec || rec->messageOnly) return nullptr;
  HWND top;
  {
    Core& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    top = TopLevelLocked(c, rec)->handle;
  }
  // The top-level window is made active first. Activate may put the focus on that window itself,
  // so the focus goes to the one asked for afterwards.
  if (GetActiveWindow() != top) Activate(top, true);
  MoveFocus(wnd);
  return prev;
}

BOOL EnableWindow(HWND wnd, BOOL enable) {
  auto [rec, c] = OpenWindow(wnd, CallKind::Change);
  if (!rec) return FALSE;
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    wasDisabled = rec->style & WS_DISABLED;
    // Already as wanted: enabling an enabled window compares false with false and returns without
    // WM_ENABLE. The return value tells whether the window was disabled before.
    if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
    if (enable)
      rec->style &= ~WS_DISABLED;
    else
      rec->style |= WS_DISABLED;
  }
  Send(rec, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND wnd) {
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Probe);
  if (!rec) return FALSE;
  return (rec->style & WS_DISABLED) ? FALSE : TRUE;
}

BOOL FlashWindowEx(const FLASHWINFO* info) {
  RequireUIThread();
  if (!info) return FALSE;
  auto rec = FindOrFail(info->hwnd);
  if (!rec) return FALSE;
  Core& c = C();
  bool was, on = info->dwFlags != FLASHW_STOP;
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    auto top = TopLevelLocked(c, rec);
    // The state before this call, which is also the return value.
    was = top->flashing;
    top->flashing = on;
    id = top->backendId;
  }
  if (WindowBackend* b = gBackend.load(); b && id) b->Flash(id, on);
  return was ? TRUE : FALSE;
}

namespace {

// w × h pixels of dc from (x, y) as 0xAARRGGBB rows, top-down.
bool ReadDcPixels(HDC dc, int x, int y, int w, int h, std::vector<uint32_t>& pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  // A negative height asks for rows from the top down, the order in which the back end takes them.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return false;
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = mem ? SelectObject(mem, bitmap) : nullptr;
  const bool ok = mem && BitBlt(mem, 0, 0, w, h, dc, x, y, SRCCOPY);
  // Copied out before the bitmap is deleted below, since `bits` belongs to it.
  if (ok) pixels.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + size_t(w) * size_t(h));
  if (mem) {
    // The old object goes back in first: a bitmap must not be deleted while it is selected into a
    // device context.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  DeleteObject(bitmap);
  return ok;
}

}  // namespace

// A layered window keeps the picture of its last update and shows it with
// its alpha on a back-end window made with an alpha channel, which needs a
// compositing manager; without one the call fails as if layered windows did
// not exist, and callers draw without them.
BOOL UpdateLayeredWindow(HWND wnd, HDC, POINT* dstPt, void* size, HDC src, POINT* srcPt, DWORD, void* blend,
                         DWORD flags) {
  RequireUIThread();
  constexpr DWORD kUlwAlpha = 2;
  constexpr BYTE kAcSrcAlpha = 1;
  auto rec = FindOrFail(wnd);
  if (!rec) return FALSE;
  Core& c = C();
  POINT client;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (!IsTopLevelWindow(*rec) || !(rec->exStyle & WS_EX_LAYERED)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    client = ClientSize(*rec);
  }
  WindowBackend* b = gBackend.load();
  // Asked before any content is stored, so a failure leaves the window's earlier picture as it
  // was.
  if (!b || !b->CompositorRuns()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
  }
  int32_t w = client.x, h = client.y;
  if (size) {
    // `size` points at two 32-bit numbers, width and then height. Without it the present client
    // size is used.
    std::memcpy(&w, size, sizeof w);
    std::memcpy(&h, static_cast<const uint8_t*>(size) + sizeof w, sizeof h);
  }
  // Holds the picture to 16384 x 16384 pixels of 4 bytes, which is 1 GiB, and keeps the sizes
  // worked out from it within range.
  constexpr int32_t kMaxSide = 16384;
  if (!src || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint32_t> pixels;
  if (!ReadDcPixels(src, srcPt ? srcPt->x : 0, srcPt ? srcPt->y : 0, w, h, pixels)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The blend: the source's own (premultiplied) alpha or none, times a
  // constant alpha.
  BYTE constant = 255;
  bool sourceAlpha = false;
  if ((flags & kUlwAlpha) && blend) {
    const auto* fn = static_cast<const BYTE*>(blend);  // op, flags, constant alpha, alpha format
    constant = fn[2];
    sourceAlpha = fn[3] & kAcSrcAlpha;
  }
  // Without source alpha the pixel is made opaque first. The constant then scales the alpha and
  // the colours alike, which keeps them premultiplied: with 128, 0xFF804020 becomes 0x80402010.
  for (uint32_t& p : pixels) {
    if (!sourceAlpha) p |= 0xFF000000u;
    if (constant != 255) {
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) out |= (((p >> shift) & 0xFF) * constant / 255) << shift;
      p = out;
    }
  }
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // Stored before the window is moved or resized, so that a presentation on the way shows the
    // new picture.
    rec->layered = std::move(pixels);
    rec->layeredW = w;
    rec->layeredH = h;
    rec->clickThrough = rec->exStyle & WS_EX_TRANSPARENT;
  }
  const UINT move = SWP_NOZORDER | SWP_NOACTIVATE | (dstPt ? 0 : SWP_NOMOVE);
  if (dstPt || w != client.x || h != client.y)
    SetWindowPos(wnd, nullptr, dstPt ? dstPt->x : 0, dstPt ? dstPt->y : 0, w, h, move);
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    id = rec->backendId;
  }
  // A window without a back-end window keeps the content; ShowBackendWindow presents it when the
  // window is shown.
  if (!id || PresentLayeredContent(rec)) return TRUE;
  // Made before a compositing manager ran: made again, with alpha.
  RecreateBackendWindow(rec);
  if (PresentLayeredContent(rec)) return TRUE;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

BOOL SetLayeredWindowAttributes(HWND, DWORD, BYTE, DWORD) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

// ---------------------------------------------------------------------------
// Painting

BOOL InvalidateRect(HWND wnd, const RECT* rect, BOOL erase) {
  // May be called from other threads. The area is cut to the client area and joined to what waits
  // already, so many calls still lead to one WM_PAINT. One rectangle is kept, which can cover more
  // than was asked for.
  auto [rec, c] = OpenWindow(wnd, CallKind::Query);
  if (!rec) return FALSE;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    POINT size = ClientSize(*rec);
    RECT whole{0, 0, size.x, size.y};
    RECT area = rect ? IntersectRect(*rect, whole) : whole;
    if (IsRectEmpty(area)) return TRUE;
    rec->update = UnionRect(rec->update, area);
    // Only set here, not cleared: one request with erase is enough for the next painting, even
    // when later requests come without it.
    if (erase) rec->erase = true;
  }
  // With the core lock released, and needed because no message is queued: the thread has to look
  // for itself to find the window.
  WakeWindowThread(rec->threadId);
  return TRUE;
}

BOOL ValidateRect(HWND wnd, const RECT* rect) {
  auto [rec, c, held] = OpenWindowLocked(wnd, CallKind::Query);
  if (!rec) return FALSE;
  // One rectangle: it empties only when the whole of it is validated.
  if (!rect || SameRect(IntersectRect(*rect, rec->update), rec->update)) {
    rec->update = RECT{};
    rec->erase = false;
  }
  return TRUE;
}

// Tells the update area without emptying it, so WM_PAINT still comes. A window with nothing to
// paint gives an empty rectangle and FALSE.
BOOL GetUpdateRect(HWND wnd, RECT* rect, BOOL erase) {
  auto [rec, c] = OpenWindow(wnd, CallKind::Query);
  if (!rec) return FALSE;
  RECT update;
  bool pending;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    update = rec->update;
    pending = rec->erase;
  }
  if (rect) *rect = IsRectEmpty(update) ? RECT{} : update;
  if (IsRectEmpty(update)) return FALSE;
  if (erase && pending) {
    HDC dc = GetDC(wnd);
    Send(rec, WM_ERASEBKGND, WPARAM(reinterpret_cast<uintptr_t>(dc)), 0);
    ReleaseDC(wnd, dc);
    std::lock_guard<std::mutex> guard(c.lock);
    // Cleared whatever the procedure answered, so that BeginPaint does not erase the same area
    // again.
    rec->erase = false;
  }
  return TRUE;
}

BOOL UpdateWindow(HWND wnd) {
  auto [rec, c] = OpenWindow(wnd, CallKind::Change);
  if (!rec) return FALSE;
  bool paint;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    paint = !IsRectEmpty(rec->update);
  }
  // Sent straight to the procedure, ahead of the queued messages; a hidden window keeps its area
  // until it is visible.
  if (paint && IsWindowVisible(wnd)) Send(rec, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND wnd, PAINTSTRUCT* ps) {
  auto [rec, c] = OpenWindow(wnd, CallKind::Change);
  if (!rec || !ps) return nullptr;
  *ps = PAINTSTRUCT{};
  bool erase;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    // Saved for the painter before the record's area is emptied.
    ps->rcPaint = rec->update;
    erase = rec->erase && !IsRectEmpty(rec->update);
  }
  ps->hdc = GetDC(wnd);
  // WM_ERASEBKGND answers non-zero when it erased; otherwise the painter
  // still has to (fErase).
  if (erase) ps->fErase = Send(rec, WM_ERASEBKGND, WPARAM(reinterpret_cast<uintptr_t>(ps->hdc)), 0) ? FALSE : TRUE;
  std::lock_guard<std::mutex> guard(c.lock);
  // Emptied after WM_ERASEBKGND, because the default procedure fills the area it reads from the
  // record. Once it is empty TakeLocked offers no further WM_PAINT for this window.
  rec->update = RECT{};
  rec->erase = false;
  return ps->hdc;
}

BOOL EndPaint(HWND wnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  // The area was emptied by BeginPaint, so just the device context is left to give back.
  if (ps->hdc) ReleaseDC(wnd, ps->hdc);
  return TRUE;
}

}  // namespace os
