#include "platform/window/osX11Selection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

struct Service {
  // Used by the thread only once it runs.
  Display* dpy = nullptr;
  Window win = 0;
  Atom clipboard = None, targets = None, incr = None, prop = None;
  int wakeFd = -1;
  size_t maxBytes = 0;
  std::thread thread;

  // Shared with the callers, under m.
  std::mutex m;
  std::condition_variable cv;
  bool quit = false;
  std::map<std::string, std::vector<uint8_t>> offers;
  bool owned = false;
  uint64_t ownWanted = 0, ownDone = 0;
  // The read in flight: asked, sent to the server, answered.
  uint64_t readAsked = 0, readSent = 0, readDone = 0;
  std::string readTarget;
  Atom readAtom = None;
  Clock::time_point readDeadline;
  bool readOk = false;
  std::vector<uint8_t> readBytes;
  std::vector<std::string> readNames;  // TARGETS' answer
};

Service* gService = nullptr;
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
      if (it != s->offers.end() && it->second.size() <= s->maxBytes) {
        XChangeProperty(s->dpy, r.requestor, property, r.target, 8, PropModeReplace, it->second.data(),
                        int(it->second.size()));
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
    const int rc = XGetWindowProperty(s->dpy, s->win, e.property, 0, long(s->maxBytes / 4), True, AnyPropertyType,
                                      &type, &format, &items, &after, &data);
    // INCR (a transfer in pieces) and anything larger are refused.
    if (rc == Success && data && type != s->incr && after == 0) {
      if (type == XA_ATOM && format == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items; ++i) s->readNames.push_back(AtomName(s->dpy, atoms[i]));
        s->readOk = true;
      } else if (format == 8) {
        s->readBytes.assign(data, data + items);
        s->readOk = true;
      }
    }
    if (data) XFree(data);
    XDeleteProperty(s->dpy, s->win, e.property);
  }
  s->readDone = s->readSent;
  s->cv.notify_all();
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
    s->readAtom = XInternAtom(s->dpy, s->readTarget.c_str(), False);
    XDeleteProperty(s->dpy, s->win, s->prop);
    XConvertSelection(s->dpy, s->clipboard, s->readAtom, s->prop, s->win, CurrentTime);
    XFlush(s->dpy);
  }
  if (s->readSent != s->readDone && Clock::now() >= s->readDeadline) {
    s->readOk = false;
    s->readDone = s->readSent;
    s->cv.notify_all();
  }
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
  s->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  s->targets = XInternAtom(dpy, "TARGETS", False);
  s->incr = XInternAtom(dpy, "INCR", False);
  s->prop = XInternAtom(dpy, "VESPERINE_SELECTION", False);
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

size_t MaxBytes() { return gService ? gService->maxBytes : 0; }

bool Offer(const std::string& MimeType, std::vector<uint8_t> Bytes) {
  Service* s = gService;
  if (!s || Bytes.size() > s->maxBytes) return false;
  std::unique_lock<std::mutex> lock(s->m);
  s->offers[MimeType] = std::move(Bytes);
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

// One conversion through the thread, waiting at most the read timeout.
bool Convert(Service* s, const std::string& target, std::vector<uint8_t>* bytes, std::vector<std::string>* names) {
  std::unique_lock<std::mutex> lock(s->m);
  const uint64_t id = ++s->readAsked;
  s->readTarget = target;
  s->readDeadline = Clock::now() + std::chrono::milliseconds(kSelectionReadTimeoutMs);
  Wake(s);
  // The thread ends the read at its deadline; a little slack on ours.
  s->cv.wait_until(lock, s->readDeadline + std::chrono::milliseconds(100), [&] { return s->readDone >= id; });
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
  if (s) Convert(s, "TARGETS", nullptr, &names);
  return names;
}

bool Read(const std::string& MimeType, std::vector<uint8_t>& Bytes) {
  Service* s = gService;
  return s && Convert(s, MimeType, &Bytes, nullptr);
}

}  // namespace os::x11sel
