/*
 * X11 clients that play difficult partners in CLIPBOARD transfers, each on a connection of its own
 * so that its requests and events stay apart from those of the code under test. The owners claim
 * the selection in their constructors; two of them then answer from a thread that starts only if
 * the claim succeeded. That thread waits in 20 ms slices so that it notices the stop flag, and the
 * destructor joins it before closing the connection it uses. The requestor has no thread: it
 * drives the other side of a transfer on the caller's thread.
 */
#include "tests/platform/window/SilentSelectionOwner.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// A connection of its own that takes CLIPBOARD for a window of its own;
// Held tells whether it holds it.
void* TakeSelection(bool& held) {
  held = false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  XSetSelectionOwner(d, clipboard, window, CurrentTime);
  // Setting an owner reports no result, so the owner is read back; the round trip also sends the
  // queued requests to the server.
  held = XGetSelectionOwner(d, clipboard) == window;
  // The connection is returned even when the claim failed, so the destructors still have it to
  // close.
  return d;
}

}  // namespace

SilentSelectionOwner::SilentSelectionOwner() { display_ = TakeSelection(held_); }

SilentSelectionOwner::~SilentSelectionOwner() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

namespace {

// Waits up to Ms for an event of the connection that Match accepts.
template <class Match>
bool WaitEvent(Display* d, XEvent& ev, int ms, Match match) {
  // A fixed deadline: events that match refuses are dropped and do not lengthen the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Xlib's queue is emptied before polling, because events it has already read no longer make
    // the socket readable.
    while (XPending(d)) {
      XNextEvent(d, &ev);
      if (match(ev)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, int(left.count()));
  }
}

// Tells the requestor that its answer is in property.
void NotifyRequestor(Display* d, const XSelectionRequestEvent& r, Atom property) {
  XSelectionEvent n{};
  n.type = SelectionNotify;
  n.display = d;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.property = property;
  n.time = r.time;
  XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
  XFlush(d);
}

}  // namespace

IncrSelectionOwner::IncrSelectionOwner(bool endless, size_t chunk) : endless_(endless), chunk_(chunk) {
  display_ = TakeSelection(held_);
  if (held_) thread_ = std::thread([this] { Serve(); });
}

IncrSelectionOwner::~IncrSelectionOwner() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void IncrSelectionOwner::Serve() {
  auto* d = static_cast<Display*>(display_);
  const Atom incr = XInternAtom(d, "INCR", False);
  const std::vector<unsigned char> piece(chunk_, 0x5A);
  Window requestor = 0;
  Atom property = None, type = None;
  while (!stop_) {
    XEvent ev;
    if (!WaitEvent(d, ev, 20, [](const XEvent&) { return true; })) continue;
    if (ev.type == SelectionRequest) {
      const XSelectionRequestEvent& r = ev.xselectionrequest;
      requestor = r.requestor;
      property = r.property;
      type = r.target;
      // Selected before the answer goes out; otherwise the requestor's deletion, which asks for
      // the first piece, could be missed.
      XSelectInput(d, requestor, PropertyChangeMask);
      // Xlib takes format 32 data as longs, whatever their width. A chunk of 1000 announces 4000
      // bytes, though the endless transfer goes past that.
      const long size = long(chunk_ * 4);
      XChangeProperty(d, requestor, property, incr, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                      1);
      NotifyRequestor(d, r, property);
      answered_.fetch_add(1);
    } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete && endless_ &&
               ev.xproperty.window == requestor && ev.xproperty.atom == property) {
      // Only deletions lead here, so the new-value event this write causes does not trigger
      // another piece.
      XChangeProperty(d, requestor, property, type, 8, PropModeReplace, piece.data(), int(piece.size()));
      XFlush(d);
    }
  }
}

LargeTextSelectionOwner::LargeTextSelectionOwner(const std::string& unit, size_t bytes) {
  // Doubling keeps the unit's rhythm: "abc" for 10 bytes grows 3, 6, 12 and is then cut to 10. An
  // empty unit skips the loop and gives NUL bytes.
  text_ = unit;
  while (!text_.empty() && text_.size() < bytes) text_ += text_;
  text_.resize(bytes);
  // The text is complete before the thread starts and is not changed afterwards, so Serve reads it
  // without a lock.
  display_ = TakeSelection(held_);
  if (held_) thread_ = std::thread([this] { Serve(); });
}

LargeTextSelectionOwner::~LargeTextSelectionOwner() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void LargeTextSelectionOwner::Serve() {
  auto* d = static_cast<Display*>(display_);
  // More than one request carries: the property grows by appending.
  constexpr size_t kRequestBytes = size_t(1) << 20;
  while (!stop_) {
    XEvent ev;
    if (!WaitEvent(d, ev, 20, [](const XEvent& e) { return e.type == SelectionRequest; })) continue;
    const XSelectionRequestEvent& r = ev.xselectionrequest;
    // For 2.5 MiB this writes 1, 1 and 0.5 MiB; the first write replaces whatever the property
    // held.
    for (size_t at = 0; at < text_.size(); at += kRequestBytes)
      XChangeProperty(d, r.requestor, r.property, r.target, 8, at == 0 ? PropModeReplace : PropModeAppend,
                      reinterpret_cast<const unsigned char*>(text_.data() + at),
                      int(std::min(kRequestBytes, text_.size() - at)));
    // Sent after the last append, so the requestor finds the whole text.
    NotifyRequestor(d, r, r.property);
  }
}

PartialIncrRequestor::PartialIncrRequestor() {
  Display* d = XOpenDisplay(nullptr);
  display_ = d;
  if (d) window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
}

bool PartialIncrRequestor::TakeFirstPiece(const std::string& target, int waitMs) {
  auto* d = static_cast<Display*>(display_);
  if (!d) return false;
  const Window w = Window(window_);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  const Atom property = XInternAtom(d, "PARTIAL_REQUESTOR", False);
  XSelectInput(d, w, PropertyChangeMask);
  XConvertSelection(d, clipboard, XInternAtom(d, target.c_str(), False), property, w, CurrentTime);
  XFlush(d);
  XEvent ev;
  // This wait also discards the new-value event of the INCR announcement, which precedes the
  // notification; the last wait therefore sees only a later write, the first piece.
  if (!WaitEvent(d, ev, waitMs, [](const XEvent& e) { return e.type == SelectionNotify; }) ||
      ev.xselection.property == None)
    return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Reading with deletion asks for the first piece.
  XGetWindowProperty(d, w, property, 0, 1, True, AnyPropertyType, &type, &format, &items, &after, &data);
  if (data) XFree(data);
  XFlush(d);
  if (type != incr) return false;
  return WaitEvent(d, ev, waitMs, [&](const XEvent& e) {
    return e.type == PropertyNotify && e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
  });
}

void PartialIncrRequestor::Vanish() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
  // Cleared so that the destructor does not close the connection twice and a later TakeFirstPiece
  // returns false.
  display_ = nullptr;
}
