#include "platform/window/osX11Selection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/kernel/time/osTime.h"
#include "platform/window/osClipboard.h"

// Last: Xlib's macros (None, Bool, Status, True) must not meet the layer's
// headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace os::x11sel {

namespace {

using Clock = std::chrono::steady_clock;

// Room for the request header of ChangeProperty within the maximum request.
constexpr size_t kRequestHeaderBytes = 4096;
// The pieces of a transfer we serve in pieces (INCR).
constexpr size_t kIncrChunkBytes = size_t(1) << 20;
// The most a read in pieces sets aside before its pieces arrive.
constexpr size_t kIncrReserveBytes = size_t(64) << 20;

// An offer served in pieces to one requestor: the next piece goes when the
// requestor deletes the property; the last one is empty.
struct Transfer {
  Window requestor = 0;
  Atom property = None;
  Atom type = None;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  size_t sent = 0;
  bool ended = false;  // the empty piece went
  ULONGLONG lastProgress = 0;
};

struct Service {
  // Used by the thread only once it runs.
  Display* dpy = nullptr;
  Window win = 0;
  Atom clipboard = None, targets = None, incr = None;
  // The property our reads are answered in, and the one a transfer in
  // pieces that a read left unfinished was put into (see LeaveIncrRead).
  Atom prop = None, spareProp = None;
  int wakeFd = -1;
  size_t maxBytes = 0;
  std::thread thread;

  // Shared with the callers, under m.
  std::mutex m;
  std::condition_variable cv;
  bool quit = false;
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> offers;
  // Thread only: the transfers in pieces being served.
  std::vector<Transfer> transfers;
  bool owned = false;
  uint64_t ownWanted = 0, ownDone = 0;
  // The read in flight: asked, sent to the server, answered.
  uint64_t readAsked = 0, readSent = 0, readDone = 0;
  std::string readTarget;
  // The most a read takes (the rest of a longer answer is never read); 0:
  // the whole answer, refused beyond the bound.
  size_t readLimit = 0;
  Atom readAtom = None;
  Clock::time_point readDeadline;
  bool readOk = false;
  bool readIncr = false;  // the answer comes in pieces
  ULONGLONG readProgress = 0;
  std::vector<uint8_t> readBytes;
  std::vector<std::string> readNames;  // TARGETS' answer
};

Service* gService = nullptr;
// Test seams (0: the defaults).
std::atomic<size_t> gIncrAbove{0};
std::atomic<size_t> gBound{0};
std::atomic<size_t> gServed{0};
std::atomic<size_t> gTaken{0};
std::atomic<size_t> gTimedOut{0};

// Offers above this go in pieces.
size_t IncrAbove(const Service* s) {
  const size_t above = gIncrAbove.load();
  return above ? above : s->maxBytes;
}

size_t TransferBound() {
  const size_t bound = gBound.load();
  return bound ? bound : kMaxTransferBytes;
}

// The most the read in flight takes.
size_t ReadBound(const Service* s) { return s->readLimit ? s->readLimit : TransferBound(); }

// The length (in 32-bit units) that XGetWindowProperty asks for: what the
// read in flight still takes, at most one property's worth.
long ReadLength(const Service* s) {
  const size_t room = s->readLimit ? s->readLimit - std::min(s->readLimit, s->readBytes.size()) : s->maxBytes;
  return long((std::min(room, s->maxBytes) + 3) / 4);
}

// Data a read took from the server (the test seam counts it).
void Taken(int format, unsigned long items) {
  if (format == 8) gTaken.fetch_add(items);
}

// The connection whose errors are ours to swallow: a requestor window that
// vanished before we answered it gives BadWindow, which must not end the
// program. Other connections' errors go to the handler found before.
std::atomic<Display*> gOurDisplay{nullptr};
XErrorHandler gPrevHandler = nullptr;

int OnXError(Display* d, XErrorEvent* e) {
  if (d == gOurDisplay.load()) return 0;
  return gPrevHandler ? gPrevHandler(d, e) : 0;
}

// SDL puts its own handler in and, when its video ends, the one it found
// back: ours is put in again whenever another one took its place.
void EnsureErrorHandler() {
  XErrorHandler current = XSetErrorHandler(OnXError);
  if (current != OnXError) gPrevHandler = current;
}

void Wake(Service* s) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(s->wakeFd, &one, sizeof one);
}

std::string AtomName(Display* dpy, Atom a) {
  if (a == None) return {};
  char* name = XGetAtomName(dpy, a);
  std::string text = name ? name : "";
  if (name) XFree(name);
  return text;
}

// Events of the requestor's window reach us while we serve it in pieces:
// its property deletions, and its end.
void WatchRequestor(Service* s, Window requestor, bool watch) {
  if (requestor == s->win) return;  // ours keeps its own mask
  XSelectInput(s->dpy, requestor, watch ? PropertyChangeMask | StructureNotifyMask : NoEventMask);
}

void EndTransfer(Service* s, size_t index) {
  const Window requestor = s->transfers[index].requestor;
  s->transfers.erase(s->transfers.begin() + std::ptrdiff_t(index));
  for (const Transfer& t : s->transfers)
    if (t.requestor == requestor) return;
  WatchRequestor(s, requestor, false);
}

// The INCR property announces the size (a lower bound, ICCCM); the pieces
// follow the requestor's deletions.
void StartTransfer(Service* s, Window requestor, Atom property, Atom type,
                   std::shared_ptr<const std::vector<uint8_t>> bytes) {
  for (size_t i = 0; i < s->transfers.size(); ++i)
    if (s->transfers[i].requestor == requestor && s->transfers[i].property == property) {
      EndTransfer(s, i);
      break;
    }
  WatchRequestor(s, requestor, true);
  const long size = long(std::min<size_t>(bytes->size(), 0x7FFFFFFF));
  XChangeProperty(s->dpy, requestor, property, s->incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  Transfer t;
  t.requestor = requestor;
  t.property = property;
  t.type = type;
  t.bytes = std::move(bytes);
  t.lastProgress = GetTickCount64();
  s->transfers.push_back(std::move(t));
  gServed.store(s->transfers.size());
}

// The requestor took the last piece (deleted the property): the next one.
void ContinueTransfer(Service* s, size_t index) {
  Transfer& t = s->transfers[index];
  if (t.ended) {
    EndTransfer(s, index);
  } else {
    const size_t chunk = std::clamp<size_t>(IncrAbove(s), 1, kIncrChunkBytes);
    const size_t n = std::min(chunk, t.bytes->size() - t.sent);
    XChangeProperty(s->dpy, t.requestor, t.property, t.type, 8, PropModeReplace, t.bytes->data() + t.sent, int(n));
    t.sent += n;
    t.ended = n == 0;
    t.lastProgress = GetTickCount64();
    // The empty piece ends the transfer for both sides.
    if (t.ended) EndTransfer(s, index);
  }
  gServed.store(s->transfers.size());
  XFlush(s->dpy);
}

void AnswerRequest(Service* s, const XSelectionRequestEvent& r) {
  XSelectionEvent n{};
  n.type = SelectionNotify;
  n.display = s->dpy;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.time = r.time;
  n.property = None;
  // Obsolete clients name no property: the target is used then.
  const Atom property = r.property != None ? r.property : r.target;
  if (r.selection == s->clipboard && r.owner == s->win) {
    std::lock_guard<std::mutex> lock(s->m);
    if (r.target == s->targets) {
      std::vector<Atom> list{s->targets};
      for (const auto& offer : s->offers) list.push_back(XInternAtom(s->dpy, offer.first.c_str(), False));
      XChangeProperty(s->dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
      n.property = property;
    } else {
      auto it = s->offers.find(AtomName(s->dpy, r.target));
      if (it != s->offers.end() && it->second->size() <= IncrAbove(s)) {
        XChangeProperty(s->dpy, r.requestor, property, r.target, 8, PropModeReplace, it->second->data(),
                        int(it->second->size()));
        n.property = property;
      } else if (it != s->offers.end()) {
        StartTransfer(s, r.requestor, property, r.target, it->second);
        n.property = property;
      }
    }
  }
  XSendEvent(s->dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
  XFlush(s->dpy);
}

// Our conversion arrived (or was refused): the property is read and
// deleted in one call, at most maxBytes of it.
void TakeReadAnswer(Service* s, const XSelectionEvent& e) {
  std::lock_guard<std::mutex> lock(s->m);
  if (s->readSent == s->readDone || e.target != s->readAtom) {
    // A late answer to a read that timed out.
    if (e.property != None) XDeleteProperty(s->dpy, s->win, e.property);
    return;
  }
  s->readOk = false;
  s->readBytes.clear();
  s->readNames.clear();
  if (e.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(s->dpy, s->win, e.property, 0, ReadLength(s), True, AnyPropertyType, &type,
                                      &format, &items, &after, &data);
    if (rc == Success && data && type == s->incr) {
      // In pieces: deleting the property (done by the read) asks for the
      // first; each arrives as a new value of the property. The size it
      // announces (a lower bound) saves growing the buffer, within limits.
      if (format == 32 && items == 1) {
        const size_t announced = size_t(*reinterpret_cast<const unsigned long*>(data) & 0xFFFFFFFFu);
        s->readBytes.reserve(std::min({announced, ReadBound(s), kIncrReserveBytes}));
      }
      XFree(data);
      s->readIncr = true;
      s->readProgress = GetTickCount64();
      XFlush(s->dpy);
      return;
    }
    if (rc == Success && data) Taken(format, items);
    // Anything larger than one read is refused, unless the read takes only
    // the start of it.
    if (rc == Success && data && (after == 0 || (s->readLimit && format == 8))) {
      if (type == XA_ATOM && format == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items; ++i) s->readNames.push_back(AtomName(s->dpy, atoms[i]));
        s->readOk = true;
      } else if (format == 8 && (s->readLimit || items <= TransferBound())) {
        s->readBytes.assign(data, data + std::min<size_t>(items, ReadBound(s)));
        s->readOk = true;
      }
    }
    if (data) XFree(data);
    XDeleteProperty(s->dpy, s->win, e.property);
  }
  s->readDone = s->readSent;
  s->cv.notify_all();
}

// A read in pieces left before its empty piece (stalled, beyond the
// bound, or with all it takes): its property is deleted, and the owner may
// still put pieces there; the reads from now on are answered in the other
// property, so that those are never taken for an answer. Under s->m.
void LeaveIncrRead(Service* s) {
  XDeleteProperty(s->dpy, s->win, s->prop);
  XFlush(s->dpy);
  std::swap(s->prop, s->spareProp);
}

// Ends the read in pieces, with the bytes or without; complete once its
// empty piece came. Under s->m.
void EndIncrRead(Service* s, bool ok, bool complete) {
  if (!complete) LeaveIncrRead(s);
  s->readIncr = false;
  s->readOk = ok;
  if (!ok) std::vector<uint8_t>().swap(s->readBytes);  // with what was set aside
  s->readDone = s->readSent;
  s->cv.notify_all();
}

// A piece of our read in pieces arrived; the empty one ends it.
void TakeReadPiece(Service* s) {
  std::lock_guard<std::mutex> lock(s->m);
  if (!s->readIncr) return;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(s->dpy, s->win, s->prop, 0, ReadLength(s), True, AnyPropertyType, &type, &format,
                                    &items, &after, &data);
  XFlush(s->dpy);
  if (rc != Success || type == None) {  // our own deletion's echo, or nothing yet
    if (data) XFree(data);
    return;
  }
  Taken(format, items);
  // A read of the start takes what it has room for; a whole read refuses a
  // piece beyond the bound.
  const size_t room = ReadBound(s) - s->readBytes.size();
  const bool fits = format == 8 && (s->readLimit || (after == 0 && items <= room));
  if (fits) s->readBytes.insert(s->readBytes.end(), data, data + std::min<size_t>(items, room));
  if (data) XFree(data);
  s->readProgress = GetTickCount64();
  if (!fits) {
    EndIncrRead(s, false, false);
  } else if (items == 0) {
    EndIncrRead(s, true, true);
  } else if (s->readLimit && s->readBytes.size() >= s->readLimit) {
    EndIncrRead(s, true, false);  // all it takes: the rest is never read
  }
}

void HandleEvent(Service* s, XEvent& ev) {
  switch (ev.type) {
    case SelectionRequest:
      AnswerRequest(s, ev.xselectionrequest);
      break;
    case SelectionClear:
      // A notice queued before we took the selection back is stale.
      if (ev.xselectionclear.selection == s->clipboard && XGetSelectionOwner(s->dpy, s->clipboard) != s->win) {
        {
          std::lock_guard<std::mutex> lock(s->m);
          s->owned = false;
          s->offers.clear();
        }
        RaiseClipboardSequence();
      }
      break;
    case SelectionNotify:
      if (ev.xselection.requestor == s->win) TakeReadAnswer(s, ev.xselection);
      break;
    case PropertyNotify: {
      const XPropertyEvent& p = ev.xproperty;
      if (p.state == PropertyDelete) {
        for (size_t i = 0; i < s->transfers.size(); ++i)
          if (s->transfers[i].requestor == p.window && s->transfers[i].property == p.atom) {
            ContinueTransfer(s, i);
            break;
          }
      } else if (p.window == s->win && p.atom == s->prop) {
        TakeReadPiece(s);
      }
      break;
    }
    case DestroyNotify:
      // A requestor that went away takes nothing more.
      for (size_t i = s->transfers.size(); i-- > 0;)
        if (s->transfers[i].requestor == ev.xdestroywindow.window) EndTransfer(s, i);
      gServed.store(s->transfers.size());
      break;
    default:
      break;
  }
}

// The callers' wishes, under the lock: ownership, a read to send, a read
// past its deadline.
void RunCommands(Service* s) {
  std::lock_guard<std::mutex> lock(s->m);
  if (s->ownWanted != s->ownDone) {
    XSetSelectionOwner(s->dpy, s->clipboard, s->win, CurrentTime);
    s->owned = XGetSelectionOwner(s->dpy, s->clipboard) == s->win;
    s->ownDone = s->ownWanted;
    s->cv.notify_all();
  }
  if (s->readAsked != s->readSent) {
    s->readSent = s->readAsked;
    s->readIncr = false;
    s->readBytes.clear();
    // A transfer of ours into our own window that its read gave up on
    // must not write into the next one.
    for (size_t i = s->transfers.size(); i-- > 0;)
      if (s->transfers[i].requestor == s->win) EndTransfer(s, i);
    gServed.store(s->transfers.size());
    s->readAtom = XInternAtom(s->dpy, s->readTarget.c_str(), False);
    XDeleteProperty(s->dpy, s->win, s->prop);
    XConvertSelection(s->dpy, s->clipboard, s->readAtom, s->prop, s->win, CurrentTime);
    XFlush(s->dpy);
  }
  const ULONGLONG now = GetTickCount64();
  if (s->readSent != s->readDone) {
    if (s->readIncr ? now - s->readProgress >= kIncrStallMs : Clock::now() >= s->readDeadline) {
      if (s->readIncr)
        LeaveIncrRead(s);
      else
        gTimedOut.fetch_add(1);
      s->readIncr = false;
      s->readOk = false;
      std::vector<uint8_t>().swap(s->readBytes);
      s->readDone = s->readSent;
      s->cv.notify_all();
    }
  }
  // Requestors that stopped taking pieces (gone, or stuck) are dropped.
  for (size_t i = s->transfers.size(); i-- > 0;)
    if (now - s->transfers[i].lastProgress >= kIncrStallMs) EndTransfer(s, i);
  gServed.store(s->transfers.size());
}

void Loop(Service* s) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s->m);
      if (s->quit) break;
    }
    RunCommands(s);
    while (XPending(s->dpy)) {
      XEvent ev;
      XNextEvent(s->dpy, &ev);
      HandleEvent(s, ev);
    }
    pollfd fds[2] = {{ConnectionNumber(s->dpy), POLLIN, 0}, {s->wakeFd, POLLIN, 0}};
    ::poll(fds, 2, 50);
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(s->wakeFd, &count, sizeof count);
    }
  }
}

}  // namespace

bool Start() {
  if (gService) {
    EnsureErrorHandler();
    return true;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  EnsureErrorHandler();
  gOurDisplay.store(dpy);
  auto* s = new Service();
  s->dpy = dpy;
  s->win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  // Reads in pieces follow our property's new values.
  XSelectInput(dpy, s->win, PropertyChangeMask);
  s->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  s->targets = XInternAtom(dpy, "TARGETS", False);
  s->incr = XInternAtom(dpy, "INCR", False);
  s->prop = XInternAtom(dpy, "VESPERINE_SELECTION", False);
  s->spareProp = XInternAtom(dpy, "VESPERINE_SELECTION_SPARE", False);
  long units = XExtendedMaxRequestSize(dpy);
  if (units <= 0) units = XMaxRequestSize(dpy);
  s->maxBytes = size_t(units) * 4 > kRequestHeaderBytes ? size_t(units) * 4 - kRequestHeaderBytes : 0;
  s->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  XFlush(dpy);
  if (s->wakeFd < 0) {
    XDestroyWindow(dpy, s->win);
    XCloseDisplay(dpy);
    gOurDisplay.store(nullptr);
    delete s;
    return false;
  }
  s->thread = std::thread(Loop, s);
  gService = s;
  return true;
}

void Stop() {
  Service* s = gService;
  if (!s) return;
  gService = nullptr;
  {
    std::lock_guard<std::mutex> lock(s->m);
    s->quit = true;
  }
  Wake(s);
  s->thread.join();
  gServed.store(0);
  XDestroyWindow(s->dpy, s->win);
  XCloseDisplay(s->dpy);
  gOurDisplay.store(nullptr);
  ::close(s->wakeFd);
  delete s;
}

bool Running() { return gService != nullptr; }

namespace {
// The thread ends before the process does.
struct StopAtExit {
  ~StopAtExit() { Stop(); }
} gStopAtExit;
}  // namespace

size_t MaxBytes() { return gService ? TransferBound() : 0; }

bool Offer(const std::string& MimeType, std::vector<uint8_t> Bytes) {
  Service* s = gService;
  if (!s || Bytes.size() > TransferBound()) return false;
  std::unique_lock<std::mutex> lock(s->m);
  s->offers[MimeType] = std::make_shared<const std::vector<uint8_t>>(std::move(Bytes));
  if (!s->owned) {
    const uint64_t wanted = ++s->ownWanted;
    Wake(s);
    s->cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(kSelectionReadTimeoutMs),
                     [&] { return s->ownDone >= wanted; });
  }
  if (!s->owned) s->offers.erase(MimeType);
  return s->owned;
}

void Withdraw() {
  Service* s = gService;
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->m);
  s->offers.clear();
  // Whoever writes next takes the selection; our next offer takes it back.
  s->owned = false;
}

namespace {

// How often a read calls its caller's WhileWaiting.
constexpr auto kWhileWaitingEvery = std::chrono::milliseconds(5);

// One conversion through the thread, waiting at most the read timeout;
// limit as readLimit.
bool Convert(Service* s, const std::string& target, size_t limit, std::vector<uint8_t>* bytes,
             std::vector<std::string>* names, void (*whileWaiting)() = nullptr) {
  std::unique_lock<std::mutex> lock(s->m);
  const uint64_t id = ++s->readAsked;
  s->readTarget = target;
  s->readLimit = limit;
  s->readDeadline = Clock::now() + std::chrono::milliseconds(kSelectionReadTimeoutMs);
  Wake(s);
  // The thread ends the read: at its deadline for the answer, or when a
  // transfer in pieces ends, stalls or grows beyond the bound.
  const auto ended = [&] { return s->readDone >= id || s->quit; };
  while (whileWaiting && !s->cv.wait_for(lock, kWhileWaitingEvery, ended)) {
    lock.unlock();
    whileWaiting();
    lock.lock();
  }
  s->cv.wait(lock, ended);
  if (s->readDone < id || !s->readOk) return false;
  if (bytes) *bytes = std::move(s->readBytes);
  if (names) *names = std::move(s->readNames);
  return true;
}

}  // namespace

// Reads go through the server also while we own the selection: the thread
// answers its own request as it answers any other client's.
std::vector<std::string> Targets() {
  Service* s = gService;
  std::vector<std::string> names;
  if (s) Convert(s, "TARGETS", 0, nullptr, &names);
  return names;
}

bool Read(const std::string& MimeType, std::vector<uint8_t>& Bytes) {
  Service* s = gService;
  return s && Convert(s, MimeType, 0, &Bytes, nullptr);
}

bool ReadStart(const std::string& Target, size_t MaxBytes, std::vector<uint8_t>& Bytes, void (*WhileWaiting)()) {
  Service* s = gService;
  return s && MaxBytes > 0 && Convert(s, Target, MaxBytes, &Bytes, nullptr, WhileWaiting);
}

namespace test {
void SetTransferLimits(size_t IncrAbove, size_t Bound) {
  gIncrAbove.store(IncrAbove);
  gBound.store(Bound);
}
size_t ServedTransfers() { return gServed.load(); }
size_t BytesTaken() { return gTaken.load(); }
size_t ReadsTimedOut() { return gTimedOut.load(); }
}  // namespace test

}  // namespace os::x11sel
